#pragma once

// The object labeller's core and what a per-object part provides.
//
// The core splits each row into runs, joins the runs of a region over the
// rows (union-find, the light regions beside the dark ones so that it knows
// which light region is a hole of which object), says when an object ends,
// and numbers, parks, spills and reports the finished objects in order. It
// keeps of each region only what it needs for that: its pixels (the size
// floor; the filled areas of holes), the rows it spans, its first pixel
// (its key and place in the order) and whether it touches the edge.
//
// Everything else an object accumulates is a part: a type with a Node (what
// an open region holds), a Done (what a finished object keeps while it
// waits for its turn) and these steps, called by the core with the region's
// label and node:
//
//   start(core, label, node, run)   a region begins with `run` of the current row
//   add(core, label, node, run)     a later run of the current row joins it
//   merge(core, keep, kept, gone, joined)  two regions are one; `joined` ends here
//   Done finish(core, label, node)  the region is an object and has ended
//   report(done, object, frame)     the Done into the reported object (static)
//   kFields, toFields(object, out), fromFields(in, object)
//                                   the Done as whole numbers while it waits
//                                   in the spill file (static)
//   bytes()                         what the part holds beyond its nodes
//   heldBytesFor(width)             the most of that a picture that wide needs
//                                   (or heldBytesFor(width, height), counting
//                                   what a picture of few rows can make)
//
// and, from PartBase with nothing to do unless the part needs them:
// beginPicture once, beginRow, afterDarkRuns and afterRow around each row, hole(node) when a
// hole inside the region ends, relabel(core, map) when the core compacts
// its labels, pictureDone() at the end. The parts' nodes live inside the
// core's region nodes and their Dones inside its parked slots, so a part
// costs one more field in a record the core already touches; the list of
// parts is a template argument, so the hot loop calls each part's steps
// inline and a part that a run does not ask for is not there at all.

#include "measure/object_labelling.h"
#include "measure/object_labelling_runs.h"
#include "measure/object_labelling_spill.h"
#include "measure/object_labelling_waiting.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace measure::labelling {

// The steps a part may leave out.
struct PartBase {
    template <class Core>
    void beginPicture(Core&)
    {
    }
    template <class Core>
    void beginRow(Core&)
    {
    }
    template <class Core>
    void afterDarkRuns(Core&)
    {
    }
    template <class Core>
    void afterRow(Core&)
    {
    }
    template <class Node>
    void hole(Node&)
    {
    }
    template <class Core>
    void relabel(Core&, const std::vector<std::uint32_t>&)
    {
    }
    void pictureDone() {}
    std::size_t bytes() const { return 0; }
    static std::uint64_t heldBytesFor(int) { return 0; }
};

// Labels of either kind live in union-find arrays (CoreNode, LightNode). A
// label's index grows with the reading order of the pixel that created it,
// and a merge keeps the smaller one, so a root's first pixel is the first
// pixel of its region. Rows are given in scan order (the feeding order);
// "row" below means the scan row unless it says otherwise.
template <class Part>
struct PartNodeSlot {
    typename Part::Node node;
};

template <class... Parts>
constexpr std::size_t kRawNodeBytes = sizeof(CoreNode) + (std::size_t{0} + ... + sizeof(typename Parts::Node));

// A region's node: the core's fields (touched by every run, first) and each
// part's node. Built without zeroing: newDark writes every core field and
// each part's start its own. Larger than two cache lines, it is aligned to
// one, so that a run touches as few as it can.
template <class... Parts>
struct alignas(kRawNodeBytes<Parts...> > 128 ? 64 : alignof(CoreNode)) DarkNode : CoreNode,
                                                                                   PartNodeSlot<Parts>... {
    DarkNode() {}
};

struct LightNode {
    std::uint32_t link;
    std::uint32_t enclosing; // the dark label above the first pixel, kNone in the first row
    std::uint64_t pixels;
    std::uint64_t inside;    // filled areas of the finished objects inside it
    std::int64_t lastRow;
    bool touchesEdge;
    bool finished;

