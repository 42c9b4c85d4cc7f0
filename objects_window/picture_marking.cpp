/*
 * Keeps the marking beside the picture so it can show in a colour other than green while every
 * scan still reads it as green. prepareScan paints the marked pixels green again before a
 * "Calculate area" scan. finishScan then takes the pixels the scan left green as this
 * calculation's dark pixels, adds them to the marked ones, and repaints the marked pixels in the
 * chosen colour, the lesions in yellow and the dropped objects in the dropped colour. While
 * everything would show green anyway, recording is put off (m_unrecorded), and record() reads the
 * green pixels when they are first needed. Flag sets are shared and replaced with new ones, never
 * changed in place.
 */
#include "picture_marking.h"

#include <algorithm>
#include <bit>

namespace objects_window {

namespace {

// Masks off alpha, so colours compare by red, green and blue only.
constexpr std::uint32_t kColourBits = 0x00FFFFFFu;

bool sameSize(const PixelFlags& flags, const measure::PixelRows& rows)
{
    return flags.width() == rows.width && flags.height() == rows.height;
}

// The pixels of `rows` whose colour is `colour`, alpha aside.
PixelFlags pixelsOfColour(const measure::PixelRows& rows, measure::PackedColor colour)
{
    PixelFlags found(rows.width, rows.height);
    const std::uint32_t wanted = measure::argbFromPacked(colour) & kColourBits;
    for (int y = 0; y < rows.height; ++y) {
        const std::uint32_t* pixels = rows.row(y);
        std::uint64_t* words = found.row(y);
        // Packs 64 pixels into a word, where bit k of word x>>6 is pixel x+k. For a width of 100
        // the second word has end 36, so bits 36..63 stay clear.
        for (int x = 0; x < rows.width; x += 64) {
            const int end = std::min(64, rows.width - x);
            std::uint64_t word = 0;
            for (int k = 0; k < end; ++k)
                word |= std::uint64_t((pixels[x + k] & kColourBits) == wanted) << k;
            words[x >> 6] = word;
        }
    }
    return found;
}

} // namespace

void PictureMarking::reset()
{
    m_marked.reset();
    m_dark.reset();
    m_lesions.reset();
    m_greenBeforeScan = {};
    m_dropped.clear();
    m_unrecorded = false;
}

void PictureMarking::record(const measure::PixelRows& rows)
{
    // Acts only once after a deferred finishScan; later calls keep what it read.
    if (!m_unrecorded)
        return;
    m_unrecorded = false;
    m_dark = std::make_shared<const PixelFlags>(pixelsOfColour(rows, measure::kMarkGreen));
    m_marked = m_dark;
}

std::shared_ptr<const PixelFlags> PictureMarking::darkPixels(const measure::PixelRows& rows)
{
    record(rows);
    return m_dark;
}

void PictureMarking::prepareScan(const measure::PixelRows& rows, bool greenIsDark)
{
    // A picture of another size makes the old flags meaningless, so everything is dropped before
    // anything is painted with them.
    if (m_marked && !sameSize(*m_marked, rows))
        reset();
    // Only green is shown while unrecorded, but a scan that counts green as
    // light needs the marked pixels for itself.
    if (!greenIsDark)
        record(rows);
    // Any non-green display (another colour, dropped objects, lesions) is undone here, so the scan
    // sees every marked pixel as the designed green.
    if (m_marked && !showsOnlyGreen())
        paintMarked(rows, measure::kMarkGreen);
    m_dropped.clear();
    // The last calculation's lesions are marked pixels like any other now.
    m_lesions.reset();
    // An empty set when green counts as dark makes finishScan's sameSize check skip the
    // subtraction.
    m_greenBeforeScan = greenIsDark ? PixelFlags() : pixelsOfColour(rows, measure::kMarkGreen);
}

bool PictureMarking::finishScan(const measure::PixelRows& rows, bool greenIsDark, bool recordNow,
                                std::shared_ptr<const PixelFlags> lesions)
{
    // Lesions of another size are ignored rather than painted out of range.
    if (lesions && !sameSize(*lesions, rows))
        lesions.reset();
    if (greenIsDark && m_colour == measure::kMarkGreen && !recordNow && !lesions) {
        // Every marked pixel was green and is dark again: with this
        // calculation's, they are the picture's green pixels.
        m_greenBeforeScan = {};
        m_dark.reset();
        m_marked.reset();
        m_unrecorded = true;
        return false;
    }
    m_unrecorded = false;
    PixelFlags green = pixelsOfColour(rows, measure::kMarkGreen);
    if (!greenIsDark && sameSize(m_greenBeforeScan, rows)) {
        // Green before the scan and light in it: unchanged, not dark.
        for (int y = 0; y < green.height(); ++y) {
            std::uint64_t* words = green.row(y);
            const std::uint64_t* before = m_greenBeforeScan.row(y);
            for (std::size_t k = 0; k < green.wordsPerRow(); ++k)
                words[k] &= ~before[k];
        }
    }
    m_greenBeforeScan = {};
    auto dark = std::make_shared<const PixelFlags>(std::move(green));
    // Every marked pixel was green for the scan; when green counts as dark
    // they are all among this calculation's dark pixels.
    if (!m_marked || greenIsDark) {
        m_marked = dark;
    } else {
        // Copies before uniting, so anyone still holding the old marked set keeps it unchanged.
        auto marked = std::make_shared<PixelFlags>(*m_marked);
        marked->unite(*dark);
        m_marked = std::move(marked);
    }
    m_dark = std::move(dark);
    m_lesions = std::move(lesions);
    // Pixels stay as the scan painted them (green) unless the colour differs or lesions must show
    // in yellow.
    const bool repainted = m_colour != measure::kMarkGreen || m_lesions;
    if (m_colour != measure::kMarkGreen)
        paintMarked(rows, m_colour);
    paintLesions(rows);
    return repainted;
}

bool PictureMarking::setMarkingColour(const measure::PixelRows& rows, measure::PackedColor colour)
{
    // The same colour needs no repaint and no reading of the picture.
    if (colour == m_colour)
        return false;
    record(rows);
    m_colour = colour;
    // With nothing marked, or flags of another size, only the colour is stored; the next
    // finishScan paints in it.
    if (!m_marked || !sameSize(*m_marked, rows))
        return false;
    // Order matters: the marking first, then the lesions over it, then the dropped objects over
    // both, so dropped objects show whole in their colour.
    paintMarked(rows, m_colour);
    paintLesions(rows);
    paintObjects(rows, m_dropped, m_droppedEightConnected, droppedColour());
    return true;
}

measure::PackedColor PictureMarking::droppedColour() const
{
    // Swapping keeps the two colours apart: cyan or green marking gives magenta dropped objects,
    // and magenta marking gives green ones.
    return m_colour == kMarkMagenta ? measure::kMarkGreen : kMarkMagenta;
}

bool PictureMarking::setDropped(const measure::PixelRows& rows, std::vector<PixelPlace> firstPixels,
                                bool eightConnected)
{
    record(rows);
    if (!m_dark || !sameSize(*m_dark, rows))
        return false;
    // Nothing was dropped and nothing is dropped now, so no pixel would change.
    if (m_dropped.empty() && firstPixels.empty())
        return false;
    // The previously dropped objects go back to the marking colour first, so a kept-again object
    // does not stay in the dropped colour.
    paintObjects(rows, m_dropped, m_droppedEightConnected, m_colour);
    // A dropped object shows whole in the dropped colour, its lesions too;
    // kept again, it shows them again.
    paintLesions(rows);
    m_dropped = std::move(firstPixels);
    m_droppedEightConnected = eightConnected;
    paintObjects(rows, m_dropped, m_droppedEightConnected, droppedColour());
    return true;
}

void PictureMarking::paintMarked(const measure::PixelRows& rows, measure::PackedColor colour) const
{
    const std::uint32_t argb = measure::argbFromPacked(colour);
    for (int y = 0; y < rows.height; ++y) {
        std::uint32_t* pixels = rows.row(y);
        const std::uint64_t* words = m_marked->row(y);
        for (std::size_t k = 0; k < m_marked->wordsPerRow(); ++k) {
            // Each pass clears the lowest set bit, and countr_zero gives its column. A word k=1
            // with bits 0 and 5 set paints pixels 64 and 69 only.
            for (std::uint64_t word = words[k]; word != 0; word &= word - 1)
                pixels[k * 64 + std::size_t(std::countr_zero(word))] = argb;
        }
    }
}

void PictureMarking::paintLesions(const measure::PixelRows& rows) const
{
    if (!m_lesions)
        return;
    const std::uint32_t argb = measure::argbFromPacked(kMarkLesionYellow);
    for (int y = 0; y < rows.height; ++y) {
        std::uint32_t* pixels = rows.row(y);
        const std::uint64_t* words = m_lesions->row(y);
        for (std::size_t k = 0; k < m_lesions->wordsPerRow(); ++k) {
            for (std::uint64_t word = words[k]; word != 0; word &= word - 1)
                pixels[k * 64 + std::size_t(std::countr_zero(word))] = argb;
        }
    }
}

void PictureMarking::paintObjects(const measure::PixelRows& rows, const std::vector<PixelPlace>& firstPixels,
                                  bool eightConnected, measure::PackedColor colour) const
{
    if (firstPixels.empty() || !m_dark)
        return;
    const std::uint32_t argb = measure::argbFromPacked(colour);
    // One visited set serves all first pixels, so each pixel is painted once, and a repeated first
    // pixel paints nothing.
    PixelFlags visited(m_dark->width(), m_dark->height());
    for (const PixelPlace& first : firstPixels)
        visitConnected(*m_dark, first.x, first.y, eightConnected, visited, [&](int y, int left, int right) {
            std::uint32_t* pixels = rows.row(y);
            std::fill(pixels + left, pixels + right + 1, argb);
        });
}

} // namespace objects_window
