#include "slide_decoder.h"

#include "file_source.h"
#include "resolution.h"
#include "tiff_directories.h"

#include <openslide/openslide.h>
#include <tiffio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace decoding {
namespace {

struct SlideCloser {
    void operator()(openslide_t* slide) const { openslide_close(slide); }
};
using Slide = std::unique_ptr<openslide_t, SlideCloser>;

constexpr std::int64_t kDefaultTileRows = 256;
constexpr std::int64_t kMostBandRows = 1024;
constexpr std::int64_t kMostBandBytes = std::int64_t(64) << 20;
// OpenSlide 3.4.1 keeps decoded tiles in a cache of this size per slide.
constexpr std::uint64_t kTileCacheBytes = std::uint64_t(32) << 20;
// Bands up to this size count as streaming (picture_sink.h).
constexpr std::uint64_t kSmallBandBytes = std::uint64_t(4) << 20;

std::optional<std::int64_t> wholeProperty(openslide_t* slide, const char* name)
{
    const char* text = openslide_get_property_value(slide, name);
    if (text == nullptr)
        return std::nullopt;
    std::int64_t value = 0;
    const std::string_view view(text);
    const auto parsed = std::from_chars(view.data(), view.data() + view.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != view.data() + view.size())
        return std::nullopt;
    return value;
}

// A micrometres-per-pixel text as the fraction numerator / denominator
// (both whole), exactly as written in decimals; nothing for another text.
struct DecimalFraction {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
};

std::optional<DecimalFraction> decimalFraction(std::string_view text)
{
    DecimalFraction value;
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        // 13 digits at most: ample for a scanner's figure, and 10^4 times
        // either part still fits in 64 bits.
        if (value.numerator > 999999999999ull || (point && value.denominator > 999999999999ull))
            return std::nullopt;
        value.numerator = value.numerator * 10 + std::uint64_t(c - '0');
        if (point)
            value.denominator *= 10;
        digits = true;
    }
    if (!digits)
        return std::nullopt;
    return value;
}

std::string sentence(std::string text)
{
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

// A TIFF slide without microns per pixel (OpenSlide names them for the
// vendors' formats, not for a generic TIFF): the first directory's
// resolution as stored, in pixels per inch or centimetre.
void readTiffScale(openslide_t* slide, const std::string& path, PictureHeader& header)
{
    const char* unitText = openslide_get_property_value(slide, "tiff.ResolutionUnit");
    if (unitText == nullptr)
        return;
    const std::string_view unit(unitText);
    if (unit != "centimeter" && unit != "inch")
        return;
    FileSource file;
    if (!file.open(path).empty())
        return;
    const TiffDirectories stored(file);
    const auto x = stored.firstRational(TIFFTAG_XRESOLUTION);
    const auto y = stored.firstRational(TIFFTAG_YRESOLUTION);
    if (!x || !y || x->first == 0 || x->second == 0 || y->first == 0 || y->second == 0)
        return;
    const double perInch = unit == "centimeter" ? kCentimetresPerInch : 1.0;
    header.resolution = {unit == "centimeter" ? Resolution::Unit::Centimetre : Resolution::Unit::Inch, x->first,
                         x->second, y->first, y->second};
    header.dpiX = double(x->first) / x->second * perInch;
    header.dpiY = double(y->first) / y->second * perInch;
}

// The scale of level 0 into the header: its microns per pixel when the
// slide names both as decimal numbers above 0, else a TIFF's resolution.
void readScale(openslide_t* slide, const std::string& path, PictureHeader& header)
{
    const char* mppX = openslide_get_property_value(slide, OPENSLIDE_PROPERTY_NAME_MPP_X);
    const char* mppY = openslide_get_property_value(slide, OPENSLIDE_PROPERTY_NAME_MPP_Y);
    const auto x = mppX != nullptr ? decimalFraction(mppX) : std::nullopt;
    const auto y = mppY != nullptr ? decimalFraction(mppY) : std::nullopt;
    if (!x || !y || x->numerator == 0 || y->numerator == 0) {
        readTiffScale(slide, path, header);
        return;
    }
    // Pixels per centimetre = 10^4 µm / mpp = 10^4 d / n.
    header.resolution.unit = Resolution::Unit::Centimetre;
    header.resolution.xNumerator = 10000 * x->denominator;
    header.resolution.xDenominator = x->numerator;
    header.resolution.yNumerator = 10000 * y->denominator;
    header.resolution.yDenominator = y->numerator;
    header.dpiX = 25400.0 * double(x->denominator) / double(x->numerator);
    header.dpiY = 25400.0 * double(y->denominator) / double(y->numerator);
}

// The background as 0xRRGGBB: openslide.background-color, white without.
std::uint32_t background(openslide_t* slide)
{
    const char* text = openslide_get_property_value(slide, OPENSLIDE_PROPERTY_NAME_BACKGROUND_COLOR);
    std::uint32_t value = 0xFFFFFF;
    if (text != nullptr && std::strlen(text) == 6) {
        const auto parsed = std::from_chars(text, text + 6, value, 16);
        if (parsed.ec != std::errc() || parsed.ptr != text + 6)
            value = 0xFFFFFF;
    }
    return value;
}

// Premultiplied ARGB laid over the background, in place.
void overBackground(std::uint32_t* pixels, std::int64_t count, std::uint32_t backdrop)
{
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t pixel = pixels[i];
        const std::uint32_t alpha = pixel >> 24;
        if (alpha == 255)
            continue;
        const std::uint32_t clear = 255 - alpha;
        std::uint32_t out = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            const std::uint32_t c = (pixel >> shift) & 0xFFu;
            const std::uint32_t bg = (backdrop >> shift) & 0xFFu;
            out |= std::min<std::uint32_t>(255u, c + (bg * clear + 127) / 255) << shift;
        }
        pixels[i] = out;
    }
}

} // namespace

