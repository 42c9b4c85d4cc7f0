/*
 * Splits labelled objects whose solidity falls below a threshold into touching parts, and puts the
 * parts into the stream of objects in reading order. hold() keeps every object from the first
 * candidate on and records each candidate's box. plan() then sizes the second reading, marking the
 * largest boxes too large until the overlapping boxes fit the budget. band() gathers each
 * remaining box's dark, lesion and colour pixels and calls split() once all its rows have come.
 * split() relabels each part, checks that the totals still match and keeps maps, lesion pieces and
 * cuts. release() numbers and emits everything, after which partsAt(), destination() and
 * lesionPieces() answer lookups.
 */
#include "object_splitting.h"

#include "measure/object_shape.h"
#include "measure/object_split.h"
#include "measure/reference_geometry.h"

#include <algorithm>
#include <limits>
#include <set>

namespace picture_measurement {

namespace {

// The pixels of `allowed` (w x h) connected to `start` with `connectivity`
// get `id` in `out` (where it is 0); returns how many.
std::uint64_t fill(const std::vector<std::uint8_t>& allowed, int w, int h, std::size_t start,
                   measure::Connectivity connectivity, std::vector<std::uint32_t>& out, std::uint32_t id,
                   std::vector<std::uint32_t>& stack, std::vector<std::uint32_t>* visited = nullptr)
{
    // floodSpans takes the start as column and row: with w = 5, start 12 is x 2, y 2. The test
    // also requires out[i] == 0, so pixels already given an id stop the flood, and each pixel is
    // filled and counted at most once.
    std::uint64_t count = 0;
    measure::floodSpans(
        w, h, int(start % std::size_t(w)), int(start / std::size_t(w)), connectivity == measure::Connectivity::Eight,
        [&](std::size_t i) { return allowed[i] && out[i] == 0; },
        [&](std::size_t begin, std::size_t end) {
            // Each span [begin, end) is one run of row-major indices, so filling and counting it
            // is a block operation.
            std::fill(out.begin() + std::ptrdiff_t(begin), out.begin() + std::ptrdiff_t(end), id);
            count += end - begin;
            if (visited)
                for (std::size_t i = begin; i < end; ++i)
                    visited->push_back(std::uint32_t(i));
        },
        stack);
    return count;
}

} // namespace

ObjectSplitter::ObjectSplitter(const SplitSettings& settings, measure::Connectivity connectivity,
                               const measure::Region& area, std::optional<measure::DarkTest> lesionTest,
                               std::uint64_t minLesionPixels, bool secondMoments, int classes)
    : m_settings(settings), m_connectivity(connectivity), m_area(area), m_lesionTest(lesionTest),
      m_minLesionPixels(minLesionPixels), m_secondMoments(secondMoments), m_classes(classes)
{
}

// Both tests must hold. With the default solidity of 0.95, an object of solidity 0.90 in a box of
// at least 3x3 is a candidate, while a strip two pixels wide never is, whatever its solidity.
bool ObjectSplitter::isCandidate(const measure::LabelledObject& object) const
{
    // An object of one or two rows or columns has nothing to split.
    return object.width > 2 && object.height > 2
           && measure::solidity(object.shape, object.pixels) < m_settings.solidity;
}

void ObjectSplitter::hold(const measure::LabelledObject& object, const measure::LeafLesions* lesions)
{
    Held held;
    // Copies only the LabelledObject base into the ClassedObject. The class counts are taken from
    // `object` only when classes are counted, which requires it to be a ClassedObject then.
    static_cast<measure::LabelledObject&>(held.object) = object;
    if (m_classes > 0)
        held.object.classPixels = static_cast<const measure::ClassedObject&>(object).classPixels;
    held.hasLesions = lesions != nullptr;
    if (lesions)
        held.lesions = *lesions;
    if (isCandidate(object)) {
        // The held object and its candidate point at each other by index. candidate.held is
        // m_held's size before the push below, so it is this object's future slot.
        held.candidate = std::ptrdiff_t(m_candidates.size());
        Candidate candidate;
        candidate.held = m_held.size();
        candidate.box = {object.left, object.top, object.width, object.height};
        m_candidates.push_back(std::move(candidate));
    }
    m_held.push_back(held);
}

// For example, a 100 x 50 box needs 5000 * 11 = 55000 bytes plus whatever splitBytesFor adds for
// the same box.
std::uint64_t ObjectSplitter::bytesForBox(std::int64_t width, std::int64_t height)
{
    // The dark and lesion flags, colours, the object's own mask, its lesions'
    // numbers, and the split.
    return std::uint64_t(width) * std::uint64_t(height) * 11 + measure::splitBytesFor(width, height);
}

std::uint64_t ObjectSplitter::plan(std::optional<std::uint64_t> available)
{
    // The boxes held at once: those whose rows overlap, each from its first row to its last.
    auto peak = [this] {
        // A sweep over rows. For boxes A (rows 0..10, 5000 bytes) and B (rows 5..20, 3000 bytes),
        // the sorted events are (0,+5000), (5,+3000), (10,-5000), (20,-3000), so the peak is 8000.
        std::vector<std::pair<std::int64_t, std::int64_t>> events; // row, +bytes at its top / -bytes past its bottom
        for (const Candidate& c : m_candidates)
            if (!c.tooLarge) {
                const auto bytes = std::int64_t(bytesForBox(c.box.width, c.box.height));
                events.push_back({c.box.top, bytes});
                events.push_back({c.box.bottom(), -bytes});
            }
        std::sort(events.begin(), events.end()); // a box ending on a row is gone before one starting there
        std::int64_t held = 0;
        std::int64_t most = 0;
        for (const auto& [row, bytes] : events) {
            held += bytes;
            most = std::max(most, held);
        }
        return std::uint64_t(most);
    };
    // The temporary files' buffers: the parts' maps', the held lesions'.
    const std::uint64_t buffer = (m_keepPartMaps ? measure::SpillFile::kBufferBytes : 0)
                                 + (m_keepLesionPieces ? measure::SpillFile::kBufferBytes : 0);
    std::uint64_t most = peak() + buffer;
    // Without a limit the loop never runs. Otherwise each pass flags the biggest remaining box and
    // sweeps again. If flagging every box still leaves the buffers over the limit, it stops and
    // returns that figure anyway.
    while (available && most > *available) {
        Candidate* largest = nullptr;
        for (Candidate& c : m_candidates)
            if (!c.tooLarge
                && (!largest || bytesForBox(c.box.width, c.box.height) > bytesForBox(largest->box.width, largest->box.height)))
                largest = &c;
        if (!largest)
            break;
        largest->tooLarge = true;
        most = peak() + buffer;
    }
    return most;
}

std::int64_t ObjectSplitter::firstRowNeeded() const
{
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (const Candidate& c : m_candidates)
        if (!c.tooLarge)
            first = std::min(first, c.box.top);
    // With no box to split, the reading starts at row 0.
    return first == std::numeric_limits<std::int64_t>::max() ? 0 : first;
}

bool ObjectSplitter::allRead() const
{
    // Candidates flagged too large count as read, and so does an empty candidate list.
    return std::all_of(m_candidates.begin(), m_candidates.end(),
                       [](const Candidate& c) { return c.tooLarge || c.done; });
}

void ObjectSplitter::band(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                          std::ptrdiff_t stride, const measure::DarkTest& test)
{
    for (Candidate& c : m_candidates) {
        // Skips boxes that are already finished or left whole, and boxes whose rows do not meet
        // [firstRow, firstRow + count).
        if (c.tooLarge || c.done || firstRow >= c.box.bottom() || firstRow + count <= c.box.top)
            continue;
        const std::size_t w = std::size_t(c.box.width);
        const std::size_t size = w * std::size_t(c.box.height);
        // The buffers are allocated when a box's first rows arrive and freed once it is split. So
        // only boxes whose rows overlap are resident at once, which is what plan() measured.
        if (c.dark.empty()) {
            c.dark.assign(size, 0);
            c.colours.assign(size, 0);
            if (m_lesionTest)
                c.lesion.assign(size, 0);
        }
        const std::int64_t top = std::max(firstRow, c.box.top);
        const std::int64_t bottom = std::min(firstRow + count, c.box.bottom());
        for (std::int64_t y = top; y < bottom; ++y) {
            // `pixels` holds whole picture rows `stride` words apart, so the box's row begins at
            // its left column. Only the band's rows inside the box are copied.
            const std::uint32_t* row = pixels + (y - firstRow) * stride + c.box.left;
            const std::size_t at = std::size_t(y - c.box.top) * w;
            measure::classifyDarkRow(row, int(w), test, c.dark.data() + at);
            if (m_lesionTest)
                measure::classifyDarkRow(row, int(w), *m_lesionTest, c.lesion.data() + at);
            std::copy(row, row + w, c.colours.data() + at);
        }
        c.rowsSeen += bottom - top;
        // The box is split as soon as the rows seen reach its height. Clearing the buffers
        // afterwards keeps done boxes from holding memory.
        if (c.rowsSeen == c.box.height) {
            split(c);
            c.done = true;
            c.dark = {};
            c.lesion = {};
            c.colours = {};
        }
    }
}

void ObjectSplitter::split(Candidate& c)
{
    const Held& whole = m_held[c.held];
    const int w = int(c.box.width);
    const int h = int(c.box.height);
    const std::size_t size = std::size_t(w) * std::size_t(h);
    // The object alone: the dark pixels joined to its first pixel inside its
    // box (an object lies inside its box, so all of it; no other one can join it).
    std::vector<std::uint32_t> own(size, 0);
    std::vector<std::uint32_t> stack;
    // The labeller's first pixel, as an index into the box.
    const std::size_t first =
        std::size_t(whole.object.firstY - c.box.top) * std::size_t(w) + std::size_t(whole.object.firstX - c.box.left);
    // If that pixel is not dark in the second reading, or the flood finds a different pixel count,
    // the candidate keeps no parts. It then stays whole in release().
    if (!c.dark[first]
        || fill(c.dark, w, h, first, m_connectivity, own, 1, stack) != whole.object.pixels)
        return; // not the pixels it was labelled with: left whole
    std::vector<std::uint8_t> mask(size);
    for (std::size_t i = 0; i < size; ++i)
        mask[i] = own[i] ? 1 : 0;
    std::vector<std::uint32_t> labels;
    // Parts are numbered 1..parts in `labels`, with 0 outside the object. A single part means
    // there is nothing to split.
    const std::uint32_t parts = measure::splitTouching(mask.data(), w, h, m_connectivity, m_settings.depthPx, labels);
    if (parts < 2)
        return;

    // The object's kept lesions, numbered 1.. (specks below the floor kSpeck).
    constexpr std::uint32_t kSpeck = std::numeric_limits<std::uint32_t>::max();
    // lesionOf numbers each kept lesion 1..lesions in scan order. A flood below the floor has its
    // pixels set to kSpeck, so they are not flooded again and its id goes to the next flood. With
    // a floor of 5, a first lesion of 3 pixels becomes kSpeck and the next of 8 pixels takes id 1.
    std::vector<std::uint32_t> lesionOf;
    std::uint32_t lesions = 0;
    if (m_lesionTest) {
        std::vector<std::uint8_t> lesionPixels(size);
        for (std::size_t i = 0; i < size; ++i)
            lesionPixels[i] = mask[i] && c.lesion[i] ? 1 : 0;
        lesionOf.assign(size, 0);
        std::vector<std::uint32_t> visited;
        for (std::size_t i = 0; i < size; ++i) {
            if (!lesionPixels[i] || lesionOf[i])
                continue;
            const std::uint32_t id = lesions + 1;
            visited.clear();
            if (fill(lesionPixels, w, h, i, m_connectivity, lesionOf, id, stack, &visited) >= m_minLesionPixels) {
                ++lesions;
            } else {
                for (const std::uint32_t j : visited)
                    lesionOf[j] = kSpeck;
            }
        }
    }

    // These options mirror the ones the picture's objects were labelled with, so a part's measures
    // are comparable with any whole object's.
    measure::LabellingOptions options;
    options.connectivity = m_connectivity;
    options.measureShape = true;
    options.secondMoments = m_secondMoments;
    options.classes = m_classes;
    std::vector<Held> found;
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(w));
    std::uint64_t pixels = 0;
    std::uint64_t lesionPixels = 0;
    // Each part is labelled on its own in a w x h picture where only its pixels are set. The box's
    // colours feed the colour and class counts.
    for (std::uint32_t k = 1; k <= parts; ++k) {
        std::vector<Held> objects;
        measure::ObjectLabeller labeller(w, h, options, [&](const measure::LabelledObject& o) {
            Held part;
            static_cast<measure::LabelledObject&>(part.object) = o;
            if (m_classes > 0)
                part.object.classPixels = static_cast<const measure::ClassedObject&>(o).classPixels;
            objects.push_back(part);
        });
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* row = labels.data() + std::size_t(y) * std::size_t(w);
            for (int x = 0; x < w; ++x)
                flags[std::size_t(x)] = row[x] == k ? 1 : 0;
            labeller.addRow(flags.data(), c.colours.data() + std::size_t(y) * std::size_t(w));
        }
        labeller.finish();
        // More than one object means the part is not connected. The whole candidate is then
        // dropped, with no parts kept.
        if (objects.size() != 1 || !labeller.failure().empty())
            return; // a part in pieces (a hole across it): left whole
        Held& part = objects.front();
        measure::LabelledObject& o = part.object;
        // Shifts coordinates from the box to the picture. Sums of coordinates grow by the offset
        // times the pixel count: a 10-pixel part with sumX 35 in a box at left 100 gets sumX 35 +
        // 1000 = 1035.
        o.left += c.box.left;
        o.top += c.box.top;
        o.firstX += c.box.left;
        o.firstY += c.box.top;
        measure::moveSecondMoments(o, c.box.left, c.box.top);
        o.sumX += std::uint64_t(c.box.left) * o.pixels;
        o.sumY += std::uint64_t(c.box.top) * o.pixels;
        o.touchesEdge = o.left == m_area.left || o.top == m_area.top || o.left + o.width == m_area.right()
                        || o.top + o.height == m_area.bottom();
        // A part keeps its object's labeller number as parent. Its own number is given in
        // release().
        o.parent = whole.object.parent;
        o.number = 0;
        o.runsId = 0; // its pixels are its object's runs, cut by the parts' map
        part.hasLesions = whole.hasLesions;
        if (m_lesionTest) {
            // A kept lesion reaching several parts adds its id to each part's set, so the parts'
            // lesion counts may add up to more than the object's.
            std::set<std::uint32_t> ids;
            for (std::size_t i = 0; i < size; ++i)
                if (labels[i] == k && lesionOf[i] && lesionOf[i] != kSpeck) {
                    ++part.lesions.lesionPixels;
                    ids.insert(lesionOf[i]);
                }
            part.lesions.lesions = ids.size();
        }
        pixels += o.pixels;
        lesionPixels += part.lesions.lesionPixels;
        found.push_back(part);
    }
    // The parts' pixels must add up to the object's. When it has lesions, its lesion pixels and
    // kept-lesion count must also match. Otherwise the object stays whole.
    if (pixels != whole.object.pixels
        || (whole.hasLesions && (lesionPixels != whole.lesions.lesionPixels || lesions != whole.lesions.lesions)))
        return;
    if (m_keepPartMaps) {
        // The map starts at the spill file's current size. It holds w * h part numbers, row by
        // row, which partsAt() reads back.
        c.partMapAt = m_partMaps.size();
        if (!m_partMaps.append(labels.data(), labels.size() * sizeof(std::uint32_t)))
            return; // failure() says why; the picture fails
    }
    // Parts are stored only after every check has passed. A non-empty `parts` is what marks a
    // candidate as split for release(), partsAt() and lesionPieces().
    c.parts = std::move(found);
    // Each kept lesion's pieces in the parts (a lesion across a cut has one in each part it reaches).
    if (m_keepLesionPieces && m_lesionTest && lesions > 0) {
        // One slot per lesion and part pair, holding an index into lesionPieces or -1. With 3
        // lesions and 2 parts there are 6 slots, and lesion 2 in part 1 uses slot (2-1)*2 + 0 = 2.
        std::vector<std::ptrdiff_t> at(std::size_t(lesions) * parts, -1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                const std::uint32_t lesion = lesionOf[i];
                if (lesion == 0 || lesion == kSpeck || labels[i] == 0)
                    continue;
                std::ptrdiff_t& slot = at[std::size_t(lesion - 1) * parts + (labels[i] - 1)];
                const std::int64_t px = c.box.left + x;
                const std::int64_t py = c.box.top + y;
                // The scan runs row by row, left to right. So a piece's first pixel gives its top
                // and first point, and only left needs a minimum.
                if (slot < 0) {
                    slot = std::ptrdiff_t(c.lesionPieces.size());
                    Candidate::LesionPiece piece;
                    piece.lesion = lesion;
                    piece.part = labels[i];
                    piece.piece.left = px;
                    piece.piece.top = py;
                    piece.piece.firstX = px;
                    piece.piece.firstY = py;
                    piece.piece.hasSecondMoments = m_secondMoments;
                    c.lesionPieces.push_back(piece);
                }
                measure::LabelledObject& o = c.lesionPieces[std::size_t(slot)].piece;
                // width and height hold the right and bottom columns until the end.
                if (o.pixels == 0) {
                    o.width = px;
                    o.height = py;
                }
                o.left = std::min(o.left, px);
                o.width = std::max(o.width, px);
                o.height = std::max(o.height, py);
                ++o.pixels;
                o.sumX += std::uint64_t(px);
                o.sumY += std::uint64_t(py);
                if (m_secondMoments) {
                    o.sumXX += double(px) * double(px);
                    o.sumXY += double(px) * double(py);
                    o.sumYY += double(py) * double(py);
                }
            }
        for (Candidate::LesionPiece& piece : c.lesionPieces) {
            measure::LabelledObject& o = piece.piece;
            // Turns the last column and row into sizes: left 10 with a last column of 14 gives a
            // width of 5.
            o.width = o.width - o.left + 1;
            o.height = o.height - o.top + 1;
            o.touchesEdge = o.left == m_area.left || o.top == m_area.top || o.left + o.width == m_area.right()
                            || o.top + o.height == m_area.bottom();
        }
        // Sorts by lesion id, which is the scan order of each lesion's first pixel, then by part.
        // lesionPieces() relies on this order.
        std::sort(c.lesionPieces.begin(), c.lesionPieces.end(), [](const auto& a, const auto& b) {
            return a.lesion != b.lesion ? a.lesion < b.lesion : a.part < b.part;
        });
    }
    // Where two parts meet: the pixel sides between them (held for the report's card, fewer than the box's pixels).
    for (int y = 0; m_keepCuts && y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (labels[i] == 0)
                continue;
            if (x > 0 && labels[i - 1] != 0 && labels[i - 1] != labels[i])
                c.cut.push_back({c.box.left + x, c.box.top + y, true});
            if (y > 0 && labels[i - std::size_t(w)] != 0 && labels[i - std::size_t(w)] != labels[i])
                c.cut.push_back({c.box.left + x, c.box.top + y, false});
        }
    // A split into 3 parts adds 2 objects.
    m_extra += c.parts.size() - 1;
}

