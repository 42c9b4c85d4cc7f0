// JPEG decoding against an independent decode through the libjpeg API with
// the same settings (accurate inverse DCT, smooth upsampling), on fixtures
// written here, and refusal of damaged copies of them.

#include "decoding/cmyk_to_rgb.h"
#include "qimage_decoding.h"

#include <QImage>
#include <QTest>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

namespace {

// A picture with smooth gradients, sharp edges and noise, so that every
// stage of the decoder (upsampling, IDCT, colour conversion) shows.
std::vector<uchar> sourcePixels(int width, int height, int channels)
{
    // One interleaved buffer, channel after channel within each pixel. The product is taken in
    // size_t so that the width, height and channel count are never multiplied in int.
    std::vector<uchar> pixels(size_t(width) * size_t(height) * size_t(channels));
    // A fixed seed, so every call with the same size gives the same bytes, and each fixture is the
    // same on every run.
    quint32 noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Linear congruential step. The unsigned arithmetic wraps modulo 2^32, so the
                // sequence is fully determined by the seed.
                noise = noise * 1103515245u + 12345u;
                // Checkerboard of 7 × 5 cells that adds 0 or 90, giving the sharp edges. For
                // example, x = 7, y = 0 gives (1 + 0) % 2 = 1, so 90 is added.
                const int edge = ((x / 7 + y / 5) % 2) * 90;
                // A horizontal ramp steepened per channel, plus a vertical slope and the edge,
                // taken modulo 200. The top four noise bits then add 0 to 15, so every value lies
                // in 0..214 and fits a byte. qMax keeps the one-pixel picture from dividing by
                // zero. Example: width 96, x = 95, y = 0, c = 0 gives 255 + 90 = 345, and 345 %
                // 200 = 145, plus the noise.
                const int value = (x * 255 / qMax(1, width - 1) * (c + 1) + y * 3 + edge) % 200
                                  + int(noise >> 28);
                pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] = uchar(value);
            }
    return pixels;
}

// Quality 90 throughout. On failure it returns an empty array and warns, which the tests catch
// through their isEmpty checks.
QByteArray compressWithTurboJpeg(int width, int height, int pixelFormat, int subsampling, int flags)
{
    // tjPixelSize gives the bytes per pixel for the format: 3 for TJPF_RGB and 4 for TJPF_CMYK, so
    // the source buffer matches the format.
    const std::vector<uchar> pixels = sourcePixels(width, height, tjPixelSize[pixelFormat]);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means the rows are packed tightly at width × pixel size. TJSAMP_GRAY turns this
    // RGB input into a one-component JPEG.
    const int status = tjCompress2(handle, pixels.data(), width, 0, height, pixelFormat, &jpeg, &size,
                                   subsampling, 90, flags);
    QByteArray result;
    if (status == 0)
        result = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    else
        qWarning("tjCompress2: %s", tjGetErrorStr2(handle));
    // The QByteArray holds its own copy, so the compressor's buffer is freed on both paths.
    tjFree(jpeg);
    tjDestroy(handle);
    return result;
}

// manager comes first, so the jpeg_error_mgr pointer libjpeg keeps in info->err can be cast back
// to the whole struct to reach escape.
struct LibjpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

// libjpeg's standard error_exit ends the process. Jumping back to the setjmp in the caller turns a
// libjpeg error into an empty or null result instead.
void leaveOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<LibjpegErrors*>(info->err)->escape, 1);
}