    LightNode() {} // built field by field by newLight: nothing zeroed first
};

template <class Object, class... Parts>
class LabellerCore {
public:
    using Sink = std::function<void(const Object&)>;
    using Node = DarkNode<Parts...>;
    using Waiting = WaitingObjects<Object, Parts...>;

    LabellerCore(int width, std::int64_t height, const LabellingOptions& options, Sink kept, Sink dropped)
        : m_width(std::max(width, 0)), m_height(std::max<std::int64_t>(height, 0)), m_options(options),
          m_waiting(m_height, options, rowLabels(), std::move(kept), std::move(dropped))
    {
        for (RunRow* runs : {&m_prevDark, &m_prevLight, &m_curDark, &m_curLight})
            runs->grow(1); // room for the end of a row of no runs
        reserveNodes();
        forEachPart([this](auto& part) { part.beginPicture(*this); });
    }

    // ---- What the parts read. ----
    int width() const { return m_width; }
    std::int64_t height() const { return m_height; }
    std::int64_t row() const { return m_row; } // the scan row being labelled
    // The picture row of the scan row being labelled (bottom-up: counted from the end).
    std::int64_t pictureRow() const { return topDown() ? m_row : m_height - 1 - m_row; }
    // What a part may be configured by (a part's own settings are best
    // fields of the options, read in beginPicture).
    const LabellingOptions& options() const { return m_options; }
    Connectivity connectivity() const { return m_options.connectivity; }
    const std::uint8_t* rowFlags() const { return m_rowFlags; }
    // The row's flags as bits when the caller gave them (then the flags are 0 and 1 only), else null.
    const std::uint64_t* rowBits() const { return m_rowBits; }
    const std::uint32_t* rowArgb() const { return m_rowArgb; } // null when the row came without colours
    RunRow& previousDarkRuns() { return m_prevDark; }
    std::uint32_t root(std::uint32_t label) { return findRoot(m_dark, label); }
    bool isFinished(std::uint32_t label) const { return m_dark[label].finished; }
    std::int64_t firstRow(std::uint32_t label) const { return m_dark[label].top; }
    template <class Part>
    typename Part::Node& nodeOf(std::uint32_t label)
    {
        return static_cast<PartNodeSlot<Part>&>(m_dark[label]).node;
    }
    template <class Part>
    Part& part()
    {
        return std::get<Part>(m_parts);
    }

    // ---- What ObjectLabeller asks. ----
    void setEndedSink(Sink ended) { m_ended = std::move(ended); }
    void setMergedSink(ObjectLabeller::MergedSink merged) { m_merged = std::move(merged); }
    std::int64_t rowsFed() const { return m_row; }
    std::uint64_t keptObjects() const { return m_waiting.keptObjects(); }
    std::uint64_t keptPixels() const { return m_waiting.keptPixels(); }
    std::size_t peakStateBytes() const { return m_peakBytes; }
    std::uint64_t spilledObjects() const { return m_waiting.spilledObjects(); }
    const std::string& failure() const { return m_waiting.failure(); }

    // See ObjectLabeller::heldBytesFor.
    static std::uint64_t heldBytesFor(int width, const LabellingOptions& options, std::int64_t height)
    {
        const std::uint64_t w = std::uint64_t(std::max(width, 0));
        const std::uint64_t rowLabels = w / 2 + 2;
        // A compaction leaves the open regions, at most one a run of the last
        // row, so at most w; the next comes at eight times that (see compact()).
        const std::uint64_t compactAt =
            std::min<std::uint64_t>(std::max<std::uint64_t>(4096, 8 * (w + 2)), std::uint64_t(1) << 31);
        // A picture of few rows makes no more labels of a kind than its rows' runs.
        const std::uint64_t most = labelsAtMost(std::max<std::int64_t>(height, 1), rowLabels);
        const std::uint64_t nodes = std::min(compactAt + rowLabels, most);
        // The label arrays, their spares and the compaction's maps; four rows of runs.
        return 2 * nodes * (sizeof(Node) + sizeof(LightNode) + sizeof(std::uint32_t)) + 4 * (w + 140) * sizeof(Run)
               + Waiting::heldBytesFor(nodes, rowLabels, most, options)
               + (std::uint64_t{0} + ... + partHeldBytes<Parts>(width, height));
    }

