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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// ((2 * n) * kMultiplier[d]) >> 16, the high half of a 16-bit product, is
// n / d rounded down for every n up to d * 255 + d / 2 (a mean's sum and
// half its divisor) and d from 1 to 9 (ceil(2^15 / d) * d exceeds 2^15 by
// less than d, and n times that excess stays below 2^15): the thumbnail's
// means eight 16-bit lanes at a time, without a division.
constexpr std::uint16_t multiplier(std::uint32_t d) { return std::uint16_t(d == 0 ? 0 : ((1u << 15) + d - 1) / d); }
constexpr std::uint16_t kMultiplier[10] = {multiplier(0), multiplier(1), multiplier(2), multiplier(3), multiplier(4),
                                           multiplier(5), multiplier(6), multiplier(7), multiplier(8), multiplier(9)};

constexpr bool multipliersDivide()
{
    for (std::uint32_t d = 1; d <= 9; ++d)
        for (std::uint32_t n = 0; n <= d * 255 + d / 2; ++n)
            if ((((2 * n) * kMultiplier[d]) >> 16) != n / d || 2 * n > 0xffff)
                return false;
    return true;
}
static_assert(multipliersDivide());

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
bool compress(jpeg_compress_struct& info, JpegError& error, JSAMPROW* rows, int width, int height,
              J_COLOR_SPACE layout, int components, int quality, unsigned char** out, unsigned long* size)
{
    if (setjmp(error.escape) != 0)
        return false;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = layout;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows + info.next_scanline, info.image_height - info.next_scanline);
    jpeg_finish_compress(&info);
    return true;
}

// A JPEG of `pixels` (width x height, `components` bytes a pixel in
// `layout`, top row first); empty when libjpeg refused. libjpeg converts
// every layout of red, green and blue to the same YCbCr: the same bytes.
QByteArray encodePixels(const std::uint8_t* pixels, int width, int height, J_COLOR_SPACE layout, int components,
                        int quality)
{
    std::vector<JSAMPROW> rows(std::size_t(std::max(height, 0)));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<JSAMPROW>(pixels + y * std::size_t(width) * std::size_t(components));
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.output_message = onJpegMessage;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compress(info, error, rows.data(), width, height, layout, components, quality, &out, &size);
    jpeg_destroy_compress(&info);
    QByteArray bytes;
    if (ok && out)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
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
    return encodePixels(rgb, width, height, JCS_RGB, 3, quality);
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
    m_summedColumns.resize(std::size_t(m_thumbWidth));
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
        // Only where the columns are summed (a picture at most 8 x 65535
        // pixels wide): the distances fit 16 bits.
        const auto distance = [&](int i) {
            return std::uint64_t(i < count ? offsets[i] - offsets[0] : m_width - samples.columns[0]) & 0xffff;
        };
        m_summedColumns[std::size_t(tx)] =
            std::uint64_t(std::uint32_t(samples.columns[0])) | distance(1) << 32 | distance(2) << 48;
        m_columnSamples[std::size_t(tx)] = std::uint8_t(count);
    }
    m_rowSamples.assign(std::size_t(m_thumbHeight), 0);
    m_rowDone.assign(std::size_t(m_thumbHeight), 0);
    // Neither filled first: a row's first sampled row given writes its
    // sums, its last its means (see addRows); rows never given are made
    // white at the end. The sums are made when a row first comes in parts.
    m_sums.reset();
    m_means.reset(new std::uint8_t[std::size_t(m_thumbWidth) * std::size_t(m_thumbHeight) * 4]);
    m_rowSums.resize(std::size_t(m_thumbWidth));
    for (std::vector<std::uint64_t>& multipliers : m_multipliers)
        multipliers.clear();
    for (std::vector<std::uint64_t>& halves : m_halves)
        halves.clear();
    m_numbered.clear();
    m_splits.clear();
    m_objectMoments.clear();
    m_extras = CardExtras();
}