// Written through the libjpeg API, which TurboJPEG's compressor does not
// offer restart markers in: one restart interval per MCU row.
QByteArray compressWithRestartMarkers(int width, int height)
{
    const std::vector<uchar> pixels = sourcePixels(width, height, 3);
    jpeg_compress_struct info{};
    LibjpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveOnError;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    QByteArray result;
    // setjmp returns 0 on the first pass. After an error, leaveOnError lands here with 1, and the
    // code goes straight to cleanup with result still empty.
    if (setjmp(errors.escape) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &jpeg, &size);
        info.image_width = JDIMENSION(width);
        info.image_height = JDIMENSION(height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // jpeg_set_defaults reads in_color_space, so that field and the size must be set before
        // it.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 85, TRUE);
        // One restart interval per MCU row. With libjpeg's default 2×2 luma sampling an MCU row is
        // 16 pixels high, so 64 rows give four intervals separated by RST0, RST1 and RST2.
        info.restart_in_rows = 1;
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            // JSAMPROW is a non-const pointer, but the compressor only reads the row.
            JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(info.next_scanline) * size_t(width) * 3);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        // Copied before the buffer from jpeg_mem_dest is released below.
        result = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    }
    // Runs whether or not an error jumped out, so the compressor's memory is released on both
    // paths.
    jpeg_destroy_compress(&info);
    free(jpeg);
    return result;
}

// A greyscale progressive JPEG of flat grey with a scan script of its own:
// the DC scan, then for each of the 63 AC coefficients a first scan and six
// refinements, 441 AC scans of one coefficient that are nearly all
// end-of-band runs: a small file that asks for hundreds of passes over the
// picture. With `realScript` the standard script of libjpeg instead.
QByteArray progressiveWithManyScans(int side, bool realScript)
{
    // Flat grey 128: every AC coefficient is zero, so each AC scan codes almost nothing.
    const std::vector<uchar> pixels(size_t(side) * size_t(side), 128);
    jpeg_compress_struct info{};
    LibjpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveOnError;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Each entry is {components in scan, component index, Ss, Se, Ah, Al}. The vector must outlive
    // jpeg_finish_compress, because info.scan_info points into it.
    std::vector<jpeg_scan_info> script;
    // The DC scan at full precision: Ss = Se = 0 and no point transform.
    script.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        // First scan of coefficient k, with its value shifted down by 6 bits (Al = 6).
        script.push_back({1, {0}, k, k, 0, 6});
        // Six refinements, from Ah = 6, Al = 5 down to Ah = 1, Al = 0, each adding one bit. That
        // gives 63 × 7 = 441 AC scans, or 442 scans with the DC scan.
        for (int al = 5; al >= 0; --al)
            script.push_back({1, {0}, k, k, al + 1, al});
    }
    QByteArray result;
    if (setjmp(errors.escape) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &jpeg, &size);
        info.image_width = JDIMENSION(side);
        info.image_height = JDIMENSION(side);
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        if (realScript) {
            // libjpeg's standard progressive script for this one-component picture, used as the
            // well-behaved file of the same size.
            jpeg_simple_progression(&info);
        } else {
            info.scan_info = script.data();
            info.num_scans = int(script.size());
        }
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(info.next_scanline) * size_t(side));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        result = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    }
    jpeg_destroy_compress(&info);
    free(jpeg);
    return result;
}

// The libjpeg API's own decode with the settings the decoder must use; CMYK
// converted with libjpeg-turbo's floating-point formula.
QImage decodeWithLibjpeg(const QByteArray& jpeg)
{
    jpeg_decompress_struct info{};
    LibjpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveOnError;
    QImage image;
    if (setjmp(errors.escape) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        // YCCK files are asked for as CMYK too, so libjpeg undoes the YCC transform and every CMYK
        // file gives four bytes per pixel.
        const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        // For a greyscale file, RGB output makes libjpeg repeat the grey value in all three
        // channels, so one pixel path serves both.
        info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
        // Accurate integer IDCT and smooth upsampling: the decoder under test must use these same
        // settings, since the comparison is bit for bit.
        info.dct_method = JDCT_ISLOW;
        info.do_fancy_upsampling = TRUE;
        jpeg_start_decompress(&info);
        // RGB32 pixels built with qRgb carry alpha 0xFF, and firstDifference compares that byte
        // too.
        image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
        // One scanline of output_components bytes per pixel, reused for every row.
        std::vector<uchar> row(size_t(info.output_width) * size_t(info.output_components));
        while (info.output_scanline < info.output_height) {
            // Taken before the read, because jpeg_read_scanlines advances output_scanline.
            const int y = int(info.output_scanline);
            JSAMPROW rows[] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const uchar* p = row.data() + size_t(x) * size_t(info.output_components);
                // Each of the first three bytes is scaled by the fourth and rounded. Example: 200
                // and 128 give 200 × 128 / 255 = 100.39, so 100. ink is only called for CMYK rows,
                // where p[3] exists.
                const auto ink = [&](int c) { return int(double(p[c]) * double(p[3]) / 255.0 + 0.5); };
                out[x] = cmyk ? qRgb(ink(0), ink(1), ink(2)) : qRgb(p[0], p[1], p[2]);
            }
        }
        jpeg_finish_decompress(&info);
    } else {
        // Anything allocated before the error is dropped, so a failed reference is always a null
        // image, which callers check.
        image = QImage();
    }
    jpeg_destroy_decompress(&info);
    return image;
}

