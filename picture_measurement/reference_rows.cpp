/*
 * Holds a picture's most recent decoded bands in a ring of equal slots inside one page-aligned
 * block, and copies from them up to two patches chosen by keep(), topping each patch up after
 * every finished band. start() resets for a new picture; the decoder then alternates band() and
 * bandDone(), or calls addRows(), which does both; keep() and patch() read the held rows. The
 * first band's row count sets the slot size. A larger band, a band out of sequence or a failed
 * allocation calls stop(), after which band() hands out a separate plain buffer and patch() gives
 * nothing.
 */
#include "reference_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace picture_measurement {

// Counts the rows of 4-byte pixels that fit rowBytes, never fewer than kLeastRows and never more
// than the picture has. With 16 MiB, width 4000 gives 4194304 / 4000 = 1048 rows, and width 100000
// gives 41, which is raised to 64; a picture 500 rows high gives 500.
std::int64_t ReferenceRows::rowsFor(std::int64_t width, std::int64_t height, std::uint64_t rowBytes)
{
    const std::int64_t fitting = std::int64_t(rowBytes / sizeof(std::uint32_t)) / std::max<std::int64_t>(1, width);
    return std::min(height, std::max(kLeastRows, fitting));
}

std::uint64_t ReferenceRows::heldBytes(std::int64_t width, std::int64_t height, std::uint64_t bandBytes,
                                       std::uint64_t rowBytes)
{
    // The rows count twice: once for the block's slots, and once for the two patches of at most
    // half their pixels each (see fits()). The two bands cover the slot count's rounding up plus
    // the extra slot, and the page covers rounding the block to whole pages.
    const std::uint64_t rows = std::uint64_t(rowsFor(width, height, rowBytes)) * std::uint64_t(width) * sizeof(std::uint32_t);
    return 2 * rows + 2 * bandBytes + kPageBytes;
}

void ReferenceRows::Freeing::operator()(std::uint32_t* pixels) const
{
    std::free(pixels);
}

namespace {

// One block of whole huge pages where the system offers them: the kept rows
// are megabytes written once, and faulting them in 4 KiB pages costs
// several percent of a picture's measuring.
std::uint32_t* allocateBlock(std::size_t pixels)
{
    const std::size_t page = ReferenceRows::kPageBytes;
    // aligned_alloc needs a size that is a multiple of the alignment, so the byte count rounds up
    // to whole 2 MiB pages.
    const std::size_t bytes = (pixels * sizeof(std::uint32_t) + page - 1) / page * page;
    void* memory = std::aligned_alloc(page, bytes);
#ifdef __linux__
    if (memory)
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint32_t*>(memory);
}

} // namespace

void ReferenceRows::start(std::int64_t width, std::int64_t height)
{
    m_width = width;
    m_capacity = rowsFor(width, height, m_rowBytes);
    m_first = m_end = 0;
    // rowsFor() is at most the height, so a picture with no rows or no width never keeps anything,
    // and band() serves only the plain buffer.
    m_stopped = m_capacity <= 0 || width <= 0;
    // The block is sized from each picture's first band, so the previous picture's block is freed
    // here.
    m_block.reset();
    m_slotRows = 0;
    m_slots = 0;
    m_nextSlot = 0;
    m_bands.clear();
    m_filling = nullptr;
    m_kept.clear();
}

void ReferenceRows::stop()
{
    // The block stays: the decoder may be writing into one of its slots.
    m_stopped = true;
    // With no bands, row() finds nothing, and keep() and patch() return early once stopped;
    // m_first and m_end keep their values.
    m_bands.clear();
    m_kept.clear();
}

std::uint32_t* ReferenceRows::band(std::int64_t firstRow, std::int64_t count)
{
    (void)firstRow;
    if (!m_stopped && !m_block) {
        if (count > m_capacity) {
            stop();
        } else {
            // The first band fixes the slot size. One slot more than the capacity needs leaves at
            // least capacity rows held while the oldest slot is refilled: capacity 1048 with
            // 16-row bands gives 66 + 1 = 67 slots, and 66 × 16 = 1056 rows stay held.
            m_slotRows = count;
            m_slots = int((m_capacity + count - 1) / count) + 1;
            m_block.reset(allocateBlock(std::size_t(m_slots) * std::size_t(count) * std::size_t(m_width)));
            if (!m_block)
                stop();
        }
    }
    // A later band taller than a slot would overrun it.
    if (!m_stopped && count > m_slotRows)
        stop();
    if (m_stopped) {
        const std::size_t size = std::size_t(count) * std::size_t(m_width);
        // The plain buffer only grows and is reused for later bands and pictures; when allocation
        // fails it is null with size zero, so the next call tries again.
        if (m_plainSize < size) {
            m_plain.reset(new (std::nothrow) std::uint32_t[size]);
            m_plainSize = m_plain ? size : 0;
        }
        m_filling = m_plain.get();
        return m_filling;
    }
    // Every slot holds a band: the oldest one's rows give way.
    if (int(m_bands.size()) == m_slots) {
        // Eviction happens here, before the slot is overwritten, so holds() no longer claims rows
        // the decoder is about to replace. Slots are taken in turn, so m_nextSlot is the evicted
        // band's slot.
        m_first += m_bands.front().count;
        m_bands.pop_front();
    }
    m_filling = m_block.get() + std::size_t(m_nextSlot) * std::size_t(m_slotRows) * std::size_t(m_width);
    return m_filling;
}

