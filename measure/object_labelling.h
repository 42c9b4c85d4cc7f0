#pragma once

#include "dark_rule.h"
#include "object_shape.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace measure {

class LabelRunsLog;

// Dark pixels grouped into connected regions ("objects"). Eight: pixels that
// touch at a corner belong together; Four: only across a side. Light pixels
// are grouped with the other one, so every enclosed light region has exactly
// one object around it.
enum class Connectivity { Four = 4, Eight = 8 };

// One object of a picture, as the labeller reports it once no later row can
// change it. Coordinates are 0-based pixels, x to the right, y down.
struct LabelledObject {
    // 1, 2, ... among the objects kept by the size floor, in the reading order
    // (top row first, each row left to right) of each object's first pixel;
    // 0 for an object the floor left out.
    std::uint64_t number = 0;
    std::uint64_t pixels = 0;
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;  // columns from the leftmost pixel to the rightmost, both included
    std::int64_t height = 0; // rows likewise
    // Sums of the column and of the row of every pixel: the centroid is
    // sumX / pixels, sumY / pixels (a pixel's centre at whole coordinates).
    // Exact while pixels × (width or height of the picture) stays below 2^64.
    std::uint64_t sumX = 0;
    std::uint64_t sumY = 0;
    bool touchesEdge = false; // a pixel in the first or last row or column of the picture
    // Pixels inside the object's outer outline that are not its own: the
    // light regions it encloses, with everything inside them (objects in
    // holes, and their holes). pixels + holePixels is the area with holes filled.
    std::uint64_t holePixels = 0;
    // The object's first pixel in reading order: a flood fill from it with
    // the same connectivity finds the whole object again.
    std::int64_t firstX = 0;
    std::int64_t firstY = 0;
    // The object's identity among the picture's objects: the value
    // ObjectLabeller::keyAt() gives for any of its pixels while it is open.
    std::uint64_t key = 0;
    // Only in objects handed to the ended sink: a column holding one of the
    // object's pixels in its last row in the feeding order (the row fed just
    // before the one that ended it). 0 elsewhere.
    std::int64_t lastFedX = 0;
    // Perimeter, holes, convex hull and colour sums: counted only with
    // LabellingOptions::measureShape, all 0 otherwise.
    ObjectShape shape;
    // The sums of every pixel's column², column × row and row² (whole
    // coordinates, as sumX and sumY): counted only with
    // LabellingOptions::secondMoments (hasSecondMoments), 0 otherwise.
    double sumXX = 0;
    double sumXY = 0;
    double sumYY = 0;
    bool hasSecondMoments = false;
    // The object's id in LabellingOptions::runs (LabelRunsLog::numbered
    // takes it); 0 without a log.
    std::uint64_t runsId = 0;
    // Only with splitting (--split-touching): the number the labeller gave
    // the object before it was split, the same in all its parts' and the
    // object's own when it stayed whole; 0 without splitting. splitTooLarge:
    // the object needed more memory to split than the budget gives, and
    // stayed whole.
    std::uint64_t parent = 0;
    bool splitTooLarge = false;

    double centroidX() const { return pixels ? double(sumX) / double(pixels) : 0.0; }
    double centroidY() const { return pixels ? double(sumY) / double(pixels) : 0.0; }
};

// An object with the pixels of each colour class it holds: with
// LabellingOptions::classes above 0, every object the labeller's sinks get
// is one of these (a consumer that asked for classes reads it back with
// static_cast<const ClassedObject&>). classPixels[k] counts the object's
// pixels whose alpha byte is k: the class number a taught colour model
// writes there (measure::writeClassNumbers); counted from the rows'
// colours, so only for rows given with them.
struct ClassedObject : LabelledObject {
    static constexpr std::size_t kCounters = 8; // at least kMostClasses
    std::array<std::uint64_t, kCounters> classPixels{};
};

using ObjectSink = std::function<void(const LabelledObject&)>;

// The order in which rows are fed.
enum class RowOrder {
    TopDown,  // row 0 first: objects are reported as soon as they and every object before them are complete
    BottomUp, // the last row first (a bottom-up BMP): objects are reported by finish()
};