bool isWholeSlide(const std::string& path)
{
    const char* vendor = openslide_detect_vendor(path.c_str());
    if (vendor == nullptr)
        return false;
    if (std::string_view(vendor) != "generic-tiff")
        return true;
    // A TIFF of one page is no pyramid: asked before OpenSlide opens it,
    // which would read all of a single level to fingerprint the slide.
    FileSource file;
    if (!file.open(path).empty() || TiffDirectories(file).countDirectories() < 2)
        return false;
    const Slide slide(openslide_open(path.c_str()));
    if (!slide || openslide_get_error(slide.get()) != nullptr || openslide_get_level_count(slide.get()) < 2)
        return false;
    // A pyramid's second level is smaller; a stack of tiled pages of one
    // size is pages, not levels.
    std::int64_t width = 0, height = 0, nextWidth = 0, nextHeight = 0;
    openslide_get_level_dimensions(slide.get(), 0, &width, &height);
    openslide_get_level_dimensions(slide.get(), 1, &nextWidth, &nextHeight);
    return nextWidth < width || nextHeight < height;
}

namespace {

// Opens the slide at `path`, or says why not.
std::string openSlide(const std::string& path, Slide& slide)
{
    slide.reset(openslide_open(path.c_str()));
    if (!slide)
        return "OpenSlide does not read the file as a slide.";
    if (const char* error = openslide_get_error(slide.get()))
        return sentence("OpenSlide refuses the slide: " + std::string(error));
    if (openslide_get_level_count(slide.get()) < 1)
        return "The slide has no level 0 (no full-resolution picture).";
    return {};
}

// Every `step`-th pixel of every `step`-th row of the open slide's
// `level`, read in bands one tile high: a preview of a bounded size whatever
// the slide's smallest level.
std::string decodeSampledLevel(openslide_t* slide, PictureSink& sink, std::int32_t level, std::int64_t step)
{
    std::int64_t width = -1;
    std::int64_t height = -1;
    openslide_get_level_dimensions(slide, level, &width, &height);
    if (width <= 0 || height <= 0)
        return "The slide's level " + std::to_string(level) + " has no size.";
    const double downsample = openslide_get_level_downsample(slide, level);
    PictureHeader header;
    header.width = (width + step - 1) / step;
    header.height = (height + step - 1) / step;
    const std::int64_t rows = std::clamp<std::int64_t>(kMostBandBytes / (4 * width), 1, std::min(height, kMostBandRows));
    header.wholePictureBytes = kTileCacheBytes + std::uint64_t(rows) * std::uint64_t(width) * 4u;
    if (std::string refused = sink.start(header); !refused.empty())
        return refused;
    const std::uint32_t backdrop = background(slide);
    std::vector<std::uint32_t> read(std::size_t(rows * width));
    for (std::int64_t top = 0; top < height; top += rows) {
        const std::int64_t count = std::min(rows, height - top);
        const std::int64_t first = (top + step - 1) / step; // the first kept row at or below `top`
        const std::int64_t last = (top + count - 1) / step;
        if (first > last)
            continue;
        openslide_read_region(slide, read.data(), 0, std::int64_t(std::llround(double(top) * downsample)), level,
                              width, count);
        if (const char* error = openslide_get_error(slide))
            return sentence("The slide's rows " + std::to_string(top) + " to " + std::to_string(top + count - 1)
                            + " cannot be read: " + std::string(error));
        const RowBand band = sink.band(first, last - first + 1);
        if (band.pixels == nullptr)
            return "There is not enough memory for the picture's rows.";
        for (std::int64_t r = first; r <= last; ++r) {
            const std::uint32_t* from = read.data() + (r * step - top) * width;
            std::uint32_t* to = band.pixels + (r - first) * band.stride;
            for (std::int64_t c = 0; c < header.width; ++c)
                to[c] = from[c * step];
            overBackground(to, header.width, backdrop);
        }
        if (std::string stopped = sink.rowsDone(first, last - first + 1); !stopped.empty())
            return stopped;
    }
    return {};
}

// Decodes `level` of the open slide into the sink in bands one tile high.
// Level 0 has the slide's scale; a lower level has none (it is a preview).
std::string decodeLevel(openslide_t* slide, const std::string& path, PictureSink& sink, const DecodeLimits& limits,
                        std::int32_t level)
{
    {
        std::int64_t width = -1;
        std::int64_t height = -1;
        openslide_get_level_dimensions(slide, level, &width, &height);
        if (width <= 0 || height <= 0)
            return "The slide's level " + std::to_string(level) + " has no size.";
        if (width > limits.maxPixels / height)
            return "The slide's " + std::to_string(width) + " x " + std::to_string(height)
                   + " pixels are more than this program reads.";
        // Rows of a level are read at their place in level 0's pixels.
        const double downsample = level == 0 ? 1.0 : openslide_get_level_downsample(slide, level);

        PictureHeader header;
        header.width = width;
        header.height = height;
        if (level == 0)
            readScale(slide, path, header);
        const std::string tileHeight = "openslide.level[" + std::to_string(level) + "].tile-height";
        std::int64_t rows = wholeProperty(slide, tileHeight.c_str()).value_or(kDefaultTileRows);
        rows = std::clamp<std::int64_t>(rows, 1, kMostBandRows);
        rows = std::clamp<std::int64_t>(std::min(rows, kMostBandBytes / (4 * width)), 1, height);
        const std::uint64_t bandBytes = std::uint64_t(rows) * std::uint64_t(width) * 4u;
        header.wholePictureBytes = kTileCacheBytes + (bandBytes > kSmallBandBytes ? bandBytes : 0);
        if (std::string refused = sink.start(header); !refused.empty())
            return refused;

        const std::uint32_t backdrop = background(slide);
        std::vector<std::uint32_t> own; // for a sink whose rows are not side by side
        for (std::int64_t top = 0; top < height; top += rows) {
            const std::int64_t count = std::min(rows, height - top);
            const RowBand band = sink.band(top, count);
            if (band.pixels == nullptr)
                return "There is not enough memory for the picture's rows.";
            std::uint32_t* into = band.pixels;
            if (band.stride != width) {
                own.resize(std::size_t(width * count));
                into = own.data();
            }
            openslide_read_region(slide, into, 0, std::int64_t(std::llround(double(top) * downsample)), level, width,
                                  count);
            if (const char* error = openslide_get_error(slide))
                return sentence("The slide's rows " + std::to_string(top) + " to " + std::to_string(top + count - 1)
                                + " cannot be read: " + std::string(error));
            overBackground(into, width * count, backdrop);
            if (into != band.pixels) {
                for (std::int64_t r = 0; r < count; ++r)
                    std::memcpy(band.pixels + r * band.stride, into + r * width, std::size_t(width) * 4);
            }
            if (std::string stopped = sink.rowsDone(top, count); !stopped.empty())
                return stopped;
        }
        return {};
    }
}

} // namespace

