#pragma once

#include "card.h"

#include "measure/lesion_labelling.h"
#include "measure/object_labelling.h"
#include "measure/reference_geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace report {

// The longest side of a thumbnail, in pixels: large enough to be shown
// bigger on a click, small enough that a JPEG of a scan is some 40 KB.
inline constexpr int kThumbnailSide = 480;

// Kept objects numbered on a thumbnail at most; past that many the
// numbers would cover the picture, and the objects file lists them all.
inline constexpr std::size_t kNumberedObjects = 300;

// A split object as the card draws it (--split-touching): its box and its
// parts' numbers, and the pixel sides where two of its parts meet, all in
// the picture's coordinates.
struct SplitDrawing {
    std::uint64_t parent = 0;
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint64_t> parts;
    // The left side (vertical) or the top side of pixel (x, y).
    struct Side {
        std::int64_t x;
        std::int64_t y;
        bool vertical;
    };
    std::vector<Side> cut;
};

// The lines (rows or columns) sampled from a block of `length` lines (at
// least 1) that one thumbnail line covers: min(3, length) of them, each the
// middle of its third of the block (rounded down), as offsets from the
// block's first line in increasing order. Returns how many.
int sampledLines(std::int64_t length, std::int64_t offsets[3]);

// Gathers a picture's card extras as its marked rows stream past: a small
// copy of the marked picture (each thumbnail pixel the mean of up to 3 x 3
// pixels sampled evenly from the block it covers), and with objects their
// numbers, how many touch the edge and their areas. Holds the thumbnail's
// means (4 bytes per thumbnail pixel), its sums (8 bytes per thumbnail pixel)
// only once a thumbnail row's samples come in more than one band, and, for a
// picture at most eight times the thumbnail's width, one row of column sums
// (8 bytes a column), never the picture. Plain C++ on libjpeg; one picture at
// a time, from one thread.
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
    // A split object (the first kNumberedObjects are drawn): its box and
    // cut on the thumbnail, the cut kept as the thumbnail pixels it
    // crosses (never more than the thumbnail's pixels).
    void addSplit(const SplitDrawing& split);
    // Every row given: the thumbnail as a JPEG, or, when objects were
    // added, as an SVG holding that JPEG and the objects' numbers. Rows
    // never given show white. An empty thumbnail when encoding failed.
    // `mm2PerPixel` makes the objects' pixels areas; under a perspective
    // correction `map` does instead, each object's area its true area as
    // the objects file gives it.
    CardExtras finish(bool numberObjects, double mm2PerPixel = 1.0, const measure::Homography* map = nullptr);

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
    // Per thumbnail column: its three sampled columns (the first again
    // where it has fewer), and a mask per sample that keeps it (all ones)
    // or drops it (zero).
    struct ColumnSamples {
        std::int32_t columns[3];
        std::uint64_t keep[3];
    };
    std::vector<ColumnSamples> m_sampleColumns;
    // The same three a thumbnail column in the row of column sums, in one
    // word: the first (bits 0 up), the second's and the third's distances
    // from it (bits 32 and 48 up), a sample it lacks as the zero past the
    // row's end (the picture's width). One load a thumbnail pixel instead
    // of three.
    std::vector<std::uint64_t> m_summedColumns;
    std::vector<std::uint8_t> m_columnSamples; // per thumbnail column, 1 to 3
    std::vector<std::uint8_t> m_rowSamples;    // per thumbnail row: the sampled rows given, 0 to 3
    std::vector<std::uint8_t> m_rowDone;       // per thumbnail row: 1 once its means are in m_means
    // Per thumbnail pixel: its samples' red, green and blue summed in
    // 16-bit lanes of one word (bits 32, 16 and 0 up; the lane above red
    // holds no colour), one addition a sample. Only for a thumbnail row
    // whose sampled rows come in more than one band: written by the first,
    // never read before (a row given whole is summed in m_rowSums); made
    // when first needed.
    std::unique_ptr<std::uint64_t[]> m_sums;
    std::vector<std::uint64_t> m_rowSums;
    // Per thumbnail pixel: its mean's blue, green and red and a byte the
    // JPEG skips, made as soon as its row's sampled rows are all given.
    std::unique_ptr<std::uint8_t[]> m_means;
    // Per count of a row's samples (1 to 3), per thumbnail column: its
    // mean's divisor as a multiplier and its half, in each 16-bit lane;
    // made for the counts that occur.
    std::vector<std::uint64_t> m_multipliers[4];
    std::vector<std::uint64_t> m_halves[4];
    // Beside a band: its sampled rows' sums per picture column, in the same
    // lanes, and a zero after them (see addRows).
    std::vector<std::uint64_t> m_columnSums;
    std::vector<Numbered> m_numbered;
    struct DrawnSplit {
        std::uint64_t parent;
        double left, top, width, height;
        std::vector<std::uint64_t> parts;
        std::vector<std::uint32_t> cut; // thumbnail pixels, y * width + x, sorted, once each
    };
    std::vector<DrawnSplit> m_splits;
    std::vector<measure::PixelMoments> m_objectMoments;
    CardExtras m_extras;

    // Thumbnail row `ty`'s means into m_means from its sums, `samples` of
    // its rows given.
    void makeMeans(std::size_t ty, const std::uint64_t* sums, std::uint32_t samples);
};

// A JPEG of `rgb` (width x height, 3 bytes a pixel, top row first) at
// quality 0-100; empty when libjpeg refused.
QByteArray encodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);

} // namespace report
