#pragma once

#include "card.h"

#include "measure/lesion_labelling.h"
#include "measure/object_labelling.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace report {

// The longest side of a thumbnail, in pixels: large enough to be shown
// bigger on a click, small enough that a JPEG of a scan is some 40 KB.
inline constexpr int kThumbnailSide = 480;

// Kept objects numbered on a thumbnail at most; past that many the
// numbers would cover the picture, and the objects file lists them all.
inline constexpr std::size_t kNumberedObjects = 300;

// Gathers a picture's card extras as its marked rows stream past: a small
// copy of the marked picture (each thumbnail pixel the mean of up to 3 x 3
// pixels sampled evenly from the block it covers), and with objects their
// numbers, how many touch the edge and their areas. Holds the thumbnail's
// sums alone (12 bytes per thumbnail pixel), never the picture. Plain C++
// on libjpeg; one picture at a time, from one thread.
class CardMaker {
public:
    explicit CardMaker(int longestSide = kThumbnailSide);

    // A picture of width x height pixels (both at least 1).
    void start(std::int64_t width, std::int64_t height);
    // Rows [firstRow, firstRow + count) of the marked picture, 0xAARRGGBB
    // words (alpha ignored), `stride` words apart; bands in any order.
    void addRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride);
    // A kept object, in the picture's coordinates; with a lesion rule, its
    // lesion tallies.
    void addObject(const measure::LabelledObject& object, const measure::LeafLesions* lesions = nullptr);
    // Every row given: the thumbnail as a JPEG, or, when objects were
    // added, as an SVG holding that JPEG and the objects' numbers. Rows
    // never given show white. An empty thumbnail when encoding failed.
    // `mm2PerPixel` makes the objects' pixels areas.
    CardExtras finish(bool numberObjects, double mm2PerPixel = 1.0);

    int thumbnailWidth() const { return m_thumbWidth; }
    int thumbnailHeight() const { return m_thumbHeight; }

private:
    struct Numbered {
        std::uint64_t number;
        double x;
        double y;
        double boxTop;
        double boxHeight;
    };

    int m_longestSide;
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    int m_thumbWidth = 0;
    int m_thumbHeight = 0;
    std::int64_t m_rowStep = 1;
    // The sampled columns and the thumbnail column each falls in.
    std::vector<std::int32_t> m_sampleColumns;
    std::vector<std::int32_t> m_sampleTarget;
    std::vector<std::uint32_t> m_columnSamples; // per thumbnail column
    std::vector<std::uint32_t> m_rowSamples;    // per thumbnail row
    std::vector<std::uint32_t> m_sums;          // red, green, blue per thumbnail pixel
    std::vector<Numbered> m_numbered;
    std::vector<std::uint64_t> m_objectPixels;
    CardExtras m_extras;
};

// A JPEG of `rgb` (width x height, 3 bytes a pixel, top row first) at
// quality 0-100; empty when libjpeg refused.
QByteArray encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);

} // namespace report