std::string decodeSlide(const std::string& path, PictureSink& sink, const DecodeLimits& limits)
{
    try {
        Slide slide;
        if (std::string refused = openSlide(path, slide); !refused.empty())
            return refused;
        return decodeLevel(slide.get(), path, sink, limits, 0);
    } catch (const std::bad_alloc&) {
        return "There is not enough memory for the picture's rows.";
    }
}

std::string decodeSlideOverview(const std::string& path, PictureSink& sink, std::int64_t maxPixels,
                                SlideFacts& facts)
{
    try {
        Slide slide;
        if (std::string refused = openSlide(path, slide); !refused.empty())
            return refused;
        const std::int32_t levels = openslide_get_level_count(slide.get());
        openslide_get_level_dimensions(slide.get(), 0, &facts.width, &facts.height);
        if (facts.width <= 0 || facts.height <= 0)
            return "The slide's level 0 has no size.";
        facts.levels = levels;
        // The largest level within maxPixels; the smallest when none is.
        std::int32_t chosen = levels - 1;
        for (std::int32_t level = 0; level < levels; ++level) {
            std::int64_t width = 0, height = 0;
            openslide_get_level_dimensions(slide.get(), level, &width, &height);
            if (width > 0 && height > 0 && width <= maxPixels / height) {
                chosen = level;
                break;
            }
        }
        facts.level = chosen;
        facts.downsample = openslide_get_level_downsample(slide.get(), chosen);
        PictureHeader scale;
        readScale(slide.get(), path, scale);
        facts.resolution = scale.resolution;
        // A smallest level still too large is sampled every step pixels.
        std::int64_t width = 0, height = 0;
        openslide_get_level_dimensions(slide.get(), chosen, &width, &height);
        std::int64_t step = 1;
        while (width > 0 && height > 0 && ((width + step - 1) / step) * ((height + step - 1) / step) > maxPixels)
            ++step;
        if (step > 1) {
            facts.downsample *= double(step);
            return decodeSampledLevel(slide.get(), sink, chosen, step);
        }
        return decodeLevel(slide.get(), path, sink, kStreamingLimits, chosen);
    } catch (const std::bad_alloc&) {
        return "There is not enough memory for the picture's rows.";
    }
}

} // namespace decoding
