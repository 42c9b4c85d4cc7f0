/*
 * Keeps every labelled run in a spill file under its region's provisional id, and keeps the region
 * joins in memory as a parent table, so each run's final object number can be looked up after
 * labelling. The calls go in order: begin(), then newRegion(), run() and merged() while labelling,
 * then numbered() for each kept object, then replay(). All memory growth is first put to the gate,
 * and a refusal stops all further recording.
 */
#include "label_runs.h"

#include <algorithm>

namespace measure {

// A refusal sticks: the gate is not asked again until begin() clears it.
bool LabelRunsLog::mayGrow(std::size_t bytes)
{
    if (!m_refusal.empty())
        return false;
    if (m_gate)
        m_refusal = m_gate(bytes);
    return m_refusal.empty();
}

void LabelRunsLog::begin(std::int64_t height, RowOrder order)
{
    m_height = std::max<std::int64_t>(height, 0);
    m_bottomUp = order == RowOrder::BottomUp;
    m_records = 0;
    m_nextId = 1;
    m_refusal.clear();
    // Id 0 is no region. The regions' tables start at a page's worth.
    constexpr std::size_t kFirstRegions = 512;
    m_rowStart.clear();
    m_parent.clear();
    m_number.clear();
    // Asks once for the row table and both region tables. For a height of 1000 that is (1001 +
    // 1024) * 8 = 16200 bytes.
    if (!mayGrow((std::size_t(m_height) + 1 + 2 * kFirstRegions) * sizeof(std::uint64_t)))
        return;
    m_rowStart.reserve(std::size_t(m_height) + 1);
    m_rowStart.push_back(0);
    m_parent.reserve(kFirstRegions);
    m_number.reserve(kFirstRegions);
    // Slot 0 stands for no region, so the first id, 1, lands at index 1 and every id indexes its
    // own slot.
    m_parent.push_back(0);
    m_number.push_back(0);
}

std::uint64_t LabelRunsLog::newRegion()
{
    // The id advances even after a refusal, so the labeller's ids stay distinct.
    const std::uint64_t id = m_nextId++;
    if (!m_refusal.empty())
        return id;
    // Doubled here, asked first, so that what the log holds is what the gate granted.
    if (m_parent.size() == m_parent.capacity()) {
        const std::size_t more = m_parent.capacity();
        // Each table grows by `more` entries: 512 to 1024 asks for 8192 bytes.
        if (!mayGrow(2 * more * sizeof(std::uint64_t)))
            return id;
        m_parent.reserve(2 * more);
        m_number.reserve(2 * more);
    }
    m_parent.push_back(id);
    m_number.push_back(0);
    return id;
}

void LabelRunsLog::closeRowsUpTo(std::int64_t scanRow)
{
    // Rows before scanRow end here: rows with no runs get empty ranges.
    while (std::int64_t(m_rowStart.size()) <= scanRow)
        m_rowStart.push_back(m_records);
}

void LabelRunsLog::run(std::int64_t scanRow, int start, int end, std::uint64_t id)
{
    if (!m_refusal.empty())
        return;
    closeRowsUpTo(scanRow);
    const Record record{std::uint32_t(start), std::uint32_t(end), id};
    // Only stored records are counted, so the row offsets match the file.
    if (m_file.append(&record, sizeof record))
        ++m_records;
}

void LabelRunsLog::merged(std::uint64_t gone, std::uint64_t kept)
{
    // Ids made after a refusal have no slot and are ignored.
    if (gone < m_parent.size() && kept < m_parent.size())
        m_parent[gone] = kept;
}

std::uint64_t LabelRunsLog::root(std::uint64_t id)
{
    std::uint64_t r = id;
    while (m_parent[r] != r)
        r = m_parent[r];
    // Points each id on the path straight at the root, so later lookups are short.
    while (m_parent[id] != r) {
        const std::uint64_t next = m_parent[id];
        m_parent[id] = r;
        id = next;
    }
    return r;
}

void LabelRunsLog::numbered(std::uint64_t id, std::uint64_t number)
{
    if (id > 0 && id < m_number.size())
        m_number[root(id)] = number;
}

bool LabelRunsLog::replay(const RowVisitor& visit)
{
    if (m_file.failed() || !m_refusal.empty())
        return false;
    // Gives the table height + 1 entries, so the last row's count can be taken.
    closeRowsUpTo(m_height);
    std::vector<Record> records;
    std::vector<NumberedRun> runs;
    for (std::int64_t row = 0; row < m_height; ++row) {
        const std::int64_t scan = m_bottomUp ? m_height - 1 - row : row;
        const std::uint64_t first = m_rowStart[std::size_t(scan)];
        const std::uint64_t count = m_rowStart[std::size_t(scan) + 1] - first;
        records.resize(std::size_t(count));
        if (count > 0 && !m_file.read(first * sizeof(Record), records.data(), std::size_t(count) * sizeof(Record)))
            return false;
        runs.clear();
        for (const Record& r : records)
            runs.push_back({std::int64_t(r.start), std::int64_t(r.end), m_number[std::size_t(root(r.id))]});
        if (!visit(row, runs))
            return false;
    }
    return true;
}

std::size_t LabelRunsLog::bytes() const
{
    return (m_parent.capacity() + m_number.capacity() + m_rowStart.capacity()) * sizeof(std::uint64_t)
           + SpillFile::kBufferBytes;
}

} // namespace measure
