#include "card_maker.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QStringList>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace report {

namespace {

// With libjpeg's halved chroma: a thumbnail of a grainy 24-megapixel scan
// is some 50 KB, of a leaf on white paper some 20 KB (bench/report).
constexpr int kJpegQuality = 75;
// Samples per thumbnail pixel along each axis at most: enough for a fair
// mean, few enough that the thumbnail costs a few percent of the decode.
constexpr std::int64_t kSamplesPerAxis = 3;

// The first line of thumbnail line `t`'s block: the lines x with
// x * thumbLines / lines == t start at ceil(t * lines / thumbLines).
std::int64_t blockStart(std::int64_t t, std::int64_t lines, std::int64_t thumbLines)
{
    return (t * lines + thumbLines - 1) / thumbLines;
}

// (n * kReciprocal[d]) >> 20 is n / d rounded down for every n below 2^12
// and d from 1 to 9 (the error n * (ceil(2^20 / d) - 2^20 / d) / 2^20 stays
// below 1 / d), in 32 bits: the thumbnail's means without a division per
// pixel.
constexpr std::uint32_t reciprocal(std::uint32_t d) { return d == 0 ? 0 : ((std::uint32_t(1) << 20) + d - 1) / d; }
constexpr std::uint32_t kReciprocal[10] = {reciprocal(0), reciprocal(1), reciprocal(2), reciprocal(3), reciprocal(4),
                                           reciprocal(5), reciprocal(6), reciprocal(7), reciprocal(8), reciprocal(9)};

constexpr bool reciprocalsDivide()
{
    for (std::uint32_t d = 1; d <= 9; ++d)
        for (std::uint32_t n = 0; n < (1u << 12); ++n)
            if (((n * kReciprocal[d]) >> 20) != n / d)
                return false;
    return true;
}
static_assert(reciprocalsDivide());

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

void onJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

void onJpegMessage(j_common_ptr) {}

// Nothing with a destructor lives between the setjmp and the libjpeg calls.
bool compress(jpeg_compress_struct& info, JpegError& error, const std::uint8_t* rgb, int width, int height,
              int quality, unsigned char** out, unsigned long* size)
{
    if (setjmp(error.escape) != 0)
        return false;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(info.next_scanline) * std::size_t(width) * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

QByteArray svgWithNumbers(const QByteArray& jpeg, int width, int height, double fontSize,
                          const std::vector<QString>& labels, const QByteArray& after)
{
    QByteArray svg;
    svg += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">"
                          "<image x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" href=\"data:image/jpeg;base64,")
               .arg(width)
               .arg(height)
               .toUtf8();
    svg += jpeg.toBase64();
    svg += QStringLiteral("\"/><g fill=\"#0050ff\" stroke=\"#ffffff\" stroke-width=\"%1\" paint-order=\"stroke\" "
                          "font-family=\"sans-serif\" font-weight=\"bold\" font-size=\"%2\">")
               .arg(std::max(1.0, fontSize / 5), 0, 'f', 1)
               .arg(fontSize, 0, 'f', 1)
               .toUtf8();
    for (const QString& label : labels)
        svg += label.toUtf8();
    svg += "</g>";
    svg += after;
    svg += "</svg>\n";
    return svg;
}

} // namespace

