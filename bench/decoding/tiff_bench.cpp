// The TIFF decoder against a bare libtiff decode, measured in one run:
//   ours: decodeTiff reading the file with pread, into a sink that reuses one
//         band buffer, once handing the bands straight back and once
//         scanning every pixel of each band (as the batch program's sink
//         does);
//   bare: TIFFOpen (libtiff's default, memory-mapped) and TIFFReadEncodedStrip
//         of every strip into one reused plain buffer, nothing converted.
// For a 24-megapixel RGB picture, LZW-compressed and uncompressed, with
// libtiff's default strip size. Only the ratios mean anything. Runs are
// interleaved, so a burst of load elsewhere touches all of them alike; the
// fastest and the median of each are shown. The pictures are written to a
// temporary folder and removed at the end.
//
//   tiff_bench [megapixels] [rounds]        (defaults 24 and 9)

#include "decoding/tiff_decoder.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// This is a ByteSource over a file descriptor. Both read and readAt go through pread, with read
// keeping its own position, so sequential and offset reads share one path. size comes from fstat
// and stays -1 if open or fstat fails.
class FileSource final : public decoding::ByteSource {
public:
    explicit FileSource(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
            m_size = st.st_size;
    }
    ~FileSource() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::int64_t read(void* into, std::int64_t n) override
    {
        const std::int64_t got = readAt(m_position, into, n);
        // The position advances only by bytes actually read; an error (-1) or end of file leaves
        // it where it was.
        if (got > 0)
            m_position += got;
        return got;
    }
    std::int64_t size() const override { return m_size; }
    // Returning true allows the decoder to call readAt at any offset instead of only reading
    // sequentially.
    bool canReadAt() const override { return true; }
    std::int64_t readAt(std::int64_t offset, void* into, std::int64_t n) override
    {
        std::int64_t done = 0;
        // pread may return fewer bytes than asked, so it is retried at the advanced offset. A
        // return of 0 means end of file and yields a short count, and any error returns -1,
        // discarding the bytes already read.
        while (done < n) {
            const ssize_t got = ::pread(m_fd, static_cast<char*>(into) + done, std::size_t(n - done), offset + done);
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }
    std::string errorText() const override { return "read error"; }

private:
    int m_fd;
    std::int64_t m_size = -1;
    std::int64_t m_position = 0;
};

// When scan is set, rowsDone sums bits 8–15 of every pixel in the last band handed out, into the
// public m_sum. Otherwise bands come straight back untouched.
class BandSink final : public decoding::PictureSink {
public:
    explicit BandSink(bool scan) : m_scan(scan) {}
    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        return {};
    }
    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        const auto needed = std::size_t(count * m_width);
        if (m_band.size() < needed)
            m_band.resize(needed);
        // The row count is kept so that rowsDone scans exactly the rows of the band just filled,
        // not the whole grown buffer.
        m_count = count;
        return {m_band.data(), std::ptrdiff_t(m_width)};
    }
    std::string rowsDone(std::int64_t, std::int64_t) override
    {
        if (m_scan) {
            std::uint64_t sum = 0;
            const std::size_t n = std::size_t(m_count * m_width);
            for (std::size_t i = 0; i < n; ++i)
                sum += (m_band[i] >> 8) & 0xffu;
            m_sum += sum;
        }
        return {};
    }
    std::uint64_t m_sum = 0;

private:
    bool m_scan;
    std::int64_t m_width = 0;
    std::int64_t m_count = 0;
    std::vector<std::uint32_t> m_band;
};

bool writePicture(const std::string& path, int width, int height, std::uint16_t compression)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    // Photograph-like: smooth light, soft edges, a little sensor noise.
    std::vector<std::uint8_t> row(std::size_t(width) * 3);
    std::uint32_t noise = 2463534242u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // The grain ranges from -3 to 4. shade steps through 0, 40 and 80 every 97 columns and
            // 61 rows, giving soft-edged patches over the smooth gradients.
            const int grain = int(noise & 7) - 3;
            const int shade = ((x / 97 + y / 61) % 3) * 40;
            row[3 * x + 0] = std::uint8_t(std::clamp(60 + x * 120 / width + shade + grain, 0, 255));
            row[3 * x + 1] = std::uint8_t(std::clamp(90 + y * 100 / height + shade / 2 + grain, 0, 255));
            row[3 * x + 2] = std::uint8_t(std::clamp(150 - x * 60 / width + y * 40 / height + grain, 0, 255));
        }
        // Scanlines are written in row order, one at a time, and libtiff packs them into strips of
        // the default size.
        if (TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) < 0) {
            TIFFClose(tiff);
            return false;
        }
    }
    TIFFClose(tiff);
    return true;
}