struct LabellingOptions {
    Connectivity connectivity = Connectivity::Eight;
    // The size floor: objects with fewer pixels are left out (reported to the
    // dropped sink with number 0) and the others numbered among themselves.
    // It never changes which pixels are dark.
    std::uint64_t minPixels = 0;
    RowOrder order = RowOrder::TopDown;
    // Finished objects that wait for their turn (top-down: behind an earlier
    // object still open; bottom-up: every object until finish()) kept in
    // memory, about 64 bytes each top-down and 100 bottom-up; beyond this
    // many they wait in an unnamed temporary file and come back in order.
    std::size_t waitingInMemory = 32768;
    // Also count each object's shape and colour (LabelledObject::shape):
    // its Crofton perimeter, holes, the convex hull of its pixel squares
    // and the sums of its colour samples, in the same pass. Off, the
    // labeller holds and does nothing for them. On, each open object also
    // holds its hull's vertices (16 bytes each: at most 4 a column it spans
    // and 4 more, tens for most objects), and the finished objects waiting
    // their turn 64 bytes more each.
    bool measureShape = false;
    // Also sum each object's second moments (LabelledObject::sumXX, ...),
    // 24 bytes more an open and a waiting object.
    bool secondMoments = false;
    // Above 0 (a taught colour model's classes): also count each object's
    // pixels of each class (ClassedObject), in the same pass; with
    // measureShape only. 0: the labeller holds and does nothing for them.
    int classes = 0;
    // Also write every run and join to this log (not owned; it outlives the
    // labeller), so the objects' pixels can be read again once numbered:
    // the label picture and the outlines. 16 bytes a run in its temporary
    // file, 16 a region started in memory.
    LabelRunsLog* runs = nullptr;
};

// The smallest pixel count whose area slope × pixels (computed as
// calibratedArea computes it, without the intercept) is at least minAreaMm2:
// a size floor in mm² as a pixel floor. 0 when every object reaches it (a
// floor of 0 or less); the largest count when none can (a slope of 0 or less,
// or a NaN, under a positive floor).
std::uint64_t minPixelsForArea(float slope, double minAreaMm2);
// The same for a picture's own scale: the smallest count whose
// mm2PerPixel × pixels (as scaledArea computes it) is at least minAreaMm2.
std::uint64_t minPixelsForScaledArea(double mm2PerPixel, double minAreaMm2);

// Labels a picture streamed as rows of dark flags, in one pass, holding the
// labels of the previous row and the objects still open: memory follows the
// width and the number of objects open at once, never the height: finished
// objects that must wait for their turn in the reporting order wait in a
// temporary file beyond a small share (options.waitingInMemory). Counts are
// 64-bit.
//
// Objects are reported in number order through `kept`; the ones the floor
// leaves out through `dropped` (may be empty), in the same order. Sinks are
// called from addRow() and finish() on the caller's thread.
//
// Inside, a small core (object_labelling_core.h) finds the runs, joins them
// and says when an object ends; everything an object accumulates is a
// per-object part (object_part_*.h: box and centroid, shape, colour sums)
// with the same few steps: start on a run, add a run, merge two objects,
// finish, and its finished numbers as whole numbers for the spill file.
// The parts are a template argument of the core, composed at compile time,
// so the hot loop calls them inline and pays only for the ones the options
// ask for. A new per-object number is a new part and one more name in the
// lists in object_labelling.cpp (and a field of LabelledObject to report it
// in); the core parks and spills it without knowing it.
class ObjectLabeller {
public:
    // width >= 0 columns, height >= 0 rows (exactly that many rows must be fed).
    ObjectLabeller(int width, std::int64_t height, const LabellingOptions& options, ObjectSink kept,
                   ObjectSink dropped = {});
    ~ObjectLabeller();
    ObjectLabeller(const ObjectLabeller&) = delete;
    ObjectLabeller& operator=(const ObjectLabeller&) = delete;