    // A part's heldBytesFor, by the height too where the part counts rows.
    template <class Part>
    static std::uint64_t partHeldBytes(int width, std::int64_t height)
    {
        if constexpr (requires { Part::heldBytesFor(width, height); })
            return Part::heldBytesFor(width, height);
        else
            return Part::heldBytesFor(width);
    }

    // The most labels of a kind `height` rows make, `rowLabels` a row.
    static std::uint64_t labelsAtMost(std::int64_t height, std::uint64_t rowLabels)
    {
        const std::uint64_t rows = std::uint64_t(std::max<std::int64_t>(height, 0));
        return rows > std::numeric_limits<std::uint64_t>::max() / rowLabels ? std::numeric_limits<std::uint64_t>::max()
                                                                              : rows * rowLabels;
    }

    void addRow(const std::uint8_t* flags, const std::uint32_t* argb, const std::uint64_t* bits = nullptr)
    {
        if (m_finished || m_row >= m_height)
            return;
        m_rowArgb = argb;
        m_rowFlags = flags;
        m_rowBits = bits;
        splitRuns(flags, bits, m_width, m_curDark, m_curLight);
        // The previous row ends in a run beyond every column while labelling,
        // so the scans over it need no bounds.
        m_prevDark.closeWithSentinel();
        m_prevLight.closeWithSentinel();
        labelDarkRuns();
        labelLightRuns();
        finishAbandoned();
        forEachPart([this](auto& part) { part.afterRow(*this); });
        std::swap(m_prevDark, m_curDark);
        std::swap(m_prevLight, m_curLight);
        ++m_row;
        const bool compactNow = m_dark.size() + m_light.size() > m_compactAt;
        m_waiting.afterRow();
        if (compactNow)
            compact();
        notePeak();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        // Whatever reaches the last row fed touches the picture's edge.
        for (const Run& run : m_prevLight) {
            const std::uint32_t r = findRoot(m_light, run.label);
            m_light[r].touchesEdge = true;
        }
        forEachPart([](auto& part) { part.pictureDone(); });
        for (const Run& run : m_prevDark) {
            const std::uint32_t r = findRoot(m_dark, run.label);
            m_dark[r].touchesEdge = true;
            if (!m_dark[r].finished)
                finishDark(r);
        }
        for (const Run& run : m_prevLight) {
            const std::uint32_t r = findRoot(m_light, run.label);
            if (!m_light[r].finished)
                finishLight(r);
        }
        m_waiting.settleLastRow();
        notePeak();
        m_waiting.finish();
        m_dark.clear();
        m_light.clear();
    }

    std::uint64_t keyAt(std::int64_t x)
    {
        // finish() clears the labels once the last objects have ended (their
        // ended sink may still ask).
        if (m_dark.empty() || m_row == 0 || x < 0 || x >= m_width)
            return ObjectLabeller::kNoKey;
        // The last row's dark runs, in column order: the last one starting at or before x.
        const Run* runs = m_prevDark.begin();
        const Run* after = std::upper_bound(runs, static_cast<const Run*>(m_prevDark.end()), x,
                                            [](std::int64_t column, const Run& run) { return column < run.start; });
        if (after == runs || x >= after[-1].end)
            return ObjectLabeller::kNoKey;
        const CoreNode& n = m_dark[findRoot(m_dark, after[-1].label)];
        return keyOf(n.top, n.firstX);
    }

private:

