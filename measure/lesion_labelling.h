#pragma once

#include "object_labelling.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace measure {

// Lesions inside leaves: the objects of the dark pixels are the leaves, and
// among a leaf's pixels those that a second rule (the lesion rule) also
// marks are its lesion pixels; their connected regions (the same
// connectivity) are its lesions. A lesion lies inside one leaf, since a
// lesion pixel is a leaf pixel and neighbours in a lesion are neighbours in
// the leaf.
//
// The size floor of lesions: a lesion of fewer than minLesionPixels pixels
// is a speck, no lesion at all: it is not counted, and its pixels are not
// lesion pixels (so a leaf's severity is its kept lesions' pixels over its
// own pixels, and the per-lesion rows add up to the per-leaf numbers).
struct LesionOptions {
    Connectivity connectivity = Connectivity::Eight;
    RowOrder order = RowOrder::TopDown;
    std::uint64_t minLeafPixels = 0;   // the leaves' size floor (LabellingOptions::minPixels)
    std::uint64_t minLesionPixels = 0; // the lesions' size floor
    // Records kept in memory by each of the lines that wait (lesions with
    // their open leaves, for their leaf's number, for their turn; ended
    // leaves' tallies), about 120 bytes each; beyond this many they wait in
    // unnamed temporary files and come back in order. Also each labeller's
    // own share.
    std::size_t waitingInMemory = 32768;
    // Also the leaves' shapes and colours (LabellingOptions::measureShape).
    bool measureShape = false;
    // Also the leaves' and the lesions' second moments (LabellingOptions::secondMoments).
    bool secondMoments = false;
    // The leaves' pixels of each colour class too (LabellingOptions::classes):
    // every leaf the sinks get is then a ClassedObject.
    int classes = 0;
    // The leaves' runs written down too (LabellingOptions::runs).
    LabelRunsLog* leafRuns = nullptr;
};

// A leaf's lesions, as its object is reported.
struct LeafLesions {
    std::uint64_t lesionPixels = 0; // pixels of its kept lesions
    std::uint64_t lesions = 0;      // its kept lesions
};

// One kept lesion of a kept leaf. lesion.number is the lesion's number: 1,
// 2, ... in the reading order of the lesions' first pixels within the
// picture, among the lesions of at least minLesionPixels pixels whose leaf
// the leaves' floor keeps. leaf is that leaf's LabelledObject::number.
struct LabelledLesion {
    LabelledObject lesion;
    std::uint64_t leaf = 0;
};

using LeafSink = std::function<void(const LabelledObject& leaf, const LeafLesions& lesions)>;
using LesionSink = std::function<void(const LabelledLesion& lesion)>;

// Labels leaves and their lesions in one pass over the same rows, in memory
// that follows the width and the leaves and lesions open at once: two
// ObjectLabellers (the lesions' fed each row before the leaves', so a lesion
// that has just ended finds its leaf still open by keyAt), per-leaf tallies
// only for the open leaves that hold lesions, moved when leaves join.
//
// Leaves are reported as ObjectLabeller reports them (kept in number order,
// dropped by the floor likewise), each with its lesions' tallies; a leaf
// that ended while an earlier one is still open waits with its tallies (in
// memory up to options.waitingInMemory, beyond that in a temporary file). With
// a lesion sink, each lesion of a kept leaf is reported too, in lesion number
// order, once its leaf has its number: a lesion waits with its open leaf
// (moved along when leaves join), then for the leaf's turn, then for its own,
// each time in memory up to the share and beyond it in a temporary file.
// Sinks are called from addRow() and finish() on the caller's thread.
class LesionLabeller {
public:
    // width >= 0 columns, height >= 0 rows. `lesions` may be empty: then
    // no lesion waits and only the tallies are kept.
    LesionLabeller(int width, std::int64_t height, const LesionOptions& options, LeafSink kept,
                   LeafSink dropped = {}, LesionSink lesions = {});
    ~LesionLabeller();
    LesionLabeller(const LesionLabeller&) = delete;
    LesionLabeller& operator=(const LesionLabeller&) = delete;

    // The next row in the options' order: `dark` the leaves' flags, `lesion`
    // the lesion rule's flags (`width` each, 0 no, anything else yes); a
    // pixel is a lesion pixel when both say yes.
    void addRow(const std::uint8_t* dark, const std::uint8_t* lesion);
    // The same with the row's pixels (0xAARRGGBB), for the leaves' colour sums.
    void addRow(const std::uint8_t* dark, const std::uint8_t* lesion, const std::uint32_t* argb);
    // The same with the leaves' flags also as bits, as ObjectLabeller::addRow takes them.
    void addRow(const std::uint8_t* dark, const std::uint8_t* lesion, const std::uint32_t* argb,
                const std::uint64_t* darkBits);
    // After the last row (or fewer, as ObjectLabeller::finish): the lesions
    // end first, then the leaves, then every lesion still waiting goes out.
    void finish();

    // The leaves' labeller, for its counts. Its sinks are this class's own.
    const ObjectLabeller& leaves() const;
    // Hands every leaf to `ended` the moment its last row is known, as
    // ObjectLabeller::setEndedSink does.
    void setLeafEndedSink(ObjectSink ended);
    // Likewise every region of lesion pixels, specks below the floor too.
    void setLesionEndedSink(ObjectSink ended);

    // Over the kept leaves reported so far.
    std::uint64_t keptLesionPixels() const;
    std::uint64_t keptLesions() const;
    // Records that waited in the temporary files so far: lesion rows, and
    // the tallies of leaves that ended before their turn.
    std::uint64_t spilledLesions() const;
    // Why something was lost (a temporary file could not be written or
    // read back, with the system's words); empty while nothing failed. A
    // caller stops feeding rows once it is not.
    std::string failure() const;

    // The most bytes both labellers and the waiting lesions' share hold at
    // once for a picture `width` columns wide, besides the tallies of the
    // open leaves (a few dozen bytes each, as the labeller's own regions).
    // Given its `height`, a picture of few rows counts as ObjectLabeller's.
    static std::uint64_t heldBytesFor(int width, const LesionOptions& options,
                                      std::int64_t height = std::numeric_limits<std::int64_t>::max());

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace measure
