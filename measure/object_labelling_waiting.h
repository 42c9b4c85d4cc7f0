#pragma once

// The object labeller's finished objects on their way out: the size floor
// and the numbering, the reporting order, and the objects that wait for
// their turn, in memory up to a share and beyond it in the spill file. The
// same for every list of parts: a part's Done waits in the slot beside the
// core's fields and goes to the file as the part's whole numbers.
// Internal to measure/.

#include "measure/object_labelling.h"
#include "measure/object_labelling_runs.h"
#include "measure/object_labelling_spill.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace measure::labelling {

// What a part's report needs to turn scan rows into picture rows.
struct ReportFrame {
    bool bottomUp = false;
    std::int64_t lastRow = 0; // the picture's last row, height - 1
};

// What the core knows of a finished region, as the waiting objects take it.
struct CoreNode {
    std::uint32_t link;       // union-find parent; itself for a root
    std::uint32_t enclosing;  // the light label above the first pixel, kNone in the first row
    std::size_t place;        // top-down: its place in the reporting order
    std::uint64_t pixels;
    std::uint64_t holes;      // filled areas of the finished holes it encloses
    std::int64_t top;         // first scan row
    std::int64_t lastRow;     // last scan row with a pixel
    std::int32_t firstX;      // column of the first pixel in scan order
    std::int32_t lastRowMinX; // leftmost column in lastRow
    bool touchesEdge;
    bool finished;
};

// A finished object waiting top-down, where the first pixel's row is the
// top row: the core's fields and each part's Done.
struct CoreParked {
    std::uint64_t pixels;
    std::uint64_t holePixels;
    std::int64_t top, height;
    std::int32_t firstX;
    bool touchesEdge;
};

template <class Part>
struct PartDoneSlot {
    typename Part::Done done;
};

template <class... Parts>
struct Parked : CoreParked, PartDoneSlot<Parts>... {
    Parked() {}
};

template <class Object, class... Parts>
class WaitingObjects {
public:
    using Sink = std::function<void(const Object&)>;
    using Codec = ObjectCodec<Object, Parts...>;
    using Dones = std::tuple<typename Parts::Done...>;

    static constexpr std::uint32_t kOpenPlace = kNone;
    static constexpr std::uint32_t kGonePlace = kNone - 1;

    WaitingObjects(std::int64_t height, const LabellingOptions& options, std::size_t rowLabels, Sink kept,
                   Sink dropped)
        : m_options(options), m_frame{options.order == RowOrder::BottomUp, height - 1}, m_kept(std::move(kept)),
          m_dropped(std::move(dropped))
    {
        if (topDown()) {
            // The objects that may wait in memory, in one block from the start
            // (its pages taken as they fill): growing it by doubling would hold
            // the old block and a new one twice the size while the objects move.
            // A picture of few rows makes no more objects than its rows' runs.
            const std::uint64_t rows = std::uint64_t(std::max<std::int64_t>(height, 0));
            const std::uint64_t most = rows > (std::uint64_t(1) << 40) ? rows : rows * rowLabels;
            m_parked.reserve(std::size_t(
                std::min<std::uint64_t>(std::min<std::size_t>(options.waitingInMemory, 32768) + rowLabels, most)));
        }
    }

    bool topDown() const { return !m_frame.bottomUp; }
    const ReportFrame& frame() const { return m_frame; }
    std::uint64_t keptObjects() const { return m_keptObjects; }
    std::uint64_t keptPixels() const { return m_keptPixels; }
    std::uint64_t spilledObjects() const { return m_spilledObjects; }
    const std::string& failure() const { return m_failure; }

    // Top-down: a new region's place in the reporting order, open.
    std::size_t placeNew()
    {
        m_order.push_back(kOpenPlace);
        m_orderSeq.push_back(m_madeDark++);
        return m_order.size() - 1;
    }
    // Top-down: the region at `place` went into an earlier one.
    void gone(std::size_t place) { m_order[place] = kGonePlace; }