    template <class F>
    void forEachPart(F f)
    {
        std::apply([&](auto&... part) { (f(part), ...); }, m_parts);
    }

    template <class Part>
    static typename Part::Node& slot(Node& n)
    {
        return static_cast<PartNodeSlot<Part>&>(n).node;
    }

    bool topDown() const { return m_options.order == RowOrder::TopDown; }
    bool edgeRow() const { return m_row == 0 || m_row == m_height - 1; }

    // The most labels of either kind one row makes: its runs of that kind.
    std::size_t rowLabels() const { return std::size_t(m_width) / 2 + 2; }

    // Room for the labels made until the next compaction, so that the
    // arrays never grow by doubling past what heldBytesFor counts.
    // The rows still to come make no more labels than their runs.
    void reserveNodes()
    {
        const std::uint64_t toCome = labelsAtMost(m_height - m_row, rowLabels());
        m_dark.reserve(std::size_t(std::min<std::uint64_t>(m_compactAt + rowLabels(), m_dark.size() + toCome)));
        m_light.reserve(std::size_t(std::min<std::uint64_t>(m_compactAt + rowLabels(), m_light.size() + toCome)));
    }

    // Overlap reach of a run into the row above: 1 with corners, 0 without.
    int darkReach() const { return m_options.connectivity == Connectivity::Eight ? 1 : 0; }
    int lightReach() const { return 1 - darkReach(); }

    // A region that starts with `run`. Built in place, field by field: a
    // node built aside and copied in is read back in wider pieces than it
    // was written, which the processor cannot forward from its pending
    // stores; nothing is zeroed first.
    std::uint32_t newDark(std::uint32_t enclosing, const Run& run, bool touchesEdge)
    {
        const auto label = std::uint32_t(m_dark.size());
        const std::size_t place = topDown() ? m_waiting.placeNew() : 0;
        Node& n = m_dark.emplace_back();
        n.link = label;
        n.enclosing = enclosing;
        n.place = place;
        n.pixels = std::uint64_t(run.end - run.start);
        n.holes = 0;
        n.top = m_row;
        n.lastRow = m_row;
        n.firstX = run.start;
        n.lastRowMinX = run.start;
        n.touchesEdge = touchesEdge;
        n.finished = false;
        forEachPart([&](auto& part) { part.start(*this, label, slot<std::remove_reference_t<decltype(part)>>(n), run); });
        return label;
    }

    std::uint32_t newLight(std::uint32_t enclosing, const Run& run, bool touchesEdge)
    {
        const auto label = std::uint32_t(m_light.size());
        // Field by field, as newDark's.
        LightNode& n = m_light.emplace_back();
        n.link = label;
        n.enclosing = enclosing;
        n.pixels = std::uint64_t(run.end - run.start);
        n.inside = 0;
        n.lastRow = m_row;
        n.touchesEdge = touchesEdge;
        n.finished = false;
        return label;
    }

    std::uint32_t uniteDark(std::uint32_t a, std::uint32_t b)
    {
        if (a == b)
            return a;
        if (b < a)
            std::swap(a, b);
        Node& keep = m_dark[a];
        Node& gone = m_dark[b];
        keep.pixels += gone.pixels;
        keep.holes += gone.holes;
        if (gone.lastRow > keep.lastRow) {
            keep.lastRow = gone.lastRow;
            keep.lastRowMinX = gone.lastRowMinX;
        } else if (gone.lastRow == keep.lastRow) {
            keep.lastRowMinX = std::min(keep.lastRowMinX, gone.lastRowMinX);
        }
        keep.touchesEdge = keep.touchesEdge || gone.touchesEdge;
        gone.link = a;
        forEachPart([&](auto& part) {
            using Part = std::remove_reference_t<decltype(part)>;
            part.merge(*this, a, slot<Part>(m_dark[a]), b, slot<Part>(m_dark[b]));
        });
        if (m_merged)
            m_merged(keyOf(m_dark[b].top, m_dark[b].firstX), keyOf(m_dark[a].top, m_dark[a].firstX));
        if (topDown())
            m_waiting.gone(m_dark[b].place);
        return a;
    }

