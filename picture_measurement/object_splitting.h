#pragma once

#include "measure/dark_rule.h"
#include "measure/lesion_labelling.h"
#include "measure/object_labelling.h"
#include "measure/region.h"
#include "measure/spill_file.h"
#include "report/card_maker.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace picture_measurement {

// How touching objects are split (--split-touching): an object whose
// solidity (pixels / hull_area_px) is below `solidity` is a candidate,
// split by measure::splitTouching with seeds `depthPx` deep.
struct SplitSettings {
    static constexpr double kDefaultSolidity = 0.95;
    static constexpr double kDefaultDepthPx = 2.5;
    double solidity = kDefaultSolidity;
    double depthPx = kDefaultDepthPx;
};

// Splits a picture's touching objects once it is labelled. The objects
// reach it in number order; from the first candidate on it holds them
// (about 400 bytes each) instead of passing them on, since the parts of a
// split object take their places in the reading order among them. The
// candidates' pixels are read again from a second decoding of the picture
// (band()); each candidate's box is held while its rows come (about 40
// bytes a pixel with the split's own arrays), split, and each part is
// labelled as the only object of a picture the size of the box: its shape,
// colour and class counts come from the same labeller as every object's.
// Lesions: a part's lesion pixels are the pixels of the object's kept
// lesions (as the lesion labeller keeps them, at least the lesions' floor
// in the whole object) that lie in it, and its lesions those of them with
// a pixel in it (a lesion across the cut counts in both parts). So the
// parts' pixels, lesion pixels and class pixels add up to the object's
// exactly.
class ObjectSplitter {
public:
    // `area`: the labelled rectangle, in picture coordinates; `lesions`: the
    // lesion rule and floor, none without one; `classes` as
    // LabellingOptions::classes.
    ObjectSplitter(const SplitSettings& settings, measure::Connectivity connectivity, const measure::Region& area,
                   std::optional<measure::DarkTest> lesionTest, std::uint64_t minLesionPixels, bool secondMoments,
                   int classes);

    // Keeps each split object's cut for release()'s `drawn` (a report's card).
    void keepCuts() { m_keepCuts = true; }
    // Keeps each split object's parts, pixel by pixel (4 bytes a pixel of
    // its box, in a temporary file), for partsAt(): the exports.
    void keepPartMaps() { m_keepPartMaps = true; }
    // Keeps, for each kept lesion of a split object, its pieces in the
    // parts (lesionPieces()): the lesions file.
    void keepLesionPieces() { m_keepLesionPieces = true; }

    // Whether the object (kept, in picture coordinates) is one to split.
    bool isCandidate(const measure::LabelledObject& object) const;
    // Holds the object (a measure::ClassedObject when classes are counted)
    // until release(): every object from the first candidate on.
    void hold(const measure::LabelledObject& object, const measure::LeafLesions* lesions);
    bool isHolding() const { return !m_held.empty(); }
    bool hasCandidates() const { return !m_candidates.empty(); }

    // The most bytes the second reading holds at once (the boxes of
    // candidates whose rows overlap), the candidates over `available`
    // bytes (the largest first, until what remains fits) left whole and
    // flagged split-too-large; none: no limit.
    std::uint64_t plan(std::optional<std::uint64_t> available);
    static std::uint64_t bytesForBox(std::int64_t width, std::int64_t height);
    // After plan(): the first row the second reading needs (the top of
    // the highest box to split).
    std::int64_t firstRowNeeded() const;
    // Whether every box to split has had all its rows (band()).
    bool allRead() const;

    // A band of the second decoding, rows [firstRow, firstRow + count) of
    // the picture, its class numbers written as in the first: the dark
    // rule `test` finds the candidates' pixels again.
    void band(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride,
              const measure::DarkTest& test);