    // A finished region's object as reported (its number aside): the core's
    // fields and the parts' reports.
    Object objectOf(const CoreNode& n, const Dones& done) const
    {
        Object o;
        o.pixels = n.pixels;
        o.height = n.lastRow - n.top + 1;
        o.touchesEdge = n.touchesEdge;
        o.holePixels = n.holes;
        o.key = keyOf(n.top, n.firstX);
        o.lastFedX = n.lastRowMinX;
        if (topDown()) {
            o.top = n.top;
            o.firstX = n.firstX;
            o.firstY = n.top;
        } else {
            // Scan row r is picture row height - 1 - r.
            o.top = m_frame.lastRow - n.lastRow;
            o.firstX = n.lastRowMinX;
            o.firstY = m_frame.lastRow - n.lastRow;
        }
        std::apply([&](const auto&... d) { (Parts::report(d, o, m_frame), ...); }, done);
        return o;
    }

    // Top-down: the finished region's fields and Dones, straight into a slot.
    void park(const CoreNode& n, const Dones& done)
    {
        std::uint32_t slot;
        if (!m_freeParked.empty()) {
            slot = m_freeParked.back();
            m_freeParked.pop_back();
        } else {
            slot = std::uint32_t(m_parked.size());
            m_parked.emplace_back();
        }
        // Field by field: nothing zeroed first.
        Parked<Parts...>& p = m_parked[slot];
        p.pixels = n.pixels;
        p.holePixels = n.holes;
        p.top = n.top;
        p.height = n.lastRow - n.top + 1;
        p.firstX = n.firstX;
        p.touchesEdge = n.touchesEdge;
        ((static_cast<PartDoneSlot<Parts>&>(p).done = std::get<typename Parts::Done>(done)), ...);
        m_order[n.place] = slot;
    }

    // Bottom-up: a finished object, kept until finish().
    void collect(const Object& o) { m_collected.push_back(o); }

    // After a row: the objects no open one precedes reported; then, when
    // more than the share wait, they go to the file.
    void afterRow()
    {
        emitReady();
        if (!topDown())
            settleRowGroup(true);
        else if (!m_spillFailed && m_parked.size() - m_freeParked.size() > m_options.waitingInMemory)
            spillParked(); // the places it leaves go with the next compaction
    }

    // After the last row's objects ended: everything reported.
    void finish()
    {
        if (topDown()) {
            emitReady();
        } else {
            emitCollected();
        }
    }

    // Bottom-up, before finish(): the last row's objects into place.
    void settleLastRow()
    {
        if (!topDown())
            settleRowGroup(false);
    }

    // Top-down, in a compaction: the open regions' new places, given the
    // open roots in their order (the open entries of the reporting order,
    // in the same order); gone entries dropped.
    template <class Node>
    void renumber(std::vector<Node>& openRoots)
    {
        if (!topDown())
            return;
        std::size_t kept = 0;
        std::size_t open = 0;
        for (std::size_t i = m_orderFront; i < m_order.size(); ++i) {
            const std::uint32_t entry = m_order[i];
            if (entry == kGonePlace)
                continue;
            if (entry == kOpenPlace)
                openRoots[open++].place = kept;
            m_orderSeq[kept] = m_orderSeq[i];
            m_order[kept++] = entry;
        }
        assert(open == openRoots.size());
        m_order.resize(kept);
        m_orderSeq.resize(kept);
        m_orderFront = 0;
    }

    std::size_t bytes() const
    {
        std::size_t readBack = m_runs.capacity() * sizeof(SpillRun) + m_runs.size() * sizeof(RunHead)
                               + m_encodedRoom + m_blocks.capacity() * 16;
        for (const SpillRun& run : m_runs)
            readBack += run.bytes.capacity();
        return topDown() ? (m_order.capacity() + m_freeParked.capacity()) * sizeof(std::uint32_t)
                               + m_orderSeq.capacity() * sizeof(std::uint64_t)
                               + m_parked.capacity() * sizeof(Parked<Parts...>) + readBack
                         : m_collected.capacity() * sizeof(Object);
    }