    std::uint32_t uniteLight(std::uint32_t a, std::uint32_t b)
    {
        if (a == b)
            return a;
        if (b < a)
            std::swap(a, b);
        LightNode& keep = m_light[a];
        LightNode& gone = m_light[b];
        keep.pixels += gone.pixels;
        keep.inside += gone.inside;
        keep.lastRow = std::max(keep.lastRow, gone.lastRow);
        keep.touchesEdge = keep.touchesEdge || gone.touchesEdge;
        gone.link = a;
        return a;
    }

    // The runs of the same kind in the row above that `run` touches (reach
    // columns beyond its ends counting), united: the root kept, or kNone
    // when it touches none. `first` follows the runs along the row above.
    template <class N, class Unite>
    static std::uint32_t joinAbove(const Run& run, RunRow& above, std::size_t& first, int reach,
                                   std::vector<N>& nodes, Unite unite)
    {
        while (above[first].end + reach <= run.start)
            ++first;
        std::uint32_t label = kNone;
        // label stays a root: a union returns the root it keeps.
        for (std::size_t k = first; above[k].start < run.end + reach; ++k) {
            Run& joined = above[k];
            const std::uint32_t other = findRoot(nodes, joined.label);
            joined.label = other; // the next run joining it starts from the root
            joined.continued = 1;
            // Most runs that touch several above touch one region twice:
            // no call for those.
            label = label == kNone || label == other ? other : unite(label, other);
        }
        return label;
    }

    // The label of the other kind's run above the first pixel of `run`, kNone
    // in the first row. `at` follows the runs along the row above.
    std::uint32_t enclosingAbove(const Run& run, RunRow& otherAbove, std::size_t& at) const
    {
        if (m_row == 0)
            return kNone;
        while (otherAbove[at].end <= run.start)
            ++at;
        return otherAbove[at].start <= run.start ? otherAbove[at].label : kNone;
    }

    // The hot loop: each dark run of the row joined to the regions above it
    // and given to the parts (the region's root's node; a later join adds
    // it up).
    void labelDarkRuns()
    {
        forEachPart([this](auto& part) { part.beginRow(*this); });
        const int reach = darkReach();
        const bool edge = edgeRow();
        const auto unite = [this](std::uint32_t a, std::uint32_t b) { return uniteDark(a, b); };
        std::size_t j = 0;     // first previous dark run that may touch
        std::size_t above = 0; // previous light run under the current start
        for (Run& run : m_curDark) {
            const std::uint32_t label = joinAbove(run, m_prevDark, j, reach, m_dark, unite);
            const bool touches = edge || run.start == 0 || run.end == m_width;
            if (label == kNone) {
                run.label = newDark(enclosingAbove(run, m_prevLight, above), run, touches);
                continue;
            }
            Node& n = m_dark[label];
            n.pixels += std::uint64_t(run.end - run.start);
            if (n.lastRow < m_row) {
                n.lastRow = m_row;
                n.lastRowMinX = run.start;
            }
            n.touchesEdge = n.touchesEdge || touches;
            run.label = label;
            // Inline in the loop: a call a run and a part costs more than the step itself.
            forEachPart([&](auto& part) __attribute__((always_inline)) {
                part.add(*this, label, slot<std::remove_reference_t<decltype(part)>>(n), run);
            });
        }
        forEachPart([this](auto& part) { part.afterDarkRuns(*this); });
    }