QByteArray encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality)
{
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.output_message = onJpegMessage;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compress(info, error, rgb, width, height, quality, &out, &size);
    jpeg_destroy_compress(&info);
    QByteArray bytes;
    if (ok && out)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

int sampledLines(std::int64_t length, std::int64_t offsets[3])
{
    const std::int64_t count = std::clamp<std::int64_t>(length, 1, kSamplesPerAxis);
    for (std::int64_t i = 0; i < count; ++i)
        offsets[i] = (2 * i + 1) * length / (2 * count);
    return int(count);
}

CardMaker::CardMaker(int longestSide) : m_longestSide(std::max(1, longestSide)) {}

void CardMaker::start(std::int64_t width, std::int64_t height)
{
    m_width = std::max<std::int64_t>(width, 1);
    m_height = std::max<std::int64_t>(height, 1);
    const double scale = std::min(1.0, double(m_longestSide) / double(std::max(m_width, m_height)));
    m_thumbWidth = int(std::clamp<double>(std::round(double(m_width) * scale), 1, m_longestSide));
    m_thumbHeight = int(std::clamp<double>(std::round(double(m_height) * scale), 1, m_longestSide));

    m_sampleColumns.resize(std::size_t(m_thumbWidth));
    m_columnSamples.assign(std::size_t(m_thumbWidth), 0);
    for (std::int64_t tx = 0; tx < m_thumbWidth; ++tx) {
        const std::int64_t first = blockStart(tx, m_width, m_thumbWidth);
        std::int64_t offsets[kSamplesPerAxis];
        const int count = sampledLines(blockStart(tx + 1, m_width, m_thumbWidth) - first, offsets);
        ColumnSamples& samples = m_sampleColumns[std::size_t(tx)];
        for (int i = 0; i < 3; ++i) {
            samples.columns[i] = std::int32_t(first + offsets[i < count ? i : 0]);
            samples.keep[i] = i < count ? ~std::uint64_t(0) : 0;
        }
        m_columnSamples[std::size_t(tx)] = std::uint8_t(count);
    }
    m_rowSamples.assign(std::size_t(m_thumbHeight), 0);
    m_sums.assign(std::size_t(m_thumbWidth) * std::size_t(m_thumbHeight), 0);
    m_numbered.clear();
    m_splits.clear();
    m_objectMoments.clear();
    m_extras = CardExtras();
}

namespace {

// The sums of `count` rows' pixels, column by column, each pixel's blue,
// green, red and alpha in the 16-bit lanes of a word from bit 0 up (as
// lanes() in addRows, with alpha above red; at most 3 x 255 a lane).
void columnSums(const std::uint32_t* const* rows, int count, std::int64_t width, std::uint64_t* out)
{
    std::int64_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        __m128i low = zero, high = zero;
        for (int r = 0; r < count; ++r) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + x));
            low = _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero));
            high = _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2), high);
    }
#endif
    for (; x < width; ++x) {
        std::uint64_t sum = 0;
        for (int r = 0; r < count; ++r) {
            const std::uint64_t pixel = rows[r][x];
            sum += ((pixel & 0xff000000) << 24) | ((pixel & 0xff0000) << 16) | ((pixel & 0xff00) << 8) | (pixel & 0xff);
        }
        out[x] = sum;
    }
}

} // namespace

void CardMaker::addRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride)
{
    const std::int64_t end = std::min(firstRow + count, m_height);
    if (firstRow >= end)
        return;
    const ColumnSamples* columns = m_sampleColumns.data();
    const std::size_t thumbWidth = std::size_t(m_thumbWidth);
    // A sample's red, green and blue in the 16-bit lanes of the sums.
    const auto lanes = [](std::uint64_t pixel) {
        return ((pixel & 0xff0000) << 16) | ((pixel & 0xff00) << 8) | (pixel & 0xff);
    };
    // Where most columns are sampled (a picture at most a few times the
    // thumbnail's width), the sampled rows of a thumbnail row are first
    // summed column by column, sixteen bytes at a time, and each thumbnail
    // pixel then takes its columns' sums once: the same sums, with far
    // fewer steps than one gathered sample at a time. Alpha's lane is
    // masked off.
    const bool byColumns = m_width <= 8 * std::int64_t(thumbWidth);
    constexpr std::uint64_t kColourLanes = (std::uint64_t(1) << 48) - 1;
    if (byColumns)
        m_columnSums.resize(std::size_t(m_width));
    // The thumbnail rows whose blocks meet the band, and their sampled rows inside it.
    for (std::int64_t ty = firstRow * m_thumbHeight / m_height; ty <= (end - 1) * m_thumbHeight / m_height; ++ty) {
        const std::int64_t first = blockStart(ty, m_height, m_thumbHeight);
        std::int64_t offsets[kSamplesPerAxis];
        const int rows = sampledLines(blockStart(ty + 1, m_height, m_thumbHeight) - first, offsets);
        std::uint64_t* sums = m_sums.data() + std::size_t(ty) * std::size_t(m_thumbWidth);
        const std::uint32_t* sampled[kSamplesPerAxis];
        int given = 0;
        for (int r = 0; r < rows; ++r) {
            const std::int64_t y = first + offsets[r];
            if (y < firstRow || y >= end)
                continue;
            ++m_rowSamples[std::size_t(ty)];
            sampled[given++] = pixels + (y - firstRow) * stride;
        }
        if (given == 0)
            continue;
        if (byColumns) {
            std::uint64_t* column = m_columnSums.data();
            columnSums(sampled, given, m_width, column);
            for (std::size_t tx = 0; tx < thumbWidth; ++tx) {
                const ColumnSamples& sample = columns[tx];
                sums[tx] += (column[sample.columns[0]] + (column[sample.columns[1]] & sample.keep[1])
                             + (column[sample.columns[2]] & sample.keep[2]))
                            & kColourLanes;
            }
            continue;
        }
        for (int r = 0; r < given; ++r) {
            const std::uint32_t* row = sampled[r];
            // A thumbnail pixel's samples of the row summed before its
            // sum is touched: no addition waits for the one before it.
            for (std::size_t tx = 0; tx < thumbWidth; ++tx) {
                const ColumnSamples& sample = columns[tx];
                sums[tx] += lanes(row[sample.columns[0]]) + (lanes(row[sample.columns[1]]) & sample.keep[1])
                            + (lanes(row[sample.columns[2]]) & sample.keep[2]);
            }
        }
    }
}