    // Every held object and part, in reading order, numbered on from the
    // first held object's number; LabelledObject::parent each one's number
    // before splitting. `logLine` gets each split object's line of the split
    // log after `fileFields`: parent,left,top,width,height,parts (the parts'
    // numbers joined by ';').
    // `drawn`, when given, gets each split object's box, parts' numbers and
    // cut (the pixel sides between two of its parts) for the report's card.
    // `parted`, when given, gets each split object's runs id
    // (LabelledObject::runsId), box, parts' numbers (part k the (k-1)th)
    // and index for partsAt().
    using Emit = std::function<void(const measure::LabelledObject&, const measure::LeafLesions*)>;
    using Draw = std::function<void(const report::SplitDrawing&)>;
    using Parted = std::function<void(std::uint64_t runsId, const measure::Region& box,
                                      const std::vector<std::uint64_t>& numbers, std::size_t split)>;
    void release(const Emit& out, const std::string& fileFields, std::string& log, const Draw& drawn = {},
                 const Parted& parted = {});

    // After release(), with keepPartMaps(): the parts (1.., 0 outside the
    // object) of `count` pixels of picture row `row` from column `left`,
    // inside split object `split`'s box. False when they cannot be read.
    bool partsAt(std::size_t split, std::int64_t row, std::int64_t left, std::int64_t count, std::uint32_t* parts);

    // After release(): where the object the labeller numbered `parent`
    // went. An object never held keeps its number (held false).
    struct Destination {
        bool held = false;
        std::uint64_t number = 0;  // its number now, when it stayed whole
        std::ptrdiff_t split = -1; // when it was split: its index
    };
    Destination destination(std::uint64_t parent) const;
    // After release(), with keepLesionPieces(): the pieces of the
    // `index`th (0 first, in reading order) kept lesion of split object
    // `split`, each a lesion as the lesion labeller gives it (in the
    // picture's coordinates, `lesion`'s number) with its part's number
    // as its leaf, in part order.
    std::vector<measure::LabelledLesion> lesionPieces(std::size_t split, std::uint64_t index,
                                                      const measure::LabelledObject& lesion) const;

    // Objects more than the labeller reported: the parts beyond one a split object.
    std::uint64_t extraObjects() const { return m_extra; }

    // Empty unless the parts' maps (keepPartMaps()) could not be kept in
    // their temporary file: then the objects split after the failure are
    // left whole, and the picture fails with this reason rather than give
    // other objects than a run with room would.
    const std::string& failure() const { return m_partMaps.failure(); }

private:
    struct Held {
        measure::ClassedObject object;
        bool hasLesions = false;
        measure::LeafLesions lesions;
        std::ptrdiff_t candidate = -1;
    };
    struct Candidate {
        std::size_t held = 0;
        measure::Region box;
        bool tooLarge = false;
        bool done = false;
        std::int64_t rowsSeen = 0;
        std::vector<std::uint8_t> dark;
        std::vector<std::uint8_t> lesion;
        std::vector<std::uint32_t> colours;
        std::vector<Held> parts;
        std::vector<report::SplitDrawing::Side> cut; // once split, in the picture's coordinates
        std::uint64_t partMapAt = 0; // where its parts' map is in m_partMaps
        // Its kept lesions' pieces in its parts, by lesion (reading order) then part.
        struct LesionPiece {
            std::uint32_t lesion = 0; // 1..
            std::uint32_t part = 0;   // 1..
            measure::LabelledObject piece;
        };
        std::vector<LesionPiece> lesionPieces;
        std::vector<std::uint64_t> partNumbers; // once released
    };
    void split(Candidate& candidate);

    SplitSettings m_settings;
    measure::Connectivity m_connectivity;
    measure::Region m_area;
    std::optional<measure::DarkTest> m_lesionTest;
    std::uint64_t m_minLesionPixels;
    bool m_secondMoments;
    int m_classes;
    std::vector<Held> m_held;
    std::vector<Candidate> m_candidates;
    std::uint64_t m_extra = 0;
    bool m_keepCuts = false;
    bool m_keepPartMaps = false;
    bool m_keepLesionPieces = false;
    measure::SpillFile m_partMaps;
    // After release(): each held object's number before and after (0 when split), its split's index.
    struct Moved {
        std::uint64_t parent;
        std::uint64_t number;
        std::ptrdiff_t split;
    };
    std::vector<Moved> m_moved;
};

} // namespace picture_measurement