    // The most bytes bytes() reaches, given the most labels made between two
    // compactions (`nodes`), the most a row makes and the most the picture makes.
    static std::uint64_t heldBytesFor(std::uint64_t nodes, std::uint64_t rowLabels, std::uint64_t pictureLabels,
                                      const LabellingOptions& options)
    {
        // Finished objects in memory after a row: the share, and what one row ends.
        const std::uint64_t share = std::min(std::uint64_t(options.waitingInMemory) + rowLabels, pictureLabels);
        if (options.order == RowOrder::TopDown)
            return 2 * (nodes + share) * (sizeof(std::uint32_t) + sizeof(std::uint64_t))
                   + 2 * share * (sizeof(Parked<Parts...>) + sizeof(std::uint32_t) + Codec::kMaxBytes)
                   + 4 * kReadBackBytes;
        return 2 * share * (sizeof(Object) + Codec::kMaxBytes);
    }

private:
    void emit(Object& object)
    {
        if (object.pixels >= m_options.minPixels) {
            object.number = ++m_keptObjects;
            m_keptPixels += object.pixels;
            if (m_kept)
                m_kept(object);
        } else {
            object.number = 0;
            if (m_dropped)
                m_dropped(object);
        }
    }

    Object unpark(std::uint32_t slot)
    {
        m_freeParked.push_back(slot);
        return parkedObject(slot);
    }

    Object parkedObject(std::uint32_t slot) const
    {
        const Parked<Parts...>& p = m_parked[slot];
        Object o;
        o.pixels = p.pixels;
        o.top = p.top;
        o.height = p.height;
        o.holePixels = p.holePixels;
        o.firstX = p.firstX;
        o.firstY = p.top;
        o.key = topDownKey(p.top, p.firstX);
        o.touchesEdge = p.touchesEdge;
        (Parts::report(static_cast<const PartDoneSlot<Parts>&>(p).done, o, m_frame), ...);
        return o;
    }

    // Reports the finished objects that no open object precedes.
    void emitReady()
    {
        if (!topDown())
            return;
        if (!m_runHeads.empty()) {
            emitReadyWithSpill();
            return;
        }
        while (m_orderFront < m_order.size() && m_order[m_orderFront] != kOpenPlace) {
            // The slots lie scattered: fetch a few ahead while reporting.
            constexpr std::size_t kAhead = 8;
            if (m_orderFront + kAhead < m_order.size() && m_order[m_orderFront + kAhead] < kGonePlace)
                __builtin_prefetch(&m_parked[m_order[m_orderFront + kAhead]]);
            if (m_order[m_orderFront] != kGonePlace) {
                Object object = unpark(m_order[m_orderFront]);
                emit(object);
            }
            ++m_orderFront;
        }
        if (m_orderFront == m_order.size()) {
            m_order.clear();
            m_orderSeq.clear();
            m_orderFront = 0;
        }
    }

    // The same, merging the objects in memory with the runs in the file:
    // whichever comes first in the reporting order, until an open object.
    void emitReadyWithSpill()
    {
        for (;;) {
            while (m_orderFront < m_order.size() && m_order[m_orderFront] == kGonePlace)
                ++m_orderFront;
            const std::uint64_t memorySeq =
                m_orderFront < m_order.size() ? m_orderSeq[m_orderFront] : std::numeric_limits<std::uint64_t>::max();
            if (!m_runHeads.empty() && m_runHeads.top().first < memorySeq) {
                if (!emitFromRun())
                    return;
                continue;
            }
            if (m_orderFront < m_order.size() && m_order[m_orderFront] != kOpenPlace) {
                Object object = unpark(m_order[m_orderFront]);
                emit(object);
                ++m_orderFront;
                continue;
            }
            break;
        }
        if (m_orderFront == m_order.size()) {
            m_order.clear();
            m_orderSeq.clear();
            m_orderFront = 0;
        }
    }

    // Top-down, the file holds runs of objects in the reporting order,
    // merged as they are reported.
    struct SpillRun {
        std::uint64_t next; // in the file: the bytes not yet read
        std::uint64_t end;
        Codec writer; // after its last object, to join more to it
        std::uint64_t lastSeq;
        bool live = true; // objects of it not reported yet
        Codec reader;
        std::vector<std::uint8_t> bytes; // read, from `at` on not yet decoded
        std::size_t at = 0;
        Object head; // decoded, the next to report
    };
    using RunHead = std::pair<std::uint64_t, std::size_t>; // the next record's seq, its run