using decoding_test::decodeBytes;

// Raw words, alpha byte included: QImage::pixel hides a wrong alpha of RGB32.
QString firstDifference(const QImage& decoded, const QImage& reference)
{
    // Checked first, so the scanline walk below never reads past the smaller image.
    if (decoded.size() != reference.size())
        return QStringLiteral("size differs");
    for (int y = 0; y < reference.height(); ++y) {
        // Whole 32-bit words are compared, which needs both images in a four-byte format;
        // decodesLikeLibjpeg checks RGB32 before calling this.
        const auto* got = reinterpret_cast<const QRgb*>(decoded.constScanLine(y));
        const auto* want = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        // Row by row, so the pixel reported is the first mismatch in reading order, printed as
        // eight hex digits with its alpha.
        for (int x = 0; x < reference.width(); ++x)
            if (got[x] != want[x])
                return QStringLiteral("pixel (%1, %2) is %3, libjpeg gives %4")
                    .arg(x)
                    .arg(y)
                    .arg(got[x], 8, 16, QLatin1Char('0'))
                    .arg(want[x], 8, 16, QLatin1Char('0'));
    }
    // An empty text means every word matches.
    return QString();
}

// Offset of the first scan's coded data. The big-endian length after the FF DA marker counts
// itself but not the marker, so a length of 12 puts the data at sos + 14.
qsizetype entropyDataStart(const QByteArray& jpeg)
{
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    const int length = (uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]);
    return sos + 2 + length;
}

// The 96 × 64, 4:2:0 fixture that most damaged and untidy cases start from.
QByteArray baseline() { return compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_420, 0); }

} // namespace