    void labelLightRuns()
    {
        const int reach = lightReach();
        const bool edge = edgeRow();
        const auto unite = [this](std::uint32_t a, std::uint32_t b) { return uniteLight(a, b); };
        std::size_t j = 0;
        std::size_t above = 0;
        for (Run& run : m_curLight) {
            const std::uint32_t label = joinAbove(run, m_prevLight, j, reach, m_light, unite);
            const bool touches = edge || run.start == 0 || run.end == m_width;
            if (label == kNone) {
                run.label = newLight(enclosingAbove(run, m_prevDark, above), run, touches);
                continue;
            }
            LightNode& n = m_light[label];
            n.pixels += std::uint64_t(run.end - run.start);
            n.lastRow = m_row;
            n.touchesEdge = n.touchesEdge || touches;
            run.label = label;
        }
    }

    void finishDark(std::uint32_t label)
    {
        Node& n = m_dark[label];
        n.finished = true;
        if (n.enclosing != kNone) {
            const std::uint32_t around = findRoot(m_light, n.enclosing);
            if (!m_light[around].finished)
                m_light[around].inside += n.pixels + n.holes;
        }
        const typename Waiting::Dones done{std::get<Parts>(m_parts).finish(*this, label, slot<Parts>(n))...};
        if (m_ended || !topDown()) {
            const Object o = m_waiting.objectOf(n, done);
            if (m_ended)
                m_ended(o);
            if (!topDown()) {
                m_waiting.collect(o);
                return;
            }
        }
        m_waiting.park(n, done);
    }

    void finishLight(std::uint32_t label)
    {
        LightNode& n = m_light[label];
        n.finished = true;
        // A light region that never reached the edge is a hole of the
        // object above its first pixel.
        if (!n.touchesEdge && n.enclosing != kNone) {
            const std::uint32_t around = findRoot(m_dark, n.enclosing);
            if (!m_dark[around].finished) {
                m_dark[around].holes += n.pixels + n.inside;
                forEachPart([&](auto& part) { part.hole(slot<std::remove_reference_t<decltype(part)>>(m_dark[around])); });
            }
        }
    }

    // Regions of the previous row that the current row did not continue.
    void finishAbandoned()
    {
        // Holes first: an object inside a hole ends before the hole, and a hole
        // before the object around it, so one row never ends both of a pair.
        // A run the current row joined belongs to a region that goes on.
        forEachNotContinued(m_prevLight, [this](const Run& run) {
            const std::uint32_t r = findRoot(m_light, run.label);
            if (!m_light[r].finished && m_light[r].lastRow < m_row)
                finishLight(r);
        });
        forEachNotContinued(m_prevDark, [this](const Run& run) {
            const std::uint32_t r = findRoot(m_dark, run.label);
            if (!m_dark[r].finished && m_dark[r].lastRow < m_row)
                finishDark(r);
        });
    }

    // The runs of a row that no run of the next one joined, in order. On a
    // grainy picture whether a run was joined is a coin toss: the runs are
    // picked sixty-four at a time without a branch, then visited.
    template <class F>
    static void forEachNotContinued(RunRow& runs, F f)
    {
        std::uint8_t picked[64];
        for (const Run* chunk = runs.begin(); chunk < runs.end(); chunk += 64) {
            const auto size = std::size_t(std::min<std::ptrdiff_t>(64, runs.end() - chunk));
            std::size_t count = 0;
            for (std::size_t i = 0; i < size; ++i) {
                picked[count] = std::uint8_t(i);
                count += std::size_t(chunk[i].continued == 0);
            }
            for (std::size_t i = 0; i < count; ++i)
                f(chunk[picked[i]]);
        }
    }