bool bareDecode(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return false;
    // The buffer holds one full strip. The last strip, which may be shorter, also fits.
    std::vector<std::uint8_t> buffer(std::size_t(TIFFStripSize(tiff)));
    bool ok = true;
    // The loop stops at the first strip that fails to decode.
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tiff) && ok; ++s)
        ok = TIFFReadEncodedStrip(tiff, s, buffer.data(), tmsize_t(buffer.size())) >= 0;
    TIFFClose(tiff);
    return ok;
}

// Each run opens the file afresh with its own source and sink, as bareDecode does with TIFFOpen,
// so the setup costs are counted on both sides.
bool ourDecode(const std::string& path, bool scan)
{
    FileSource source(path);
    BandSink sink(scan);
    return decoding::decodeTiff(source, sink, decoding::kStreamingLimits).empty();
}

double seconds(const std::function<bool()>& run)
{
    // This is wall time from steady_clock. Any failed run exits the program.
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "a decode failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const double megapixels = argc > 1 ? std::atof(argv[1]) : 24;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    // The factor 1.5 gives a 3:2 picture: 24 megapixels yields sqrt(36,000,000) = 6000 by 4000.
    const int width = int(std::lround(std::sqrt(megapixels * 1e6 * 1.5)));
    const int height = int(std::lround(megapixels * 1e6 / width));
    TIFFSetWarningHandler(nullptr);
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
    char folder[] = "/tmp/tiff_bench_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    struct Case {
        const char* name;
        std::uint16_t compression;
        std::string path;
    };
    std::vector<Case> cases = {{"LZW", COMPRESSION_LZW, std::string(folder) + "/lzw.tif"},
                               {"uncompressed", COMPRESSION_NONE, std::string(folder) + "/none.tif"}};
    std::printf("%d x %d RGB, %d rounds\n", width, height, rounds);
    for (const Case& c : cases)
        if (!writePicture(c.path, width, height, c.compression))
            return 1;
    for (const Case& c : cases) {
        std::vector<double> bare, ours, oursScanning;
        // One untimed decode loads the file into the page cache, so no timed round pays for disk
        // reads.
        bareDecode(c.path); // page cache
        for (int r = 0; r < rounds; ++r) {
            bare.push_back(seconds([&] { return bareDecode(c.path); }));
            ours.push_back(seconds([&] { return ourDecode(c.path, false); }));
            oursScanning.push_back(seconds([&] { return ourDecode(c.path, true); }));
        }
        // After sorting, [0] is the fastest run and [size/2] is the median; with an even count it
        // is the upper of the two middle values.
        for (auto* v : {&bare, &ours, &oursScanning})
            std::sort(v->begin(), v->end());
        const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
        std::printf("%-13s bare libtiff  min %7.1f ms  median %7.1f ms\n", c.name, bare[0] * 1e3, median(bare) * 1e3);
        // Both ratios compare against the bare decode: the fastest run over the fastest, and the
        // median over the median.
        std::printf("%-13s decodeTiff    min %7.1f ms  median %7.1f ms   ratio min %.3f  median %.3f\n", c.name,
                    ours[0] * 1e3, median(ours) * 1e3, ours[0] / bare[0], median(ours) / median(bare));
        std::printf("%-13s  + band scan  min %7.1f ms  median %7.1f ms   ratio min %.3f  median %.3f\n", c.name,
                    oursScanning[0] * 1e3, median(oursScanning) * 1e3, oursScanning[0] / bare[0],
                    median(oursScanning) / median(bare));
        // Each picture is removed once its case is done, and the emptied folder is removed after
        // the loop.
        std::remove(c.path.c_str());
    }
    ::rmdir(folder);
    return 0;
}