    // Decodes the run's next object into its head, reading the file an
    // equal share of kReadBackBytes among the runs still read at a time.
    // False at the run's end, or when the file cannot be read (failure says).
    bool decodeNext(SpillRun& run)
    {
        for (;;) {
            std::uint64_t seq = 0;
            const std::uint8_t* data = run.bytes.data();
            if (const std::uint8_t* after = run.reader.decode(data + run.at, data + run.bytes.size(), seq, run.head)) {
                run.at = std::size_t(after - data);
                m_runHeads.emplace(seq, std::size_t(&run - m_runs.data()));
                return true;
            }
            if (run.next == run.end)
                return false;
            const std::size_t share = std::max<std::size_t>(4 * Codec::kMaxBytes, kReadBackBytes / m_liveRuns);
            const auto count = std::size_t(std::min<std::uint64_t>(share, run.end - run.next));
            std::vector<std::uint8_t> bytes(run.bytes.size() - run.at + count);
            std::copy(run.bytes.begin() + std::ptrdiff_t(run.at), run.bytes.end(), bytes.begin());
            if (!m_spill.read(run.next, bytes.data() + (run.bytes.size() - run.at), count)) {
                m_failure = "cannot read back the objects kept in a temporary file: " + m_spill.failure();
                return false;
            }
            run.next += count;
            run.bytes.swap(bytes);
            run.at = 0;
        }
    }

    // Reports the first object of the runs; false when the file failed.
    bool emitFromRun()
    {
        const std::size_t r = m_runHeads.top().second;
        m_runHeads.pop();
        SpillRun& run = m_runs[r];
        Object object = run.head;
        emit(object);
        if (!decodeNext(run)) {
            if (!m_failure.empty()) {
                clearSpill();
                return false;
            }
            run.bytes = {};
            run.live = false;
            if (--m_liveRuns == 0)
                clearSpill();
        }
        return true;
    }

    void clearSpill()
    {
        m_runs.clear();
        m_runHeads = {};
        m_liveRuns = 0;
        m_spill.close();
    }

    // Room for objects encoded before they go to the file, not zeroed.
    std::uint8_t* encodedFor(std::size_t objects)
    {
        const std::size_t room = objects * Codec::kMaxBytes;
        if (room > m_encodedRoom) {
            m_encoded.reset(new std::uint8_t[room]);
            m_encodedRoom = room;
        }
        return m_encoded.get();
    }

    // Top-down: the objects waiting in memory go to the file as one run in
    // the reporting order (joined to the run before when they all come
    // after it, as when one open object holds back everything after it).
    // When the file cannot be written they stay where they are and the
    // failure stops the picture (the caller checks failure() after a band).
    void spillParked()
    {
        std::size_t first = m_orderFront;
        while (first < m_order.size() && m_order[first] >= kGonePlace)
            ++first;
        if (first == m_order.size())
            return;
        const bool joined = !m_runs.empty() && m_runs.back().live && m_runs.back().end == m_spill.size()
                            && m_runs.back().lastSeq < m_orderSeq[first];
        Codec writer = joined ? m_runs.back().writer : Codec();
        std::uint8_t* const start = encodedFor(m_parked.size() - m_freeParked.size());
        std::uint8_t* out = start;
        std::uint64_t count = 0;
        for (std::size_t i = first; i < m_order.size(); ++i) {
            if (m_order[i] >= kGonePlace)
                continue;
            out = writer.encode(out, m_orderSeq[i], parkedObject(m_order[i]));
            ++count;
        }
        const auto bytes = std::size_t(out - start);
        if (!m_spill.append(start, bytes)) {
            // The run stops at this failure; no more goes to the file.
            m_spillFailed = true;
            m_failure = "cannot keep the waiting objects in a temporary file: " + m_spill.failure();
            return;
        }
        std::uint64_t lastSeq = 0;
        for (std::size_t i = first; i < m_order.size(); ++i)
            if (m_order[i] < kGonePlace) {
                m_order[i] = kGonePlace;
                lastSeq = m_orderSeq[i];
            }
        m_parked.clear();
        m_freeParked.clear();
        m_spilledObjects += count;
        if (joined) {
            m_runs.back().end = m_spill.size();
            m_runs.back().writer = writer;
            m_runs.back().lastSeq = lastSeq;
            return;
        }
        SpillRun run;
        run.next = m_spill.size() - bytes;
        run.end = m_spill.size();
        run.writer = writer;
        run.lastSeq = lastSeq;
        m_runs.push_back(std::move(run));
        ++m_liveRuns;
        decodeNext(m_runs.back());
    }