namespace {

// The sums of `count` rows' pixels, column by column, each pixel's blue,
// green, red and alpha in the 16-bit lanes of a word from bit 0 up (as
// lanes() in addRows, with alpha above red; at most 3 x 255 a lane). The
// rows' count is a constant, so their loads and additions follow each other
// without a loop.
template <int kRows>
void columnSumsOf(const std::uint32_t* const* rows, std::int64_t x, std::int64_t width, std::uint64_t* out)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        __m128i low = zero, high = zero;
        for (int r = 0; r < kRows; ++r) {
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
        for (int r = 0; r < kRows; ++r) {
            const std::uint64_t pixel = rows[r][x];
            sum += ((pixel & 0xff000000) << 24) | ((pixel & 0xff0000) << 16) | ((pixel & 0xff00) << 8) | (pixel & 0xff);
        }
        out[x] = sum;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four pixels' bytes widened to sixteen 16-bit lanes in one step.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i widened(const std::uint32_t* at)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// The same eight pixels at a time. Returns where it stopped.
template <int kRows>
__attribute__((target("avx2"))) std::int64_t columnSumsAvx2(const std::uint32_t* const* rows, std::int64_t width,
                                                             std::uint64_t* out)
{
    std::int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i low = widened(rows[0] + x);
        __m256i high = widened(rows[0] + x + 4);
        for (int r = 1; r < kRows; ++r) {
            low = _mm256_add_epi16(low, widened(rows[r] + x));
            high = _mm256_add_epi16(high, widened(rows[r] + x + 4));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 4), high);
    }
    return x;
}
#endif

template <int kRows>
void columnSumsFor(const std::uint32_t* const* rows, std::int64_t width, std::uint64_t* out)
{
    std::int64_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        x = columnSumsAvx2<kRows>(rows, width, out);
#endif
    columnSumsOf<kRows>(rows, x, width, out);
}