void ObjectSplitter::release(const Emit& out, const std::string& fileFields, std::string& log, const Draw& drawn,
                             const Parted& parted)
{
    if (m_held.empty())
        return;
    struct Entry {
        const Held* held;
        std::ptrdiff_t candidate; // of a part, -1 otherwise
    };
    std::vector<Entry> entries;
    // A split object's parts take its place, tagged with its candidate index. Every other held
    // object appears once, as itself.
    for (const Held& held : m_held) {
        const Candidate* c = held.candidate >= 0 ? &m_candidates[std::size_t(held.candidate)] : nullptr;
        if (c && !c->parts.empty()) {
            for (const Held& part : c->parts)
                entries.push_back({&part, held.candidate});
        } else {
            entries.push_back({&held, -1});
        }
    }
    // Reading order is by first row, then first column. The stable sort keeps the insertion order
    // of ties.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const measure::LabelledObject& l = a.held->object;
        const measure::LabelledObject& r = b.held->object;
        return l.firstY != r.firstY ? l.firstY < r.firstY : l.firstX < r.firstX;
    });
    // Numbering continues from the first held object's number, so objects emitted before holding
    // began keep theirs.
    std::uint64_t number = m_held.front().object.number;
    std::vector<std::vector<std::uint64_t>> partNumbers(m_candidates.size());
    for (const Entry& entry : entries) {
        measure::ClassedObject object = entry.held->object;
        object.number = number++;
        // Only a candidate left whole carries the too-large flag. Parts never carry it.
        if (entry.candidate < 0 && entry.held->candidate >= 0)
            object.splitTooLarge = m_candidates[std::size_t(entry.held->candidate)].tooLarge;
        // Parts gather their new numbers per split. Each whole object records its old and new
        // number.
        if (entry.candidate >= 0)
            partNumbers[std::size_t(entry.candidate)].push_back(object.number);
        else
            m_moved.push_back({object.parent, object.number, -1});
        out(object, entry.held->hasLesions ? &entry.held->lesions : nullptr);
    }
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        Candidate& c = m_candidates[i];
        if (c.parts.empty())
            continue;
        c.partNumbers = partNumbers[i];
        // A split object maps to number 0 plus its split index, which destination() reports as
        // `split`.
        m_moved.push_back({m_held[c.held].object.parent, 0, std::ptrdiff_t(i)});
        if (parted)
            parted(m_held[c.held].object.runsId, c.box, c.partNumbers, i);
    }
    // Sorted by parent so destination() can binary-search it.
    std::sort(m_moved.begin(), m_moved.end(), [](const Moved& a, const Moved& b) { return a.parent < b.parent; });
    for (std::size_t i = 0; i < m_candidates.size(); ++i) {
        const Candidate& c = m_candidates[i];
        if (c.parts.empty())
            continue;
        log += fileFields;
        // For example, parent 7 with box 10, 20, 30, 40 and parts 8 and 9 appends
        // ",7,10,20,30,40,8;9" after fileFields, ending with CRLF.
        log += "," + std::to_string(m_held[c.held].object.parent) + "," + std::to_string(c.box.left) + ","
               + std::to_string(c.box.top) + "," + std::to_string(c.box.width) + "," + std::to_string(c.box.height)
               + ",";
        for (std::size_t k = 0; k < partNumbers[i].size(); ++k)
            log += (k ? ";" : "") + std::to_string(partNumbers[i][k]);
        log += "\r\n";
        if (drawn) {
            report::SplitDrawing drawing;
            drawing.parent = m_held[c.held].object.parent;
            drawing.left = c.box.left;
            drawing.top = c.box.top;
            drawing.width = c.box.width;
            drawing.height = c.box.height;
            drawing.parts = partNumbers[i];
            drawing.cut = c.cut;
            drawn(drawing);
        }
    }
    // Once only.
    m_held.clear();
}

