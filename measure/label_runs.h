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
// are in the file.
class LabelRunsLog {
public:
    LabelRunsLog() = default;
    LabelRunsLog(const LabelRunsLog&) = delete;
    LabelRunsLog& operator=(const LabelRunsLog&) = delete;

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
    const std::string& failure() const { return m_file.failure(); }

private:
    struct Record {
        std::uint32_t start;
        std::uint32_t end;
        std::uint64_t id;
    };
    std::uint64_t root(std::uint64_t id);
    void closeRowsUpTo(std::int64_t scanRow);

    SpillFile m_file;
    std::int64_t m_height = 0;
    bool m_bottomUp = false;
    // m_rowStart[r]: the index of scan row r's first record; one more at the end.
    std::vector<std::uint64_t> m_rowStart;
    std::uint64_t m_records = 0;
    std::vector<std::uint64_t> m_parent; // by id; itself for a root
    std::vector<std::uint64_t> m_number; // by id, of a root
};

} // namespace measure
