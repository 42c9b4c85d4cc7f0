#pragma once

#include "object_labelling.h"
#include "spill_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace measure {

// One run of an object's pixels in a row: columns start .. end - 1, and the
// object's number (0 for an object the size floor left out).
struct NumberedRun {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint64_t number = 0;
};

// Every dark run of a picture as the labeller joined it, kept in an unnamed
// temporary file (SpillFile) so that the objects' pixels can be read again,
// row by row, once the objects are numbered: the label picture, the
// outlines. A labeller given one (LabellingOptions::runs) writes each run
// with the provisional id of its region and each join of two regions; its
// objects carry the id (LabelledObject::runsId), and the caller tells the
// log each kept object's number (numbered()). replay() then gives each row
// of the picture, top first, with its runs and their objects' numbers.
//
// Memory: 16 bytes a region the labeller started (the joins and the
// numbers; a region starts on a run that touches none above, so a few per
// object for most shapes) and 8 a row; the runs themselves (16 bytes each)
// are in the file. What grows with the regions follows no bound of the
// width (a picture of specks starts a region every few pixels), so a
// caller with a memory budget sets a gate that is asked before each
// growth.

class LabelRunsLog {
public:
    LabelRunsLog() = default;
    LabelRunsLog(const LabelRunsLog&) = delete;
    LabelRunsLog& operator=(const LabelRunsLog&) = delete;

    // Asked before the log's memory grows by `bytes` (its table of rows at
    // begin(), its regions' tables as they double): an empty text grants
    // it; a reason refuses it, and the log then records nothing more,
    // replay() fails and failure() gives the reason. Without a gate the log
    // grows as it needs.
    using GrowthGate = std::function<std::string(std::size_t bytes)>;
    void setGrowthGate(GrowthGate gate) { m_gate = std::move(gate); }

    // ---- What the labeller's part calls. ----
    void begin(std::int64_t height, RowOrder order);
    std::uint64_t newRegion();
    void run(std::int64_t scanRow, int start, int end, std::uint64_t id);
    void merged(std::uint64_t gone, std::uint64_t kept);

    // A kept object's number, by its LabelledObject::runsId.
    void numbered(std::uint64_t id, std::uint64_t number);

    // After the labeller finished: each picture row (0 .. height - 1, top
    // first) with its runs in column order. `row` returns false to stop.
    // False when the temporary file could not be written or read
    // (failure() says why) or `row` stopped.
    using RowVisitor = std::function<bool(std::int64_t row, const std::vector<NumberedRun>& runs)>;
    bool replay(const RowVisitor& row);

    // What is held in memory now, in bytes.
    std::size_t bytes() const;
    const std::string& failure() const { return m_refusal.empty() ? m_file.failure() : m_refusal; }

private:
    struct Record {
        std::uint32_t start;
        std::uint32_t end;
        std::uint64_t id;
    };
    std::uint64_t root(std::uint64_t id);
    void closeRowsUpTo(std::int64_t scanRow);
    bool mayGrow(std::size_t bytes);

    SpillFile m_file;
    std::int64_t m_height = 0;
    bool m_bottomUp = false;
    // m_rowStart[r]: the index of scan row r's first record; one more at the end.
    std::vector<std::uint64_t> m_rowStart;
    std::uint64_t m_records = 0;
    std::vector<std::uint64_t> m_parent; // by id; itself for a root
    std::vector<std::uint64_t> m_number; // by id, of a root
    std::uint64_t m_nextId = 1;          // once refused, ids go on without a record
    GrowthGate m_gate;
    std::string m_refusal; // why the gate refused; the log then records nothing
};

} // namespace measure