void CardMaker::addObject(const measure::LabelledObject& object, const measure::LeafLesions* lesions)
{
    if (object.touchesEdge)
        ++m_extras.objectsTouchingEdge;
    if (lesions) {
        if (m_extras.leaves.size() < kNumberedObjects)
            m_extras.leaves.push_back({object.number, object.pixels, lesions->lesionPixels, lesions->lesions});
        else
            ++m_extras.leavesNotListed;
    }
    m_objectMoments.push_back(measure::objectMoments(object));
    if (m_numbered.size() < kNumberedObjects) {
        const double sx = double(m_thumbWidth) / double(m_width);
        const double sy = double(m_thumbHeight) / double(m_height);
        m_numbered.push_back({object.number, double(object.left) * sx, double(object.top) * sy,
                              double(object.top) * sy, double(object.height) * sy});
    }
}

void CardMaker::addSplit(const SplitDrawing& split)
{
    if (m_splits.size() >= kNumberedObjects)
        return;
    const double sx = double(m_thumbWidth) / double(m_width);
    const double sy = double(m_thumbHeight) / double(m_height);
    DrawnSplit drawn{split.parent, double(split.left) * sx, double(split.top) * sy, double(split.width) * sx,
                     double(split.height) * sy, split.parts, {}};
    // Each side by its middle: the thumbnail pixel holding it.
    drawn.cut.reserve(split.cut.size());
    for (const SplitDrawing::Side& side : split.cut) {
        const double x = side.vertical ? double(side.x) : double(side.x) + 0.5;
        const double y = side.vertical ? double(side.y) + 0.5 : double(side.y);
        const auto tx = std::clamp<std::int64_t>(std::int64_t(std::floor(x * sx)), 0, m_thumbWidth - 1);
        const auto ty = std::clamp<std::int64_t>(std::int64_t(std::floor(y * sy)), 0, m_thumbHeight - 1);
        drawn.cut.push_back(std::uint32_t(ty * m_thumbWidth + tx));
    }
    std::sort(drawn.cut.begin(), drawn.cut.end());
    drawn.cut.erase(std::unique(drawn.cut.begin(), drawn.cut.end()), drawn.cut.end());
    drawn.cut.shrink_to_fit();
    m_splits.push_back(std::move(drawn));
}