class JpegDecodingTest : public QObject {
    Q_OBJECT

private slots:
    void decodesLikeLibjpeg_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        // Each row is a fixture that the decoder must reproduce exactly as libjpeg decodes it.
        QTest::newRow("baseline 4:4:4") << compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_444, 0);
        QTest::newRow("baseline 4:2:0") << baseline();
        QTest::newRow("baseline 4:2:2") << compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_422, 0);
        // 37 × 23 fills neither 16 × 16 MCUs nor 8 × 8 blocks, so the edges are padded and
        // cropped.
        QTest::newRow("4:2:0, size not a whole number of blocks")
            << compressWithTurboJpeg(37, 23, TJPF_RGB, TJSAMP_420, 0);
        QTest::newRow("one pixel") << compressWithTurboJpeg(1, 1, TJPF_RGB, TJSAMP_420, 0);
        QTest::newRow("progressive 4:2:0")
            << compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE);
        QTest::newRow("progressive 4:4:4")
            << compressWithTurboJpeg(41, 30, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE);
        QTest::newRow("greyscale") << compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_GRAY, 0);
        // Restart intervals make the decoder reset its DC predictors and check the marker
        // sequence.
        QTest::newRow("restart markers") << compressWithRestartMarkers(96, 64);
        // Four-channel input, covering the CMYK branch of decodeWithLibjpeg and the decoder's own
        // conversion.
        QTest::newRow("CMYK") << compressWithTurboJpeg(96, 64, TJPF_CMYK, TJSAMP_444, 0);
        QTest::newRow("CMYK 4:2:0, progressive")
            << compressWithTurboJpeg(37, 23, TJPF_CMYK, TJSAMP_420, TJFLAG_PROGRESSIVE);
        // Cameras append thumbnails and maker data after the end marker; the
        // picture ends at the marker, so those bytes change no pixel.
        QTest::newRow("bytes after the end marker") << baseline() + QByteArray("\0\0trailer\xFF\xD8\xFF\xD9", 13);
    }

    void decodesLikeLibjpeg()
    {
        QFETCH(QByteArray, jpeg);
        // An empty fixture means compression failed, not the decoder.
        QVERIFY(!jpeg.isEmpty());
        const QImage reference = decodeWithLibjpeg(jpeg);
        QVERIFY(!reference.isNull());
        const decoding_test::DecodedPicture picture = decodeBytes(jpeg);
        QVERIFY2(picture.ok(), qPrintable(picture.failure));
        // The format is checked before firstDifference reads the scanlines as QRgb words.
        QCOMPARE(picture.image.format(), QImage::Format_RGB32);
        const QString difference = firstDifference(picture.image, reference);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The same fixtures, decoded again with a sink that skips the first rows.
    void skipsTheRowsASinkDoesNotWant_data() { decodesLikeLibjpeg_data(); }

    // A sink that wants rows from k on gets exactly those, in bands from
    // row k, each pixel as libjpeg decodes the whole picture.
    void skipsTheRowsASinkDoesNotWant()
    {
        QFETCH(QByteArray, jpeg);
        const QImage reference = decodeWithLibjpeg(jpeg);
        QVERIFY(!reference.isNull());
        // Records where the first band starts and where the last one ends, and notes any band that
        // does not follow the one before.
        class FromRowSink final : public decoding::PictureSink {
        public:
            explicit FromRowSink(std::int64_t from) : m_from(from) {}
            std::string start(const decoding::PictureHeader& header) override
            {
                m_width = header.width;
                // width × height words, all zero; the rows before m_from are never written and
                // never compared.
                m_pixels.assign(std::size_t(header.width * header.height), 0u);
                return {};
            }
            decoding::RowBand band(std::int64_t firstRow, std::int64_t count) override
            {
                // m_next of -1 marks that no band has arrived yet, so the first band also sets
                // m_first.
                if (m_next < 0)
                    m_next = m_first = firstRow;
                if (firstRow != m_next)
                    m_failure = "a band out of order";
                m_next = firstRow + count;
                // Hands back the place of row firstRow in m_pixels together with m_width.
                return {m_pixels.data() + firstRow * m_width, std::ptrdiff_t(m_width)};
            }
            // Accepts every call, so the decode can fail only from its own side.
            std::string rowsDone(std::int64_t, std::int64_t) override { return {}; }
            std::int64_t firstRowWanted() const override { return m_from; }
            std::int64_t m_from, m_width = 0, m_next = -1, m_first = -1;
            std::vector<std::uint32_t> m_pixels;
            QString m_failure;
        };
        // For a 64-row picture this tries rows 1, 17 and 63. For 37 × 23 it tries 1, 17 and 22,
        // and in the one-pixel case all three are skipped by the guard below.
        for (const std::int64_t from : {std::int64_t(1), std::int64_t(17), std::int64_t(reference.height() - 1)}) {
            if (from < 1 || from >= reference.height())
                continue;
            FromRowSink sink(from);
            decoding::MemorySource source(std::string_view(jpeg.constData(), std::size_t(jpeg.size())));
            QVERIFY(decoding::decodePicture(source, sink, decoding::DecodeLimits()).ok());
            QVERIFY2(sink.m_failure.isEmpty(), qPrintable(sink.m_failure));
            // The first band starts exactly at the wanted row, and the bands run on without a gap
            // up to the last row.
            QCOMPARE(sink.m_first, from);
            QCOMPARE(sink.m_next, std::int64_t(reference.height()));
            // Only the wanted rows are checked, each against the reference decoded from the top.
            for (int y = int(from); y < reference.height(); ++y) {
                const auto* want = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
                for (int x = 0; x < reference.width(); ++x)
                    QVERIFY2(sink.m_pixels[std::size_t(y * reference.width() + x)] == want[x],
                             qPrintable(QStringLiteral("from row %1: pixel (%2, %3)").arg(from).arg(x).arg(y)));
            }
        }
    }

    void refusesDamagedCopies_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        const QByteArray whole = baseline();
        // Used for cuts placed exactly at, before and inside the coded data.
        const qsizetype data = entropyDataStart(whole);
        QTest::newRow("cut in half") << whole.left(whole.size() / 2);
        // Every header is present, but none of the scan's coded data.
        QTest::newRow("cut after the scan header") << whole.left(data);
        QTest::newRow("cut inside the headers") << whole.left(data / 2);
        QTest::newRow("only the start marker") << whole.left(3);
        // All segments before the frame header FF C0, then the end marker, so no frame is ever
        // declared.
        QTest::newRow("only the start marker and the tables") << whole.left(whole.indexOf("\xFF\xC0")) + "\xFF\xD9";
        QByteArray junk = whole;
        // Three bytes that belong to no segment, placed just before the first quantisation table
        // segment.
        junk.insert(junk.indexOf("\xFF\xDB"), "\x12\x34\x56", 3);
        QTest::newRow("stray bytes between header segments") << junk;
        QByteArray earlyEnd = whole;
        // The midpoint of the coded data: with data at 600 of 3000 bytes, the end marker lands at
        // 1800.
        earlyEnd.replace((data + whole.size()) / 2, 2, "\xFF\xD9", 2);
        QTest::newRow("end marker inside the scan") << earlyEnd;
        QByteArray restarts = compressWithRestartMarkers(96, 64);
        // The first restart marker after the coded data begins is RST0. Changing it to RST3 breaks
        // the required order of RST0 to RST7.
        const qsizetype firstRestart = restarts.indexOf("\xFF\xD0", entropyDataStart(restarts));
        restarts[firstRestart + 1] = char(0xD3);
        QTest::newRow("restart marker out of order") << restarts;
        const QByteArray progressive = compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE);
        // Keeps three fifths of the progressive file, enough for some whole scans but not all of
        // them.
        QTest::newRow("progressive, cut after some scans") << progressive.left(progressive.size() * 3 / 5);
        // Missing Huffman tables are no fault (libjpeg-turbo supplies the
        // standard ones, as Motion-JPEG expects); quantisation tables are.
        QByteArray noTables = whole;
        // Only the marker changes and the length field stays, so the table's bytes are skipped as
        // a whole segment.
        noTables.replace(noTables.indexOf("\xFF\xDB"), 2, "\xFF\xFE", 2); // made a comment
        QTest::newRow("quantisation tables missing") << noTables;
    }

    void refusesDamagedCopies()
    {
        QFETCH(QByteArray, jpeg);
        const decoding_test::DecodedPicture picture = decodeBytes(jpeg);
        // Refusal means all three: no success, a null image and a stated reason.
        QVERIFY2(!picture.ok(), "a damaged JPEG was decoded");
        QVERIFY(picture.image.isNull());
        QVERIFY(!picture.failure.isEmpty());
    }

    // Without a frame header there is no picture at all, and the reason says
    // so rather than blaming a size or the data.
    void fileWithoutAFrameHoldsNoPicture_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        const QByteArray whole = baseline();
        QTest::newRow("only the start marker") << whole.left(3);
        QTest::newRow("start marker and tables, then the end") << whole.left(whole.indexOf("\xFF\xC0")) + "\xFF\xD9";
        // Same as the row above but with no end marker, so the decoder runs out of bytes instead.
        QTest::newRow("start marker and tables, then nothing") << whole.left(whole.indexOf("\xFF\xC0"));
    }

    void fileWithoutAFrameHoldsNoPicture()
    {
        QFETCH(QByteArray, jpeg);
        const decoding_test::DecodedPicture picture = decodeBytes(jpeg);
        QVERIFY(!picture.ok());
        // The reason must contain this phrase rather than any other failure text.
        QVERIFY2(picture.failure.contains(QStringLiteral("holds no picture")), qPrintable(picture.failure));
    }

    // Untidy but complete: every pixel is in the file, so the pixels are the
    // intact file's.
    void untidyCompleteFilesGiveTheIntactPixels_data()
    {
        QTest::addColumn<QByteArray>("intact");
        QTest::addColumn<QByteArray>("untidy");
        const QByteArray plain = baseline();
        const QByteArray progressive = compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE);
        const QByteArray restarts = compressWithRestartMarkers(96, 64);
        QTest::newRow("end marker missing") << plain << plain.chopped(2);
        // Leaves a lone FF at the end, the first byte of the end marker.
        QTest::newRow("half the end marker missing") << plain << plain.chopped(1);
        QTest::newRow("progressive, end marker missing") << progressive << progressive.chopped(2);
        QTest::newRow("restart markers, end marker missing") << restarts << restarts.chopped(2);
        // The stray bytes include a zero and then a complete end marker.
        QTest::newRow("stray bytes before the end marker")
            << plain << plain.chopped(2) + QByteArray("\x12\x34\x56\x00\xFF\xD9", 6);
        QTest::newRow("progressive, stray bytes before the end marker")
            << progressive << progressive.chopped(2) + QByteArray("junk\xFF\xD9", 6);
        QTest::newRow("stray bytes and no end marker") << plain << plain.chopped(2) + QByteArray("junk", 4);
    }

    void untidyCompleteFilesGiveTheIntactPixels()
    {
        QFETCH(QByteArray, intact);
        QFETCH(QByteArray, untidy);
        // The reference comes from the intact file, so the untidy file must give exactly its
        // pixels.
        const QImage reference = decodeWithLibjpeg(intact);
        QVERIFY(!reference.isNull());
        const decoding_test::DecodedPicture picture = decodeBytes(untidy);
        QVERIFY2(picture.ok(), qPrintable(picture.failure));
        const QString difference = firstDifference(picture.image, reference);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The line between untidy and damaged: the same file cut at every
    // point is either refused or decoded to exactly the intact pixels, and
    // only the end marker may be missing from a file that decodes.
    void everyCutIsRefusedOrWhole_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::newRow("baseline 4:2:0") << baseline();
        QTest::newRow("progressive 4:2:0") << compressWithTurboJpeg(96, 64, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE);
        QTest::newRow("restart markers") << compressWithRestartMarkers(96, 64);
        QTest::newRow("greyscale, progressive")
            << compressWithTurboJpeg(40, 24, TJPF_RGB, TJSAMP_GRAY, TJFLAG_PROGRESSIVE);
    }

    void everyCutIsRefusedOrWhole()
    {
        QFETCH(QByteArray, jpeg);
        const QImage reference = decodeWithLibjpeg(jpeg);
        QVERIFY(!reference.isNull());
        qsizetype shortestAccepted = jpeg.size();
        // Every prefix from 0 bytes up to one byte short of the whole file. Each must either be
        // refused or decode to the reference, failing at once otherwise.
        for (qsizetype cut = 0; cut < jpeg.size(); ++cut) {
            const decoding_test::DecodedPicture picture = decodeBytes(jpeg.left(cut));
            if (!picture.ok())
                continue;
            const QString difference = firstDifference(picture.image, reference);
            if (!difference.isEmpty())
                QFAIL(qPrintable(QStringLiteral("cut at %1 of %2 decodes, but %3").arg(cut).arg(jpeg.size()).arg(difference)));
            // Tracks the shortest prefix that decoded.
            shortestAccepted = std::min(shortestAccepted, cut);
        }
        // In a 5000-byte file the prefixes of 4998 and 4999 bytes must decode, and 4997 or shorter
        // must not. The QCOMPARE also fails when the 4998-byte prefix is refused.
        QVERIFY2(shortestAccepted >= jpeg.size() - 2,
                 qPrintable(QStringLiteral("cut at %1 of %2 decodes").arg(shortestAccepted).arg(jpeg.size())));
        QCOMPARE(shortestAccepted, jpeg.size() - 2);
    }

    // Work, not the scan count, decides: hundreds of scans over the whole
    // picture are refused with a reason before they are all decoded, while
    // a real progressive file of the same size decodes.
    void progressiveWorkIsBounded()
    {
        // 512 × 512 with 442 scans of almost nothing; the decoder must stop it for its passes, not
        // for its scan count.
        const QByteArray bomb = progressiveWithManyScans(512, false);
        QVERIFY(!bomb.isEmpty());
        const decoding_test::DecodedPicture refused = decodeBytes(bomb);
        QVERIFY(!refused.ok());
        QVERIFY2(refused.failure.contains(QStringLiteral("passes over its picture")), qPrintable(refused.failure));

        const QByteArray real = progressiveWithManyScans(512, true);
        const decoding_test::DecodedPicture decoded = decodeBytes(real);
        QVERIFY2(decoded.ok(), qPrintable(decoded.failure));
        // The well-behaved file must also match libjpeg pixel for pixel.
        const QString difference = firstDifference(decoded.image, decodeWithLibjpeg(real));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A progressive file tells the sink, before any row, how much memory
    // libjpeg holds for its coefficients; a baseline file streams.
    void progressiveFilesReportTheirCoefficientMemory()
    {
        decoding_test::CollectingSink progressive;
        const QByteArray real = progressiveWithManyScans(64, true);
        decoding::MemorySource source(std::string_view(real.constData(), std::size_t(real.size())));
        QVERIFY(decoding::decodePicture(source, progressive, decoding::DecodeLimits()).ok());
        // 8 × 8 blocks, each with 64 coefficients of two bytes: 8 × 8 × 64 × 2 = 8192 bytes for
        // this one-component 64 × 64 picture.
        QCOMPARE(progressive.header().wholePictureBytes, std::uint64_t(64 / 8 * 64 / 8 * 64 * 2));

        decoding_test::CollectingSink plain;
        const QByteArray file = baseline();
        decoding::MemorySource plainSource(std::string_view(file.constData(), std::size_t(file.size())));
        QVERIFY(decoding::decodePicture(plainSource, plain, decoding::DecodeLimits()).ok());
        // Zero for a baseline file, which holds no whole-picture buffer.
        QCOMPARE(plain.header().wholePictureBytes, std::uint64_t(0));
    }

    // Every stored cyan and black against libjpeg-turbo's floating-point
    // formula; magenta and yellow go through the same arithmetic.
    void cmykConversionRoundsLikeLibjpegTurbo()
    {
        // All 65536 pairs of cyan and black values.
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 256; ++k) {
                const int want = int(double(c) * double(k) / 255.0 + 0.5);
                // With magenta 255 and yellow 0, green must equal k and blue 0. For example, c =
                // 128, k = 200 gives red round(100.39) = 100.
                const QRgb got = decoding::cmykToRgb(quint32(c), 255, 0, quint32(k));
                if (qRed(got) != want || qGreen(got) != k || qBlue(got) != 0 || qAlpha(got) != 255)
                    QFAIL(qPrintable(QStringLiteral("C %1, K %2 gave %3").arg(c).arg(k).arg(got, 8, 16)));
            }
    }
};

// Makes a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(JpegDecodingTest)
#include "jpeg_decoding_test.moc"
