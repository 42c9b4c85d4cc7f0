#include "card_maker.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace report {

namespace {

// With libjpeg's halved chroma: a thumbnail of a grainy 24-megapixel scan
// is some 50 KB, of a leaf on white paper some 20 KB (bench/report).
constexpr int kJpegQuality = 75;
// Samples per thumbnail pixel along each axis at most: enough for a fair
// mean, few enough that the thumbnail costs a few percent of the decode.
constexpr std::int64_t kSamplesPerAxis = 3;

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
                          const std::vector<QString>& labels)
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
    svg += "</g></svg>\n";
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

CardMaker::CardMaker(int longestSide) : m_longestSide(std::max(1, longestSide)) {}

void CardMaker::start(std::int64_t width, std::int64_t height)
{
    m_width = std::max<std::int64_t>(width, 1);
    m_height = std::max<std::int64_t>(height, 1);
    const double scale = std::min(1.0, double(m_longestSide) / double(std::max(m_width, m_height)));
    m_thumbWidth = int(std::clamp<double>(std::round(double(m_width) * scale), 1, m_longestSide));
    m_thumbHeight = int(std::clamp<double>(std::round(double(m_height) * scale), 1, m_longestSide));

    const std::int64_t columnStep = std::max<std::int64_t>(1, m_width / m_thumbWidth / kSamplesPerAxis);
    m_rowStep = std::max<std::int64_t>(1, m_height / m_thumbHeight / kSamplesPerAxis);
    m_sampleColumns.clear();
    m_sampleTarget.clear();
    m_columnSamples.assign(std::size_t(m_thumbWidth), 0);
    for (std::int64_t x = 0; x < m_width; x += columnStep) {
        const auto target = std::int32_t(x * m_thumbWidth / m_width);
        m_sampleColumns.push_back(std::int32_t(x));
        m_sampleTarget.push_back(target);
        ++m_columnSamples[std::size_t(target)];
    }
    m_rowSamples.assign(std::size_t(m_thumbHeight), 0);
    m_sums.assign(std::size_t(m_thumbWidth) * std::size_t(m_thumbHeight) * 3, 0);
    m_numbered.clear();
    m_objectPixels.clear();
    m_extras = CardExtras();
}

void CardMaker::addRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride)
{
    // The first sampled row at or after firstRow.
    std::int64_t y = (firstRow + m_rowStep - 1) / m_rowStep * m_rowStep;
    const std::size_t samples = m_sampleColumns.size();
    for (; y < firstRow + count && y < m_height; y += m_rowStep) {
        const std::uint32_t* row = pixels + (y - firstRow) * stride;
        const auto target = std::size_t(y * m_thumbHeight / m_height);
        ++m_rowSamples[target];
        std::uint32_t* sums = m_sums.data() + target * std::size_t(m_thumbWidth) * 3;
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint32_t pixel = row[m_sampleColumns[i]];
            std::uint32_t* sum = sums + std::size_t(m_sampleTarget[i]) * 3;
            sum[0] += (pixel >> 16) & 0xff;
            sum[1] += (pixel >> 8) & 0xff;
            sum[2] += pixel & 0xff;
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
    m_objectPixels.push_back(object.pixels);
    if (m_numbered.size() < kNumberedObjects) {
        const double sx = double(m_thumbWidth) / double(m_width);
        const double sy = double(m_thumbHeight) / double(m_height);
        m_numbered.push_back({object.number, double(object.left) * sx, double(object.top) * sy,
                              double(object.top) * sy, double(object.height) * sy});
    }
}

CardExtras CardMaker::finish(bool numberObjects, double mm2PerPixel)
{
    // As the objects file computes an object's area: the slope times its
    // pixels, without the intercept.
    m_extras.objectAreas.reserve(m_objectPixels.size());
    for (std::uint64_t pixels : m_objectPixels)
        m_extras.objectAreas.push_back(mm2PerPixel * double(pixels));
    std::vector<std::uint8_t> rgb(std::size_t(m_thumbWidth) * std::size_t(m_thumbHeight) * 3, 255);
    for (int ty = 0; ty < m_thumbHeight; ++ty) {
        for (int tx = 0; tx < m_thumbWidth; ++tx) {
            const std::uint64_t samples = std::uint64_t(m_rowSamples[std::size_t(ty)]) * m_columnSamples[std::size_t(tx)];
            if (samples == 0)
                continue;
            const std::size_t at = (std::size_t(ty) * std::size_t(m_thumbWidth) + std::size_t(tx)) * 3;
            for (int c = 0; c < 3; ++c)
                rgb[at + std::size_t(c)] = std::uint8_t((m_sums[at + std::size_t(c)] + samples / 2) / samples);
        }
    }
    std::vector<std::uint32_t>().swap(m_sums);
    CardExtras extras = std::move(m_extras);
    const QByteArray jpeg = encodeJpeg(rgb.data(), m_thumbWidth, m_thumbHeight, kJpegQuality);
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
    extras.thumbnail = svgWithNumbers(jpeg, m_thumbWidth, m_thumbHeight, fontSize, labels);
    extras.thumbnailSuffix = QStringLiteral("svg");
    return extras;
}

} // namespace report