CardExtras CardMaker::finish(bool numberObjects, double mm2PerPixel, const measure::Homography* map)
{
    // As the objects file computes an object's area: the slope times its
    // pixels, without the intercept; under a correction the object's own
    // slope, its true area over its pixels.
    m_extras.objectAreas.reserve(m_objectMoments.size());
    for (const measure::PixelMoments& moments : m_objectMoments) {
        const double slope = map && moments.count > 0 ? measure::correctedArea(*map, moments) / moments.count
                                                      : mm2PerPixel;
        m_extras.objectAreas.push_back(slope * moments.count);
    }
    std::vector<measure::PixelMoments>().swap(m_objectMoments);
    // Not filled first: every row is written below.
    const std::size_t thumbWidth = std::size_t(m_thumbWidth);
    std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[thumbWidth * std::size_t(m_thumbHeight) * 3]);
    const std::uint64_t* sums = m_sums.data();
    const std::uint8_t* columnSamples = m_columnSamples.data();
    for (std::size_t ty = 0; ty < std::size_t(m_thumbHeight); ++ty) {
        const std::uint32_t rowSamples = m_rowSamples[ty];
        std::uint8_t* out = rgb.get() + ty * thumbWidth * 3;
        if (rowSamples == 0) {
            std::fill(out, out + thumbWidth * 3, std::uint8_t(255)); // rows never given stay white
            continue;
        }
        // At most 3 x 3 samples of at most 255 each; per count of a
        // column's samples, the divisor's reciprocal and half.
        std::uint32_t multipliers[4] = {0, 0, 0, 0};
        std::uint32_t halves[4] = {0, 0, 0, 0};
        for (std::uint32_t c = 1; c <= 3; ++c) {
            multipliers[c] = kReciprocal[rowSamples * c];
            halves[c] = rowSamples * c / 2;
        }
        const std::uint64_t* rowSums = sums + ty * thumbWidth;
        for (std::size_t tx = 0; tx < thumbWidth; ++tx) {
            const std::uint32_t multiplier = multipliers[columnSamples[tx]];
            const std::uint32_t half = halves[columnSamples[tx]];
            const std::uint64_t sum = rowSums[tx];
            out[tx * 3] = std::uint8_t(((std::uint32_t(sum >> 32) & 0xffff) + half) * multiplier >> 20);
            out[tx * 3 + 1] = std::uint8_t(((std::uint32_t(sum >> 16) & 0xffff) + half) * multiplier >> 20);
            out[tx * 3 + 2] = std::uint8_t(((std::uint32_t(sum) & 0xffff) + half) * multiplier >> 20);
        }
    }
    std::vector<std::uint64_t>().swap(m_sums);
    std::vector<std::uint64_t>().swap(m_columnSums);
    CardExtras extras = std::move(m_extras);
    const QByteArray jpeg = encodeJpeg(rgb.get(), m_thumbWidth, m_thumbHeight, kJpegQuality);
    extras.thumbnailWidth = m_thumbWidth;
    extras.thumbnailHeight = m_thumbHeight;
    if (jpeg.isEmpty())
        return extras;
    if (!numberObjects) {
        extras.thumbnail = jpeg;
        extras.thumbnailSuffix = QStringLiteral("jpg");
        return extras;
    }
    // Readable on the thumbnail shown at less than half its size, without
    // covering a small object entirely.
    const double fontSize = std::max(10.0, double(std::max(m_thumbWidth, m_thumbHeight)) / 24.0);
    std::vector<QString> labels;
    labels.reserve(m_numbered.size());
    for (const Numbered& n : m_numbered) {
        // Above the box's top-left corner, or below the box at the top.
        const double y = n.boxTop >= fontSize ? n.boxTop - 1 : n.boxTop + n.boxHeight + fontSize;
        labels.push_back(QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>")
                             .arg(n.x, 0, 'f', 1)
                             .arg(std::min(y, double(m_thumbHeight)), 0, 'f', 1)
                             .arg(n.number));
    }
    // Each split object: its box dashed, its cut as the thumbnail pixels it
    // crosses, both in orange, named by its parts' numbers.
    // The cut's squares widened by a stroke, to show on the thumbnail shown at half its size.
    const double cutWidth = std::max(1.5, fontSize / 8);
    QByteArray splits;
    for (const DrawnSplit& split : m_splits) {
        QStringList parts;
        for (const std::uint64_t part : split.parts)
            parts << QString::number(part);
        splits += QStringLiteral("<g class=\"split\" data-parts=\"%1\"><title>split into %2</title>"
                                 "<rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" fill=\"none\" "
                                 "stroke=\"#ff8000\" stroke-width=\"1\" stroke-dasharray=\"3 2\"/>"
                                 "<path class=\"cut\" fill=\"#ff8000\" stroke=\"#ff8000\" stroke-width=\"%7\" "
                                 "stroke-linejoin=\"round\" d=\"")
                      .arg(parts.join(QLatin1Char(' ')), parts.join(QStringLiteral(", ")))
                      .arg(split.left, 0, 'f', 1)
                      .arg(split.top, 0, 'f', 1)
                      .arg(split.width, 0, 'f', 1)
                      .arg(split.height, 0, 'f', 1)
                      .arg(cutWidth, 0, 'f', 1)
                      .toUtf8();
        for (const std::uint32_t pixel : split.cut)
            splits += QStringLiteral("M%1 %2h1v1h-1z")
                          .arg(pixel % std::uint32_t(m_thumbWidth))
                          .arg(pixel / std::uint32_t(m_thumbWidth))
                          .toUtf8();
        splits += "\"/></g>";
    }
    m_splits.clear();
    extras.thumbnail = svgWithNumbers(jpeg, m_thumbWidth, m_thumbHeight, fontSize, labels, splits);
    extras.thumbnailSuffix = QStringLiteral("svg");
    return extras;
}

} // namespace report