void ReferenceRows::bandDone(std::int64_t firstRow, std::int64_t count)
{
    if (m_stopped)
        return;
    // m_end starts at 0, so bands must run on from row 0 without gaps. A first band starting
    // elsewhere, as in a bottom-up picture, ends the keeping.
    if (firstRow != m_end || count > m_slotRows) {
        stop();
        return;
    }
    if (m_bands.empty())
        m_first = firstRow;
    m_bands.push_back({firstRow, count, m_nextSlot});
    m_nextSlot = (m_nextSlot + 1) % m_slots;
    m_end = firstRow + count;
    // Each kept patch takes whatever rows it still lacks from the band just added.
    for (Kept& kept : m_kept)
        fill(kept);
}

void ReferenceRows::addRows(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                            std::ptrdiff_t stride)
{
    if (m_stopped)
        return;
    // band() may stop the keeping itself and return the plain buffer; the copy then fills that
    // buffer and bandDone() ignores it. The result is null only when even the plain buffer could
    // not be allocated.
    std::uint32_t* to = band(firstRow, count);
    if (!to) {
        stop();
        return;
    }
    // stride counts pixels, not bytes, from one source row to the next.
    for (std::int64_t r = 0; r < count; ++r)
        std::memcpy(to + r * m_width, pixels + r * stride, std::size_t(m_width) * sizeof(std::uint32_t));
    bandDone(firstRow, count);
}

const std::uint32_t* ReferenceRows::row(std::int64_t r) const
{
    // Searches the held bands (at most m_slots) one by one; a row's offset is its slot's start
    // plus its distance from the band's first row.
    for (const Band& band : m_bands)
        if (r >= band.first && r < band.first + band.count)
            return m_block.get()
                   + (std::size_t(band.slot) * std::size_t(m_slotRows) + std::size_t(r - band.first))
                         * std::size_t(m_width);
    return nullptr;
}

void ReferenceRows::fill(Kept& kept) const
{
    const measure::PatchRect& rect = kept.rect;
    // Resumes at the first row the patch lacks and runs to the patch's bottom or the last held
    // row. It returns at a row no longer held, which leaves kept.rows short, so patch() refuses
    // that patch.
    for (std::int64_t r = rect.top + kept.rows; r < std::min(m_end, rect.top + rect.height); ++r) {
        const std::uint32_t* from = holds(r) ? row(r) : nullptr;
        if (!from)
            return;
        from += rect.left;
        std::copy(from, from + rect.width, kept.patch.argb.begin() + std::ptrdiff_t(kept.rows * rect.width));
        ++kept.rows;
    }
}

bool ReferenceRows::fits(const measure::PatchRect& rect) const
{
    // A patch may be no taller than the kept rows and may hold at most half their pixels. With
    // width 4000 and 1048 rows, a 2000 × 1000 patch fits, since 4,000,000 ≤ 4,192,000.
    return rect.height <= m_capacity && 2 * rect.width * rect.height <= m_capacity * m_width;
}

static bool sameRect(const measure::PatchRect& a, const measure::PatchRect& b)
{
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

ReferenceRows::Kept ReferenceRows::gather(const measure::PatchRect& rect) const
{
    Kept kept;
    kept.rect = rect;
    kept.patch.left = rect.left;
    kept.patch.top = rect.top;
    kept.patch.width = int(rect.width);
    kept.patch.height = int(rect.height);
    kept.patch.argb.resize(std::size_t(rect.width) * std::size_t(rect.height));
    fill(kept);
    return kept;
}

void ReferenceRows::keep(const std::vector<measure::PatchRect>& rects)
{
    if (m_stopped)
        return;
    std::vector<Kept> kept;
    // Rects are taken in order, duplicates are skipped and nothing is added after two patches are
    // kept. A rect already kept moves over with the rows it has; a new one is gathered now from
    // the held rows.
    for (const measure::PatchRect& rect : rects) {
        if (kept.size() == 2)
            break;
        if (std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return sameRect(k.rect, rect); }))
            continue;
        const auto was =
            std::find_if(m_kept.begin(), m_kept.end(), [&](const Kept& k) { return sameRect(k.rect, rect); });
        if (was != m_kept.end())
            kept.push_back(std::move(*was));
        // Else its first rows must still be here: otherwise the file is read again for it.
        else if (fits(rect) && holds(rect.top))
            kept.push_back(gather(rect));
    }
    // Kept patches that are absent from rects are dropped here.
    m_kept = std::move(kept);
}

std::optional<measure::PixelPatch> ReferenceRows::patch(const measure::PatchRect& rect) const
{
    if (m_stopped)
        return std::nullopt;
    // A kept patch answers alone: if it still lacks rows, the result is nothing and the patch is
    // not gathered again.
    for (const Kept& kept : m_kept)
        if (sameRect(kept.rect, rect))
            return kept.rows == rect.height ? std::optional(kept.patch) : std::nullopt;
    // A contender found only at the picture's end: from the rows still held.
    if (!fits(rect) || !holds(rect.top) || !holds(rect.top + rect.height - 1))
        return std::nullopt;
    Kept fresh = gather(rect);
    return fresh.rows == rect.height ? std::optional(std::move(fresh.patch)) : std::nullopt;
}

} // namespace picture_measurement