    // Keeps only the open roots, renumbered in their order, so the arrays
    // follow the regions open now rather than every label ever made.
    void compact()
    {
        // Into the arrays of the compaction before, still warm in the cache.
        m_darkMap.assign(m_dark.size(), kNone);
        m_lightMap.assign(m_light.size(), kNone);
        std::vector<Node>& newDark = m_spareDark;
        std::vector<LightNode>& newLight = m_spareLight;
        newDark.clear();
        newLight.clear();
        for (std::uint32_t i = 0; i < m_dark.size(); ++i)
            if (m_dark[i].link == i && !m_dark[i].finished) {
                m_darkMap[i] = std::uint32_t(newDark.size());
                newDark.push_back(m_dark[i]);
            }
        forEachPart([this](auto& part) { part.relabel(*this, m_darkMap); });
        for (std::uint32_t i = 0; i < m_light.size(); ++i)
            if (m_light[i].link == i && !m_light[i].finished) {
                m_lightMap[i] = std::uint32_t(newLight.size());
                newLight.push_back(m_light[i]);
            }
        // An open region's enclosing label may have ended only when the open
        // region is not a hole (it reaches the edge); nothing is added there.
        for (std::uint32_t i = 0; i < newDark.size(); ++i) {
            Node& n = newDark[i];
            n.link = i;
            if (n.enclosing != kNone)
                n.enclosing = m_lightMap[findRoot(m_light, n.enclosing)];
        }
        for (std::uint32_t i = 0; i < newLight.size(); ++i) {
            LightNode& n = newLight[i];
            n.link = i;
            if (n.enclosing != kNone)
                n.enclosing = m_darkMap[findRoot(m_dark, n.enclosing)];
        }
        for (Run& run : m_prevDark)
            run.label = m_darkMap[findRoot(m_dark, run.label)];
        // The open labels in the reporting order are the open roots, in the
        // same order: the waiting objects drop the gone ones and tell the
        // roots their new places.
        m_waiting.renumber(newDark);
        for (Run& run : m_prevLight)
            run.label = m_lightMap[findRoot(m_light, run.label)];
        std::swap(m_dark, m_spareDark);
        std::swap(m_light, m_spareLight);
        // Labels are 32-bit: compact well before they run out, however wide the picture.
        m_compactAt = std::min<std::size_t>(std::max<std::size_t>(4096, 8 * (m_dark.size() + m_light.size())),
                                            std::size_t(1) << 31);
        reserveNodes();
        // Arrays far larger than the open regions need go back.
        if (m_spareDark.capacity() > 2 * m_compactAt || m_spareLight.capacity() > 2 * m_compactAt) {
            m_spareDark = {};
            m_spareLight = {};
            m_darkMap = {};
            m_lightMap = {};
        }
    }

    void notePeak()
    {
        std::size_t parts = 0;
        forEachPart([&](const auto& part) { parts += part.bytes(); });
        const std::size_t bytes = parts + (m_dark.capacity() + m_spareDark.capacity()) * sizeof(Node)
                                  + (m_light.capacity() + m_spareLight.capacity()) * sizeof(LightNode)
                                  + (m_darkMap.capacity() + m_lightMap.capacity()) * sizeof(std::uint32_t)
                                  + m_prevDark.bytes() + m_prevLight.bytes() + m_curDark.bytes() + m_curLight.bytes()
                                  + m_waiting.bytes();
        m_peakBytes = std::max(m_peakBytes, bytes);
    }

    int m_width = 0;
    std::int64_t m_height = 0;
    LabellingOptions m_options;
    Sink m_ended;
    ObjectLabeller::MergedSink m_merged;
    std::tuple<Parts...> m_parts;

    std::int64_t m_row = 0; // scan rows fed
    bool m_finished = false;
    std::size_t m_peakBytes = 0;
    const std::uint32_t* m_rowArgb = nullptr;
    const std::uint8_t* m_rowFlags = nullptr;
    const std::uint64_t* m_rowBits = nullptr;

    std::vector<Node> m_dark;
    std::vector<LightNode> m_light;
    // Kept from one compaction to the next.
    std::vector<Node> m_spareDark;
    std::vector<LightNode> m_spareLight;
    std::vector<std::uint32_t> m_darkMap, m_lightMap;
    std::size_t m_compactAt = 4096;

    RunRow m_prevDark, m_prevLight, m_curDark, m_curLight;
    Waiting m_waiting;
};

} // namespace measure::labelling