    // Bottom-up, after a row: its objects sorted into place, and all of them
    // to the file as one block once more than the share wait.
    void settleRowGroup(bool maySpill)
    {
        std::sort(m_collected.begin() + std::ptrdiff_t(m_rowGroup), m_collected.end(),
                  [](const Object& a, const Object& b) { return a.firstX > b.firstX; });
        m_rowGroup = m_collected.size();
        if (!maySpill || m_spillFailed || m_collected.size() <= m_options.waitingInMemory)
            return;
        Codec writer;
        std::uint8_t* const start = encodedFor(m_collected.size());
        std::uint8_t* out = start;
        for (const Object& o : m_collected)
            out = writer.encode(out, 0, o);
        const auto bytes = std::size_t(out - start);
        if (!m_spill.append(start, bytes)) {
            // The run stops at this failure; no more goes to the file.
            m_spillFailed = true;
            m_failure = "cannot keep the waiting objects in a temporary file: " + m_spill.failure();
            return;
        }
        m_blocks.emplace_back(m_spill.size() - bytes, bytes);
        m_spilledObjects += m_collected.size();
        m_collected.clear();
        m_rowGroup = 0;
    }

    // Bottom-up, at the end: everything, the last ended first; the blocks
    // from the last written.
    void emitCollected()
    {
        for (auto it = m_collected.rbegin(); it != m_collected.rend(); ++it)
            emit(*it);
        while (!m_blocks.empty()) {
            const auto [offset, bytes] = m_blocks.back();
            m_blocks.pop_back();
            std::vector<std::uint8_t> block(static_cast<std::size_t>(bytes));
            if (!m_spill.read(offset, block.data(), block.size())) {
                m_failure = "cannot read back the objects kept in a temporary file: " + m_spill.failure();
                break;
            }
            m_collected.clear();
            Codec reader;
            const std::uint8_t* p = block.data();
            const std::uint8_t* end = p + block.size();
            std::uint64_t seq = 0;
            Object o;
            while (p < end && (p = reader.decode(p, end, seq, o)))
                m_collected.push_back(o);
            for (auto it = m_collected.rbegin(); it != m_collected.rend(); ++it)
                emit(*it);
        }
        m_collected.clear();
        m_collected.shrink_to_fit();
        m_encoded.reset();
        m_encodedRoom = 0;
        m_blocks.clear();
        m_spill.close();
    }

    LabellingOptions m_options;
    ReportFrame m_frame;
    Sink m_kept;
    Sink m_dropped;
    std::uint64_t m_keptObjects = 0;
    std::uint64_t m_keptPixels = 0;

    // Top-down: every dark label made since the first object not yet
    // reported, in the order made, which is the reading order of their first
    // pixels: still open, gone into an earlier one, or the slot in `parked`
    // of its finished object. Objects are reported from the front up to the
    // first one still open.
    std::vector<std::uint32_t> m_order;
    std::size_t m_orderFront = 0;
    std::vector<Parked<Parts...>> m_parked;
    std::vector<std::uint32_t> m_freeParked; // slots of reported objects
    // Beside `order`: each entry's place among every dark label made, which
    // the spilled objects are sorted by.
    std::vector<std::uint64_t> m_orderSeq;
    std::uint64_t m_madeDark = 0;
    // Bottom-up: the finished objects, in the reverse of the reporting order
    // (objects end in the reverse order of their top rows; the ones that
    // end in one row are sorted right to left), from `rowGroup` on the ones
    // the current row ended.
    std::vector<Object> m_collected;
    std::size_t m_rowGroup = 0;

    // Finished objects beyond options.waitingInMemory wait in an unnamed
    // temporary file. Top-down it holds runs of objects in the reporting
    // order; bottom-up one sequence in the reverse of the reporting order,
    // read back from its end.
    SpillFile m_spill;
    bool m_spillFailed = false; // the file could not be written: m_failure says why
    std::string m_failure;      // the file could not be read back
    std::uint64_t m_spilledObjects = 0;
    std::unique_ptr<std::uint8_t[]> m_encoded;
    std::size_t m_encodedRoom = 0;
    // Bottom-up: the spilled blocks, each in the reverse of the reporting order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_blocks; // offset, bytes
    std::vector<SpillRun> m_runs;
    std::size_t m_liveRuns = 0;
    std::priority_queue<RunHead, std::vector<RunHead>, std::greater<RunHead>> m_runHeads;
};

} // namespace measure::labelling