    // The next row in the options' order: `width` flags, 0 light, anything
    // else dark (1 is fastest). Rows beyond the height are ignored.
    void addRow(const std::uint8_t* dark);
    // The same with the row's pixels as 0xAARRGGBB (`width` of them), whose
    // samples the objects' colour sums add up (with measureShape).
    void addRow(const std::uint8_t* dark, const std::uint32_t* argb);
    // The same with the row's flags, 0 and 1 only, also as bits: bit x % 64
    // of darkBits[x / 64] set exactly where dark[x] is 1 (classifyDarkRow
    // writes both), the bits past the width anything. Saves reading the
    // flags to find the runs.
    void addRow(const std::uint8_t* dark, const std::uint32_t* argb, const std::uint64_t* darkBits);

    // After the last row: reports every object not reported yet. Once only;
    // rows fed after it are ignored. Called with fewer rows than the height,
    // the rows fed so far are labelled as the whole picture.
    void finish();

    // Also hands every object to `ended` the moment its last row is known,
    // in the order they end, before the floor and the numbering (number 0):
    // for a consumer that must act while the object's rows are still at hand.
    void setEndedSink(ObjectSink ended);

    // The key of the open region holding column x of the last row fed,
    // kNoKey when that pixel is light, x is outside the row, no row was fed
    // or finish() was called. Lets a consumer that follows the same rows
    // (lesions inside leaves) attribute what it finds to an object that is
    // still open. Costs a search over the row's runs.
    //
    // A region's key is that of its first pixel in the feeding order, so it
    // changes when a later row joins the region to an earlier one: the merged
    // sink hears each such join, and the key an object ends with is its
    // LabelledObject::key.
    static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
    std::uint64_t keyAt(std::int64_t x) const;
    using MergedSink = std::function<void(std::uint64_t goneKey, std::uint64_t keptKey)>;
    void setMergedSink(MergedSink merged);

    // The most bytes the labeller of a picture `width` columns wide holds at
    // once, whatever its pixels: the labels of two rows and their runs, the
    // regions open at once (at most one a run of a row) with the labels made
    // between two compactions, the finished objects kept in memory while they
    // wait, and the buffers reading the temporary file back. About 2.8 KB a
    // column plus 17 MB (top-down; bottom-up a little less); with
    // measureShape about 2.7 KB a column more, and 9 MB more for the
    // waiting objects' shapes. peakStateBytes() never exceeds it (save for
    // hulls of objects lying inside one another's holes many deep, each
    // with a long curved outline: an open object's hull holds up to 4
    // vertices a column it spans, and the count allows for every column
    // being spanned twice); a share of a memory budget for labelling.
    // Given its `height`, a picture of few rows counts no more labels than
    // its rows' runs (a one-row picture about 0.6 KB a column with shapes).
    static std::uint64_t heldBytesFor(int width, const LabellingOptions& options,
                                      std::int64_t height = std::numeric_limits<std::int64_t>::max());

    std::int64_t rowsFed() const;
    std::uint64_t keptObjects() const; // reported through `kept` so far
    std::uint64_t keptPixels() const;  // their pixels together
    // The most bytes the labeller's own state held at once so far.
    std::size_t peakStateBytes() const;
    // Objects that waited in the temporary file so far.
    std::uint64_t spilledObjects() const;
    // Why objects were lost: the temporary file could not be written or
    // read back, with the system's words. Empty while nothing failed. A
    // caller stops feeding rows once it is not.
    const std::string& failure() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// The measuring rule on a row of 0xAARRGGBB pixels: dark[i] = 1 when the
// pixel's PackedColor is below `below` (darkBelowFor of the limit colour),
// else 0. The same pixels markDarkPixels counts as dark. Returns how many.
std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, std::int32_t below, std::uint8_t* dark);
// The same for either rule: dark exactly where isDark(test, pixel) holds.
std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, const DarkTest& test, std::uint8_t* dark);
// Either, also writing the flags as bits for ObjectLabeller::addRow:
// (count + 63) / 64 words, bit x % 64 of darkBits[x / 64] set where dark[x]
// is 1, the last word's bits past `count` 0.
std::uint64_t classifyDarkRow(const std::uint32_t* argb, int count, const DarkTest& test, std::uint8_t* dark,
                              std::uint64_t* darkBits);

} // namespace measure