bool ObjectSplitter::partsAt(std::size_t split, std::int64_t row, std::int64_t left, std::int64_t count,
                             std::uint32_t* parts)
{
    // Rejects an unknown split, a negative count, an object that was not split, and any span that
    // leaves the box's rows or columns.
    if (split >= m_candidates.size() || count < 0)
        return false;
    const Candidate& c = m_candidates[split];
    if (c.parts.empty() || row < c.box.top || row >= c.box.bottom() || left < c.box.left
        || left + count > c.box.right())
        return false;
    // Byte offset into the spill file. With partMapAt 0 and a box at left 100, top 50, width 30,
    // row 52 from column 105 gives (2*30 + 5) * 4 = 260.
    const std::uint64_t at =
        c.partMapAt
        + (std::uint64_t(row - c.box.top) * std::uint64_t(c.box.width) + std::uint64_t(left - c.box.left))
              * sizeof(std::uint32_t);
    // An empty span succeeds without reading.
    return count == 0 || m_partMaps.read(at, parts, std::size_t(count) * sizeof(std::uint32_t));
}

ObjectSplitter::Destination ObjectSplitter::destination(std::uint64_t parent) const
{
    // lower_bound finds the first entry whose parent is not below `parent`. No entry with that
    // exact parent means the object was never held, so it keeps its number.
    const auto it = std::lower_bound(m_moved.begin(), m_moved.end(), parent,
                                     [](const Moved& moved, std::uint64_t p) { return moved.parent < p; });
    if (it == m_moved.end() || it->parent != parent)
        return {false, parent, -1};
    return {true, it->number, it->split};
}

std::vector<measure::LabelledLesion> ObjectSplitter::lesionPieces(std::size_t split, std::uint64_t index,
                                                                  const measure::LabelledObject& lesion) const
{
    std::vector<measure::LabelledLesion> pieces;
    if (split >= m_candidates.size())
        return pieces;
    const Candidate& c = m_candidates[split];
    for (const Candidate::LesionPiece& piece : c.lesionPieces) {
        // `index` counts from 0 while piece lesions count from 1, so index 0 matches lesion 1. A
        // part number outside partNumbers is skipped.
        if (piece.lesion != index + 1 || piece.part == 0 || piece.part > c.partNumbers.size())
            continue;
        // The piece's geometry comes from split(), while its number and key come from the lesion
        // passed in. Its leaf is its part's new number.
        measure::LabelledObject o = piece.piece;
        o.number = lesion.number;
        o.key = lesion.key;
        pieces.push_back({o, c.partNumbers[piece.part - 1]});
    }
    return pieces;
}

} // namespace picture_measurement