void columnSums(const std::uint32_t* const* rows, int count, std::int64_t width, std::uint64_t* out)
{
    if (count == 1)
        columnSumsFor<1>(rows, width, out);
    else if (count == 2)
        columnSumsFor<2>(rows, width, out);
    else
        columnSumsFor<3>(rows, width, out);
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
    // summed column by column, sixteen or thirty-two bytes at a time, and
    // each thumbnail pixel then takes its columns' sums once: the same sums,
    // with far fewer steps than one gathered sample at a time. Alpha's lane
    // comes along unused; a column a thumbnail pixel lacks is the zero after
    // the row's sums.
    const bool byColumns = m_width <= 8 * std::int64_t(thumbWidth) && m_width <= 0xffff;
    if (byColumns) {
        m_columnSums.resize(std::size_t(m_width) + 1);
        m_columnSums[std::size_t(m_width)] = 0;
    }
    // The thumbnail rows whose blocks meet the band, and their sampled rows inside it.
    for (std::int64_t ty = firstRow * m_thumbHeight / m_height; ty <= (end - 1) * m_thumbHeight / m_height; ++ty) {
        const std::int64_t first = blockStart(ty, m_height, m_thumbHeight);
        std::int64_t offsets[kSamplesPerAxis];
        const int rows = sampledLines(blockStart(ty + 1, m_height, m_thumbHeight) - first, offsets);
        const std::uint32_t* sampled[kSamplesPerAxis];
        int given = 0;
        for (int r = 0; r < rows; ++r) {
            const std::int64_t y = first + offsets[r];
            if (y < firstRow || y >= end)
                continue;
            sampled[given++] = pixels + (y - firstRow) * stride;
        }
        if (given == 0)
            continue;
        // A row given whole (as bands mostly give them) is summed beside
        // and its means made at once; else its sums wait in m_sums, written
        // by its first part, not added to.
        const std::uint32_t before = m_rowSamples[std::size_t(ty)];
        const bool fresh = before == 0;
        const bool whole = fresh && given == rows;
        if (!whole && !m_sums)
            m_sums.reset(new std::uint64_t[thumbWidth * std::size_t(m_thumbHeight)]);
        std::uint64_t* sums = whole ? m_rowSums.data() : m_sums.get() + std::size_t(ty) * thumbWidth;
        m_rowSamples[std::size_t(ty)] = std::uint8_t(before + std::uint32_t(given));
        if (byColumns) {
            const std::uint64_t* column = m_columnSums.data();
            columnSums(sampled, given, m_width, m_columnSums.data());
            const std::uint64_t* summed = m_summedColumns.data();
            const auto samplesOf = [column](std::uint64_t where) {
                const std::uint64_t* at = column + std::uint32_t(where);
                return at[0] + at[(where >> 32) & 0xffff] + at[where >> 48];
            };
            if (fresh) {
                for (std::size_t tx = 0; tx < thumbWidth; ++tx)
                    sums[tx] = samplesOf(summed[tx]);
            } else {
                for (std::size_t tx = 0; tx < thumbWidth; ++tx)
                    sums[tx] += samplesOf(summed[tx]);
            }
        } else {
            if (fresh)
                std::fill(sums, sums + thumbWidth, std::uint64_t(0));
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
        if (m_rowSamples[std::size_t(ty)] == rows) {
            makeMeans(std::size_t(ty), sums, std::uint32_t(rows));
            m_rowDone[std::size_t(ty)] = 1;
        }
    }
}

void CardMaker::makeMeans(std::size_t ty, const std::uint64_t* sums, std::uint32_t samples)
{
    const std::size_t thumbWidth = std::size_t(m_thumbWidth);
    constexpr std::uint64_t kEveryLane = 0x0001000100010001u;
    if (m_multipliers[samples].empty()) {
        m_multipliers[samples].resize(thumbWidth);
        m_halves[samples].resize(thumbWidth);
        for (std::size_t tx = 0; tx < thumbWidth; ++tx) {
            const std::uint32_t divisor = samples * m_columnSamples[tx];
            m_multipliers[samples][tx] = kMultiplier[divisor] * kEveryLane;
            m_halves[samples][tx] = divisor / 2 * kEveryLane;
        }
    }
    const std::uint64_t* multiplier = m_multipliers[samples].data();
    const std::uint64_t* half = m_halves[samples].data();
    std::uint8_t* out = m_means.get() + ty * thumbWidth * 4;
    std::size_t tx = 0;
#if defined(__SSE2__)
    // Four pixels at a time: (sum + half) * 2 times the multiplier, its
    // high half, packed to bytes.
    const auto means = [&](std::size_t at) {
        const __m128i sum = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + at)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(half + at)));
        return _mm_mulhi_epu16(_mm_slli_epi16(sum, 1),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(multiplier + at)));
    };
    for (; tx + 4 <= thumbWidth; tx += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + tx * 4), _mm_packus_epi16(means(tx), means(tx + 2)));
#endif
    for (; tx < thumbWidth; ++tx) {
        const std::uint32_t m = std::uint32_t(multiplier[tx] & 0xffff);
        const std::uint32_t h = std::uint32_t(half[tx] & 0xffff);
        for (int lane = 0; lane < 3; ++lane)
            out[tx * 4 + std::size_t(lane)] =
                std::uint8_t((((std::uint32_t(sums[tx] >> (16 * lane)) & 0xffff) + h) * 2 * m) >> 16);
        out[tx * 4 + 3] = 0;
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
    // Rows never given white; rows given in part the means of what was given.
    const std::size_t thumbWidth = std::size_t(m_thumbWidth);
    for (std::size_t ty = 0; ty < std::size_t(m_thumbHeight); ++ty) {
        if (m_rowDone[ty])
            continue;
        if (m_rowSamples[ty] == 0)
            std::fill_n(m_means.get() + ty * thumbWidth * 4, thumbWidth * 4, std::uint8_t(255));
        else
            makeMeans(ty, m_sums.get() + ty * thumbWidth, m_rowSamples[ty]);
    }
    m_sums.reset();
    std::vector<std::uint64_t>().swap(m_columnSums);
    CardExtras extras = std::move(m_extras);
    const QByteArray jpeg = encodePixels(m_means.get(), m_thumbWidth, m_thumbHeight, JCS_EXT_BGRX, 4, kJpegQuality);
    m_means.reset();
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
