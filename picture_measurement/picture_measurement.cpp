#include "picture_measurement.h"

#include "marked_pictures.h"
#include "memory_budget.h"
#include "picture_paths.h"
#include "reference_rows.h"

#include "decoding/band_writer.h"
#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"
#include "decoding/resolution.h"
#include "decoding/slide_decoder.h"
#include "measure/calibrated_area.h"
#include "measure/dark_row_kernels.h"
#include "measure/dark_scan.h"
#include "measure/lesion_labelling.h"
#include "measure/object_labelling.h"
#include "measure/rule_histogram.h"
#include "report/card_maker.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace picture_measurement {

namespace {

// A band buffer that lives as long as its thread: the pictures a thread
// measures one after another reuse its pages instead of asking the kernel
// for fresh ones every time. Grows to the largest band seen, never shrinks.
class BandBuffer {
public:
    std::uint32_t* pixels(std::size_t count)
    {
        if (count > m_capacity) {
            m_pixels.reset(new std::uint32_t[count]);
            m_capacity = count;
        }
        return m_pixels.get();
    }

private:
    std::unique_ptr<std::uint32_t[]> m_pixels;
    std::size_t m_capacity = 0;
};

BandBuffer& threadBandBuffer()
{
    thread_local BandBuffer buffer;
    return buffer;
}

// The most the labelling of a picture `width` x `height` pixels holds: one
// labeller, or with a lesion rule the leaves', the lesions' and the
// lesions waiting for their leaves.
std::uint64_t labellingBytesFor(const ObjectSettings& objects, int width, std::int64_t height)
{
    // The objects are labelled with their shapes (PictureObjects).
    if (objects.lesions) {
        measure::LesionOptions options;
        options.measureShape = true;
        options.secondMoments = objects.secondMoments;
        options.classes = objects.classes;
        return measure::LesionLabeller::heldBytesFor(width, options, height);
    }
    measure::LabellingOptions options;
    options.measureShape = true;
    options.secondMoments = objects.secondMoments;
    options.classes = objects.classes;
    return measure::ObjectLabeller::heldBytesFor(width, options, height);
}

// A pixel the reference's rule keeps out of the scan's paint: its place in
// the band (a band holds at most INT_MAX pixels) and its colour.
struct KeptPixel {
    std::uint32_t offset;
    std::uint32_t value;
};

// Scans each band with the measuring core as it arrives, marks its dark
// pixels, hands it to the marked picture when one is written, and forgets it.
class MeasuringSink final : public decoding::PictureSink {
public:
    MeasuringSink(const MeasuringSettings& settings, const measure::DarkTest& test, MarkedPngWriter* marked,
                  const QString& markedTarget, PictureObjects* objects, ReferenceFinder* reference,
                  report::CardMaker* card)
        : m_settings(settings), m_test(test), m_marked(marked), m_markedTarget(markedTarget), m_objects(objects),
          m_reference(reference), m_card(card), m_histogram(settings.rule)
    {
    }

    std::string start(const decoding::PictureHeader& header) override
    {
        // The core counts a row's pixels in an int.
        if (header.width > INT_MAX)
            return "The picture is " + std::to_string(header.width) + " pixels wide, more than the "
                   + std::to_string(INT_MAX) + " pixels a row this program measures.";
        m_header = header;
        // The file's own scale: required by --scale dpi, which never falls
        // back to a default, and compared with a reference's.
        if (m_settings.scale.kind != ScaleKind::Calibration) {
            auto fromFile = decoding::millimetresSquaredPerPixel(header.resolution);
            if (const double* mm2 = std::get_if<double>(&fromFile))
                m_fileMm2PerPixel = *mm2;
            else if (m_settings.scale.kind == ScaleKind::Dpi)
                return std::get<std::string>(fromFile);
        }
        if (m_settings.region) {
            if (std::string reason = regionOutsideReason(*m_settings.region, header.width, header.height);
                !reason.empty())
                return reason;
        }
        // What the decoder holds for the whole picture (a progressive JPEG's
        // coefficients) waits for its share of the run's memory.
        // So do the rows a marked picture holds back under an object floor.
        // So does what labelling holds at most for a picture this wide: a
        // picture whose objects alone need more than the budget is refused
        // with a sentence that says so.
        const measure::Region area = m_settings.region.value_or(measure::Region{0, 0, header.width, header.height});
        std::uint64_t held = m_settings.classes ? kClassTableBytes : 0;
        if (m_objects && m_settings.objects) {
            // mm² floors under --scale dpi: pixels by this picture's scale.
            if (m_settings.scale.kind == ScaleKind::Dpi && m_fileMm2PerPixel)
                m_objects->setPictureScale(*m_fileMm2PerPixel);
            held += DroppedObjectPainter::bytesFor(
                       int(header.width),
                       PictureObjects::heldRows(m_objects->settings(), int(header.width), header.height,
                                                 m_marked != nullptr, m_card != nullptr))
                   + labellingBytesFor(m_objects->settings(), int(area.width), area.height)
                   + m_objects->exportBytesFor(int(header.width));
            if (m_settings.memoryBudget && held > m_settings.memoryBudget->totalBytes())
                return "the objects need " + std::to_string(mebibytesRoundedUp(held)) + " MiB, the memory budget is "
                       + std::to_string(m_settings.memoryBudget->totalBytes() >> 20) + " MiB";
        }
        // So does what finding the reference holds: its labelling, its flags
        // and the pixels its rule keeps aside, a band of each.
        if (m_reference) {
            const std::uint64_t bandPixels = std::max<std::uint64_t>(
                header.width, std::uint64_t(decoding::kLargestPlannedBandBytes) / sizeof(std::uint32_t));
            const std::uint64_t finding = m_reference->heldBytesFor(area, bandPixels)
                                          + (m_reference->isMainObject() ? 0 : bandPixels * sizeof(KeptPixel));
            held += finding;
            const std::uint64_t whole = header.wholePictureBytes + held;
            if (m_settings.memoryBudget && whole > m_settings.memoryBudget->totalBytes())
                return "finding the reference needs " + std::to_string(mebibytesRoundedUp(finding))
                       + " MiB, with the rest of the picture " + std::to_string(mebibytesRoundedUp(whole))
                       + " MiB, the memory budget is " + std::to_string(m_settings.memoryBudget->totalBytes() >> 20)
                       + " MiB";
            // The reference's rows kept for its outline, when the budget
            // has room for them; else the file is read again.
            if (m_keepsReferenceRows) {
                const std::uint64_t rows = ReferenceRows::heldBytes(header.width, header.height, bandPixels * 4);
                if (m_settings.memoryBudget && whole + rows > m_settings.memoryBudget->totalBytes()) {
                    m_keepsReferenceRows = false;
                } else {
                    held += rows;
                    m_referenceRows.start(header.width, header.height);
                }
            }
        }
        auto reserved = reserveWholePicture(m_settings, header.wholePictureBytes + held);
        if (const QString* refusal = std::get_if<QString>(&reserved))
            return refusal->toStdString();
        m_reservation = std::get<MemoryReservation>(std::move(reserved));
        m_reservedBytes = header.wholePictureBytes + held;
        // What the exports' runs log holds grows with the picture's regions,
        // not its width: it joins the picture's share as it grows, while
        // the budget has room (else the exports fail and say so; the
        // numbers stand).
        if (m_objects && m_settings.memoryBudget)
            m_objects->setExportsGrowthGate([this](std::size_t bytes) -> std::string {
                const std::string refusal = m_settings.memoryBudget->tryGrow(m_reservation, bytes);
                return refusal.empty() ? refusal
                                       : "their runs take more memory than the budget leaves (" + refusal
                                             + "); give a larger --memory-budget";
            });
        if (m_marked) {
            if (QString failure = m_marked->start(m_markedTarget, header); !failure.isEmpty())
                dropMarked(failure);
        }
        if (m_card)
            m_card->start(header.width, header.height);
        // Only a marked copy and the report's card show the scan's paint.
        m_paints = m_marked != nullptr || m_card != nullptr;
        // Bands nothing writes into are kept as the decoder fills them.
        m_bandsKept = !m_paints && !m_settings.classes;
        if (m_objects)
            m_objects->start(int(header.width), header.height, area, m_marked, m_markedTarget);
        if (m_reference)
            m_reference->start(int(header.width), header.height, area);
        if (m_countsTiles)
            m_tiles = measure::TiledCounts(header.width, header.height);
        return {};
    }

    decoding::RowBand band(std::int64_t firstRow, std::int64_t count) override
    {
        // Nothing paints the bands: the decoder writes into the kept ones.
        if (m_keepsReferenceRows && m_bandsKept)
            return {m_referenceRows.band(firstRow, count), std::ptrdiff_t(m_header.width)};
        try {
            return {threadBandBuffer().pixels(std::size_t(count * m_header.width)), std::ptrdiff_t(m_header.width)};
        } catch (const std::bad_alloc&) {
            return {};
        }
    }

    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override
    {
        if (m_settings.stop && m_settings.stop->load(std::memory_order_relaxed))
            return kStoppedReason;
        std::uint32_t* pixels = m_keepsReferenceRows && m_bandsKept ? m_referenceRows.filling()
                                                                     : threadBandBuffer().pixels(0);
        // As decoded, before anything paints them.
        if (m_keepsReferenceRows && m_bandsKept)
            m_referenceRows.bandDone(firstRow, count);
        else if (m_keepsReferenceRows)
            m_referenceRows.addRows(firstRow, count, pixels, std::ptrdiff_t(m_header.width));
        // A band is at most a few megabytes: its row count fits an int.
        const measure::PixelRows rows{pixels, std::ptrdiff_t(m_header.width), int(m_header.width), int(count)};
        // The part of the band inside the region, in the band's own rows.
        measure::Region inside{0, firstRow, m_header.width, count};
        if (m_settings.region) {
            const measure::Region& region = *m_settings.region;
            inside.left = region.left;
            inside.width = region.width;
            inside.top = std::max(firstRow, region.top);
            inside.height = std::min(firstRow + count, region.bottom()) - inside.top;
        }
        if (m_settings.classes)
            writeClasses(pixels, firstRow, count, inside);
        // Objects are labelled from the pixels as decoded, before the scan
        // paints them.
        const std::uint8_t* excluded = nullptr;
        if (m_reference) {
            m_reference->classify(firstRow, count, pixels, std::ptrdiff_t(m_header.width));
            excluded = m_reference->excluded();
        }
        std::uint64_t labelledDark = 0;
        if (m_objects)
            labelledDark =
                m_objects->classify(firstRow, count, pixels, std::ptrdiff_t(m_header.width), m_test, excluded);
        if (inside.height > 0) {
            inside.top -= firstRow;
            const measure::PixelRows scanned = measure::rowsInside(rows, inside);
            if (m_settings.suggestOnly) {
                m_histogram.add(scanned);
            } else {
                // The pixels the reference's rule marks stay as they are and
                // count light: kept aside before the scan paints them.
                m_keptAside.clear();
                if (excluded)
                    keepExcludedAside(inside, pixels, excluded);
                // Counted in tiles, the band needs no second count unless it is painted.
                // From the objects' flags when they are the dark pixels (as for the count below).
                std::uint64_t tiled = 0;
                if (m_countsTiles && m_objects && !excluded)
                    addFlagTiles(m_objects->darkFlags(), inside, firstRow);
                else if (m_countsTiles)
                    tiled = addTiles(rows, inside, firstRow);
                measure::DarkCounts counts;
                if (m_paints) {
                    counts = measure::markDarkPixels(scanned, m_test);
                } else if (m_objects && !excluded) {
                    // Each pixel classified once: the objects' flags of the
                    // same area and rows hold the count.
                    counts.dark = labelledDark;
                    counts.light = std::uint64_t(inside.width) * std::uint64_t(inside.height) - labelledDark;
                } else if (m_countsTiles) {
                    counts = {tiled, std::uint64_t(inside.width) * std::uint64_t(inside.height) - tiled};
                } else {
                    counts = measure::countDarkPixels(scanned, m_test);
                }
                for (const auto& [offset, value] : m_keptAside) {
                    pixels[offset] = value;
                    if (m_countsTiles)
                        m_tiles.subtract(offset % m_header.width, firstRow + offset / m_header.width, 1);
                }
                counts.dark -= m_keptAside.size();
                counts.light += m_keptAside.size();
                m_counts.dark += counts.dark;
                m_counts.light += counts.light;
            }
        }
        if (m_reference) {
            if (QString failure = m_reference->label(firstRow, count); !failure.isEmpty())
                return failure.toStdString();
        }
        if (m_objects) {
            m_objects->paintLesions(firstRow, count, pixels, std::ptrdiff_t(m_header.width));
            // It writes the marked rows too, once it knows the objects in
            // them, and gives the marked copy up itself when it must.
            if (QString failure = m_objects->labelBand(firstRow, count, pixels, std::ptrdiff_t(m_header.width));
                !failure.isEmpty())
                return failure.toStdString();
        } else {
            if (m_card)
                m_card->addRows(firstRow, count, pixels, std::ptrdiff_t(m_header.width));
            if (m_marked) {
                if (QString failure = m_marked->writeRows(firstRow, count, pixels, std::ptrdiff_t(m_header.width));
                    !failure.isEmpty())
                    dropMarked(failure);
            }
        }
        if (m_keepsReferenceRows) {
            std::vector<measure::PatchRect> rects;
            for (const measure::LabelledObject* contender : m_reference->contenders())
                rects.push_back(outlinePatchRect(*contender, m_header.width, m_header.height));
            m_referenceRows.keep(rects);
        }
        return {};
    }

    const decoding::PictureHeader& header() const { return m_header; }
    const measure::DarkCounts& counts() const { return m_counts; }
    // Counts the dark pixels in tiles too, for a perspective correction
    // found at the picture's end.
    void countTiles() { m_countsTiles = true; }
    // Keeps the rows the reference's outline may be fitted in (see
    // ReferenceRows), so that the file need not be read again for them.
    void keepReferenceRows() { m_keepsReferenceRows = m_reference != nullptr; }
    // The pixels of `rect` when they were kept.
    std::optional<measure::PixelPatch> referencePatch(const measure::PatchRect& rect) const
    {
        return m_keepsReferenceRows ? m_referenceRows.patch(rect) : std::nullopt;
    }
    const measure::TiledCounts& tiles() const { return m_tiles; }
    // The marked copy that failed and was given up; empty when none failed.
    const QString& markedFailure() const { return m_markedFailure; }
    bool isMarking() const { return m_marked != nullptr; }
    const measure::RuleHistogram& histogram() const { return m_histogram; }
    const std::optional<double>& fileMm2PerPixel() const { return m_fileMm2PerPixel; }
    const std::vector<std::uint64_t>& classPixels() const { return m_classPixels; }
    // What the picture holds of the run's memory budget while it is measured.
    std::uint64_t reservedBytes() const { return m_reservedBytes; }

private:
    // Each pixel's class number into its alpha byte (the rules read no
    // alpha, the class rule nothing else); the region's pixels counted by
    // class. `inside` in picture rows, the band's first row `firstRow`.
    void writeClasses(std::uint32_t* pixels, std::int64_t firstRow, std::int64_t count, const measure::Region& inside)
    {
        const std::uint8_t* cells = m_settings.classes->cells.data();
        const std::int64_t width = m_header.width;
        const int classes = int(m_settings.classes->model.classes.size());
        if (m_classPixels.empty())
            m_classPixels.assign(std::size_t(classes), 0);
        std::array<std::uint64_t, measure::kMostClasses> outside{};
        for (std::int64_t r = 0; r < count; ++r) {
            std::uint32_t* row = pixels + r * width;
            const std::int64_t y = firstRow + r;
            if (y < inside.top || y >= inside.bottom()) {
                measure::writeClassNumbers(cells, row, int(width), outside.data(), classes);
                continue;
            }
            // Counted inside the region alone.
            measure::writeClassNumbers(cells, row, int(inside.left), outside.data(), classes);
            measure::writeClassNumbers(cells, row + inside.left, int(inside.width), m_classPixels.data(), classes);
            measure::writeClassNumbers(cells, row + inside.right(), int(width - inside.right()), outside.data(),
                                       classes);
        }
    }

    // The dark pixels of the band's part `inside` (in the band's rows), by
    // tile: each tile's columns over the band's rows in one count.
    std::uint64_t addTiles(const measure::PixelRows& rows, const measure::Region& inside, std::int64_t firstRow)
    {
        std::uint64_t total = 0;
        const int tile = m_tiles.tileSize();
        for (std::int64_t top = inside.top; top < inside.bottom();) {
            const std::int64_t row = firstRow + top;
            const std::int64_t bottom = std::min(inside.bottom(), top + (tile - row % tile));
            for (std::int64_t left = inside.left; left < inside.right();) {
                const std::int64_t right = std::min(inside.right(), left + (tile - left % tile));
                const measure::DarkCounts counts =
                    measure::countDarkPixels(measure::rowsInside(rows, {left, top, right - left, bottom - top}), m_test);
                if (counts.dark)
                    m_tiles.add(left, row, counts.dark);
                total += counts.dark;
                left = right;
            }
            top = bottom;
        }
        return total;
    }

    // The same from the band's dark flags (1 a dark pixel, the picture's
    // width a row): each tile's flags added eight at a time, as the bytes of
    // a 64-bit word, down at most 255 rows (so no byte overflows), then the
    // word's bytes summed.
    void addFlagTiles(const std::uint8_t* flags, const measure::Region& inside, std::int64_t firstRow)
    {
        const auto load = [](const std::uint8_t* at) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            return word;
        };
        const auto byteSum = [](std::uint64_t bytes) {
            const std::uint64_t pairs = (bytes & 0x00FF00FF00FF00FFu) + ((bytes >> 8) & 0x00FF00FF00FF00FFu);
            return (pairs * 0x0001000100010001u) >> 48;
        };
        const int tile = m_tiles.tileSize();
        const std::int64_t width = m_header.width;
        for (std::int64_t top = inside.top; top < inside.bottom();) {
            const std::int64_t row = firstRow + top;
            const std::int64_t bottom = std::min(inside.bottom(), top + (tile - row % tile));
            for (std::int64_t left = inside.left; left < inside.right();) {
                const std::int64_t right = std::min(inside.right(), left + (tile - left % tile));
                std::uint64_t sum = 0;
                for (std::int64_t first = top; first < bottom; first += 255) {
                    const std::int64_t last = std::min(bottom, first + 255);
                    std::int64_t x = left;
                    for (; x + 8 <= right; x += 8) {
                        std::uint64_t bytes = 0;
                        for (std::int64_t r = first; r < last; ++r)
                            bytes += load(flags + r * width + x);
                        sum += byteSum(bytes);
                    }
                    for (; x < right; ++x)
                        for (std::int64_t r = first; r < last; ++r)
                            sum += flags[r * width + x];
                }
                if (sum)
                    m_tiles.add(left, row, sum);
                left = right;
            }
            top = bottom;
        }
    }

    // `inside` in the band's rows; `excluded` the band's flags, the
    // picture's width a row.
    void keepExcludedAside(const measure::Region& inside, std::uint32_t* pixels, const std::uint8_t* excluded)
    {
        const std::int64_t width = m_header.width;
        // Room for every pixel of the band at once, so that it never grows
        // past what the picture's share counts.
        m_keptAside.reserve(std::size_t(inside.bottom() * width));
        for (std::int64_t r = inside.top; r < inside.bottom(); ++r) {
            const std::uint8_t* flags = excluded + r * width;
            // Most rows hold none of the reference rule's pixels.
            const std::uint8_t* first = std::find_if(flags + inside.left, flags + inside.right(),
                                                     [](std::uint8_t flag) { return flag != 0; });
            for (std::int64_t x = first - flags; x < inside.right(); ++x) {
                const std::int64_t offset = r * width + x;
                if (flags[x] && measure::isDark(m_test, pixels[offset]))
                    m_keptAside.push_back({std::uint32_t(offset), pixels[offset]});
            }
        }
    }

    // The marked copy is extra: its failure ends it, not the measurement.
    void dropMarked(const QString& failure)
    {
        m_markedFailure = failure;
        m_marked->abandon();
        m_marked = nullptr;
    }

    const MeasuringSettings& m_settings;
    MemoryReservation m_reservation; // held until the picture is measured
    std::uint64_t m_reservedBytes = 0;
    measure::DarkTest m_test;
    MarkedPngWriter* m_marked;
    bool m_paints = true; // the scan paints the dark pixels green
    QString m_markedFailure; // why the marked copy was given up
    QString m_markedTarget;
    PictureObjects* m_objects;
    ReferenceFinder* m_reference;
    std::optional<double> m_fileMm2PerPixel;
    std::vector<KeptPixel> m_keptAside;
    report::CardMaker* m_card;
    decoding::PictureHeader m_header;
    measure::DarkCounts m_counts;
    measure::RuleHistogram m_histogram;
    std::vector<std::uint64_t> m_classPixels;
    bool m_countsTiles = false;
    measure::TiledCounts m_tiles;
    bool m_keepsReferenceRows = false;
    bool m_bandsKept = false; // the decoder writes into m_referenceRows' bands
    ReferenceRows m_referenceRows;
};

// The second reading of a picture whose objects are split: each band's
// class numbers written as the first reading wrote them, then handed to
// the objects' splitter. Nothing else is counted or written.
class SplittingSink final : public decoding::PictureSink {
public:
    SplittingSink(const MeasuringSettings& settings, const measure::DarkTest& test, PictureObjects& objects)
        : m_settings(settings), m_test(test), m_objects(objects)
    {
    }

    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        return {};
    }

    // Rows above the first box to split are not needed; once every box is
    // read the reading stops (rowsDone() says kEnough).
    std::int64_t firstRowWanted() const override { return m_objects.firstSplitRow(); }
    static constexpr const char* kEnough = "every box to split is read";

    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        try {
            return {threadBandBuffer().pixels(std::size_t(count * m_width)), std::ptrdiff_t(m_width)};
        } catch (const std::bad_alloc&) {
            return {};
        }
    }

    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override
    {
        if (m_settings.stop && m_settings.stop->load(std::memory_order_relaxed))
            return kStoppedReason;
        std::uint32_t* pixels = threadBandBuffer().pixels(0);
        if (m_settings.classes) {
            const int classes = int(m_settings.classes->model.classes.size());
            std::array<std::uint64_t, measure::kMostClasses> ignored{};
            for (std::int64_t r = 0; r < count; ++r)
                measure::writeClassNumbers(m_settings.classes->cells.data(), pixels + r * m_width, int(m_width),
                                           ignored.data(), classes);
        }
        m_objects.splitBand(firstRow, count, pixels, std::ptrdiff_t(m_width), m_test);
        // Every box read: the rest of the file is not needed.
        return m_objects.splitsAllRead() ? kEnough : std::string();
    }

private:
    const MeasuringSettings& m_settings;
    measure::DarkTest m_test;
    PictureObjects& m_objects;
    std::int64_t m_width = 0;
};

// Whether OpenSlide reads the file as a slide (see decoding::isWholeSlide);
// a BMP, JPEG or PNG by its first bytes is never asked about.
static bool isSlide(decoding::FileSource& file, const std::string& path)
{
    char head[8] = {};
    const std::int64_t got = file.readAt(0, head, sizeof head);
    const auto format = decoding::formatOfSignature(std::string_view(head, std::size_t(std::max<std::int64_t>(got, 0))));
    if (format == decoding::PictureFormat::Bmp || format == decoding::PictureFormat::Jpeg
        || format == decoding::PictureFormat::Png)
        return false;
    return decoding::isWholeSlide(path);
}

// Copies the rectangle of a picture its reference's outline is fitted in,
// and stops the decoding once it has every row of it.
inline constexpr char kPatchComplete[] = "the reference's rows are read";

class PatchSink final : public decoding::PictureSink {
public:
    explicit PatchSink(const measure::PatchRect& rect) : m_rect(rect)
    {
        m_patch.left = rect.left;
        m_patch.top = rect.top;
        m_patch.width = int(rect.width);
        m_patch.height = int(rect.height);
        m_patch.argb.resize(std::size_t(rect.width) * std::size_t(rect.height));
    }

    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        if (m_rect.left + m_rect.width > header.width || m_rect.top + m_rect.height > header.height)
            return "the picture changed between its two reads";
        return {};
    }

    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        try {
            m_band.resize(std::size_t(count) * std::size_t(m_width));
        } catch (const std::bad_alloc&) {
            return {};
        }
        return {m_band.data(), std::ptrdiff_t(m_width)};
    }

    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override
    {
        for (std::int64_t r = std::max(firstRow, m_rect.top); r < std::min(firstRow + count, m_rect.top + m_rect.height);
             ++r) {
            const std::uint32_t* from = m_band.data() + (r - firstRow) * m_width + m_rect.left;
            std::copy(from, from + m_rect.width, m_patch.argb.begin() + std::ptrdiff_t((r - m_rect.top) * m_rect.width));
            ++m_rows;
        }
        return m_rows == m_rect.height ? std::string(kPatchComplete) : std::string();
    }

    std::int64_t firstRowWanted() const override { return m_rect.top; }
    bool complete() const { return m_rows == m_rect.height; }
    const measure::PixelPatch& patch() const { return m_patch; }

private:
    measure::PatchRect m_rect;
    measure::PixelPatch m_patch;
    std::int64_t m_width = 0;
    std::int64_t m_rows = 0;
    std::vector<std::uint32_t> m_band;
};

// Reads the file again up to the reference's last row for its outline.
// The reason when it cannot.
std::string readPatch(const std::string& path, std::int64_t page, const measure::PatchRect& rect,
                      measure::PixelPatch& patch)
{
    decoding::FileSource file;
    if (std::string failure = file.open(path); !failure.empty())
        return failure;
    PatchSink sink(rect);
    // Read as the first reading read it: a slide by its own decoder.
    decoding::DecodeResult decoded;
    if (isSlide(file, path))
        decoded.failure = decoding::decodeSlide(path, sink, decoding::kStreamingLimits);
    else
        decoded = decoding::decodePicture(file, sink, decoding::onPage(decoding::kStreamingLimits, page - 1));
    if (!sink.complete())
        return decoded.ok() ? std::string("the reference's rows were not read") : decoded.failure;
    patch = sink.patch();
    return {};
}

// Reads a picture once more for a limit of its own by Otsu's method: the
// histogram of `rule` over the region, or, given `within` (the measuring
// rule's test), over the region's pixels that test selects (the leaves,
// before any floor). Holds one band, as the measuring pass does.
class OtsuSink final : public decoding::PictureSink {
public:
    OtsuSink(const MeasuringSettings& settings, measure::DarkRule rule, std::optional<measure::DarkTest> within)
        : m_settings(settings), m_within(within), m_histogram(rule)
    {
    }

    std::string start(const decoding::PictureHeader& header) override
    {
        if (header.width > INT_MAX)
            return "The picture is " + std::to_string(header.width) + " pixels wide, more than the "
                   + std::to_string(INT_MAX) + " pixels a row this program measures.";
        m_width = header.width;
        if (m_settings.region) {
            if (std::string reason = regionOutsideReason(*m_settings.region, header.width, header.height);
                !reason.empty())
                return reason;
        }
        auto reserved = reserveWholePicture(m_settings, header.wholePictureBytes);
        if (const QString* refusal = std::get_if<QString>(&reserved))
            return refusal->toStdString();
        m_reservation = std::get<MemoryReservation>(std::move(reserved));
        return {};
    }

    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        try {
            return {threadBandBuffer().pixels(std::size_t(count * m_width)), std::ptrdiff_t(m_width)};
        } catch (const std::bad_alloc&) {
            return {};
        }
    }

    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override
    {
        if (m_settings.stop && m_settings.stop->load(std::memory_order_relaxed))
            return kStoppedReason;
        std::uint32_t* pixels = threadBandBuffer().pixels(0);
        measure::Region inside{0, firstRow, m_width, count};
        if (m_settings.region) {
            const measure::Region& region = *m_settings.region;
            inside.left = region.left;
            inside.width = region.width;
            inside.top = std::max(firstRow, region.top);
            inside.height = std::min(firstRow + count, region.bottom()) - inside.top;
        }
        if (inside.height <= 0)
            return {};
        if (!m_within) {
            const measure::PixelRows rows{pixels, std::ptrdiff_t(m_width), int(m_width), int(count)};
            inside.top -= firstRow;
            m_histogram.add(measure::rowsInside(rows, inside));
            return {};
        }
        for (std::int64_t y = inside.top; y < inside.bottom(); ++y)
            m_histogram.addSelected(pixels + (y - firstRow) * m_width + inside.left, int(inside.width), *m_within);
        return {};
    }

    const measure::RuleHistogram& histogram() const { return m_histogram; }

private:
    const MeasuringSettings& m_settings;
    std::optional<measure::DarkTest> m_within;
    measure::RuleHistogram m_histogram;
    MemoryReservation m_reservation;
    std::int64_t m_width = 0;
};

// The limit Otsu's method chooses for `rule` on the picture at `path` (see
// OtsuSink), as a limit text; an empty text when nothing can be split (no
// pixels, or all in one bin); or why the picture cannot be read.
std::variant<std::string, QString> otsuLimit(const std::string& path, std::int64_t page,
                                             const MeasuringSettings& settings, measure::DarkRule rule,
                                             std::optional<measure::DarkTest> within)
{
    decoding::FileSource file;
    if (std::string failure = file.open(path); !failure.empty())
        return QString::fromStdString(failure);
    OtsuSink sink(settings, rule, within);
    decoding::DecodeResult decoded;
    if (isSlide(file, path))
        decoded.failure = decoding::decodeSlide(path, sink, decoding::kStreamingLimits);
    else
        decoded = decoding::decodePicture(file, sink, decoding::onPage(decoding::kStreamingLimits, page - 1));
    if (!decoded.ok())
        return QString::fromStdString(decoded.failure);
    return sink.histogram().otsuLimitText().value_or(std::string());
}

// A test that selects no pixel of `rule` (no stain rule): below every value
// a pixel can have, whatever its denominator.
measure::DarkTest selectingNothing(measure::DarkRule rule) { return measure::DarkTest{rule, -1000, 1}; }

PictureOutcome measureFileOnce(const std::string& path, const MeasuringSettings& settings,
                               const MarkedTarget& target, std::int64_t page,
                               const std::optional<measure::DarkTest>& test, std::size_t turn);

// With --limit otsu or --lesion-limit otsu: each limit chosen on the
// picture first (the rule's, then the lesion rule's within the leaves it
// gives), then the picture measured with them; the rows name the limits
// chosen. Where Otsu's method finds no split the rule selects nothing and
// the limit is empty.
PictureOutcome measureFile(const std::string& path, const MeasuringSettings& settings, const MarkedTarget& target,
                           std::int64_t page, std::size_t turn)
{
    if (!settings.limitOtsu && !settings.lesionLimitOtsu)
        return measureFileOnce(path, settings, target, page, std::nullopt, turn);
    MeasuringSettings chosen = settings;
    chosen.limitOtsu = false;
    chosen.lesionLimitOtsu = false;
    std::optional<measure::DarkTest> test; // the rule's, when Otsu found no split
    std::optional<QString> limit, lesionLimit;
    if (settings.limitOtsu) {
        auto found = otsuLimit(path, page, settings, settings.rule, std::nullopt);
        if (const QString* failure = std::get_if<QString>(&found))
            return {{}, *failure};
        const std::string& text = std::get<std::string>(found);
        limit = QString::fromStdString(text);
        if (text.empty())
            test = selectingNothing(settings.rule);
        else
            chosen.limitText = text;
    }
    if (settings.lesionLimitOtsu && chosen.objects && chosen.objects->lesions) {
        measure::DarkTest leaves = test.value_or(
            measure::measureDarkArea(nullptr, chosen.calibration, chosen.limitText, chosen.rule, '.').test);
        if (chosen.rule == measure::DarkRule::Stain)
            leaves.stain = chosen.stainWeights;
        leaves.above = chosen.above && !test;
        LesionSettings& lesions = *chosen.objects->lesions;
        auto found = otsuLimit(path, page, settings, lesions.test.rule, leaves);
        if (const QString* failure = std::get_if<QString>(&found))
            return {{}, *failure};
        const std::string& text = std::get<std::string>(found);
        lesionLimit = QString::fromStdString(text);
        if (text.empty()) {
            lesions.test = selectingNothing(lesions.test.rule);
        } else {
            const bool above = lesions.test.above;
            lesions.test = *measure::limitTestFor(lesions.test.rule, text);
            lesions.test.above = above;
        }
    }
    PictureOutcome outcome = measureFileOnce(path, chosen, target, page, test, turn);
    outcome.row.limitChosen = limit;
    outcome.row.lesionLimitChosen = lesionLimit;
    return outcome;
}

PictureOutcome measureFileOnce(const std::string& path, const MeasuringSettings& settings,
                               const MarkedTarget& target, std::int64_t page,
                               const std::optional<measure::DarkTest>& test, std::size_t turn)
{
    decoding::FileSource file;
    if (std::string failure = file.open(path); !failure.empty())
        return {{}, QString::fromStdString(failure)};
    if (settings.hashFiles)
        file.startHashing();

    // The limit colour and the texts exactly as the window's calculation
    // makes them; only the scan runs band by band.
    measure::MeasurementResult result =
        measure::measureDarkArea(nullptr, settings.calibration, settings.limitText, settings.rule, '.');
    if (settings.rule == measure::DarkRule::Stain)
        result.test.stain = settings.stainWeights;
    result.test.above = settings.above;
    // Otsu's method found no split: nothing is selected.
    if (test)
        result.test = *test;
    std::unique_ptr<MarkedPngWriter> marked;
    if (!target.path.isEmpty())
        marked = std::make_unique<MarkedPngWriter>(target.overwrite);
    std::unique_ptr<PictureObjects> objects;
    if (settings.objects)
        objects = std::make_unique<PictureObjects>(*settings.objects, settings.calibration.slope,
                                                   settings.calibration.intercept,
                                                   displayName(QByteArray::fromStdString(path)));
    if (objects)
        objects->setPage(page);
    if (objects)
        objects->setExports(target.exports, settings.classes.get());
    // The exports read the lines back once the picture is measured: they wait.
    if (objects && settings.objectsLane && !target.exports.any())
        objects->lines()->offerLane(settings.objectsLane, turn);
    std::unique_ptr<ReferenceFinder> reference;
    if (settings.scale.reference && !settings.scale.reference->marksAt)
        reference = std::make_unique<ReferenceFinder>(*settings.scale.reference, result.test, !settings.objects);
    // A scale of the picture's own: the objects' lines wait for it.
    DeferredObjects deferred;
    if (settings.objects)
        deferred.setClasses(settings.objects->classes, settings.objects->symptomClasses);
    if (settings.objects && settings.objects->pageColumn)
        deferred.setPage(page);
    if (objects && settings.scale.kind != ScaleKind::Calibration) {
        objects->setObjectHook(
            [&deferred, &reference](const measure::LabelledObject& object, const measure::LeafLesions* lesions) {
                deferred.add(object, lesions);
                if (reference)
                    reference->offer(object);
            });
        objects->setLesionHook([&deferred](const measure::LabelledLesion& lesion) { deferred.addLesion(lesion); });
    }
    std::unique_ptr<report::CardMaker> card;
    if (settings.cards) {
        card = std::make_unique<report::CardMaker>();
        if (objects)
            objects->setCard(card.get());
    }
    MeasuringSink sink(settings, result.test, marked.get(), target.path, objects.get(), reference.get(), card.get());
    if (settings.scale.reference && settings.scale.reference->mayCorrect())
        sink.countTiles();
    if (reference && settings.scale.reference->fitsOutline() && !settings.scale.reference->findsMarks())
        sink.keepReferenceRows();
    decoding::DecodeResult decoded;
    // A slide is one picture, its level 0, whatever page is asked for.
    if (isSlide(file, path))
        decoded.failure = decoding::decodeSlide(path, sink, decoding::kStreamingLimits);
    else
        decoded = decoding::decodePicture(file, sink, decoding::onPage(decoding::kStreamingLimits, page - 1));
    if (!decoded.ok())
        return {{}, QString::fromStdString(decoded.failure)};

    PictureRow row;
    row.file = displayName(QByteArray::fromStdString(path));
    if (settings.hashFiles) {
        const std::optional<std::string> sha256 = file.finishHash();
        if (!sha256)
            return {{}, QStringLiteral("cannot read the file: %1").arg(QString::fromStdString(file.errorText()))};
        row.sha256 = QString::fromStdString(*sha256);
    }
    row.width = sink.header().width;
    row.height = sink.header().height;
    row.pages = sink.header().pages;
    row.page = page;
    row.dpiX = sink.header().dpiX;
    row.dpiY = sink.header().dpiY;
    row.classPixels = sink.classPixels();
    if (settings.suggestOnly) {
        if (const auto limit = sink.histogram().otsuLimitText())
            row.suggestedLimit = QString::fromStdString(*limit);
    }

    // Objects to split: their pixels are read again, their boxes held
    // within what the memory budget leaves.
    if (objects && objects->needsSecondRead()) {
        std::optional<std::uint64_t> available;
        if (settings.memoryBudget) {
            const std::uint64_t total = settings.memoryBudget->totalBytes();
            available = total > sink.reservedBytes() ? total - sink.reservedBytes() : 0;
        }
        auto reserved = reserveWholePicture(settings, objects->planSplits(available));
        if (const QString* refusal = std::get_if<QString>(&reserved))
            return {{}, *refusal};
        SplittingSink again(settings, result.test, *objects);
        decoding::FileSource second;
        std::string failure = second.open(path);
        if (failure.empty()) {
            if (isSlide(second, path))
                failure = decoding::decodeSlide(path, again, decoding::kStreamingLimits);
            else
                failure = decoding::decodePicture(second, again, decoding::onPage(decoding::kStreamingLimits, page - 1))
                              .failure;
        }
        if (failure == SplittingSink::kEnough)
            failure.clear();
        if (!failure.empty())
            return {{}, QStringLiteral("cannot read the picture again to split its objects: %1")
                            .arg(QString::fromStdString(failure))};
    }

    std::shared_ptr<SpillBuffer> objectLines;
    std::shared_ptr<SpillBuffer> lesionLines;
    if (objects) {
        // It finishes the marked copy too.
        if (QString failure = objects->finish(); !failure.isEmpty())
            return {{}, failure};
        row.objects = objects->summary();
        if (settings.objects->lines)
            objectLines = objects->lines();
        lesionLines = objects->lesionLines();
    }

    result.counts = sink.counts();
    // Under a perspective correction: the picture's and the dark pixels' true areas.
    struct CorrectedPictureAreas {
        double picture = 0;
        double dark = 0;
    };
    std::optional<CorrectedPictureAreas> corrected;
    if (settings.scale.kind != ScaleKind::Calibration) {
        PictureScale scale;
        scale.kind = settings.scale.kind;
        scale.fileMm2PerPixel = sink.fileMm2PerPixel();
        std::vector<std::uint64_t> leftOut; // the reference's (the marks') numbers among the objects
        // The objects whose pixels were counted dark but are no picture's
        // dark pixels: the reference, the marks found.
        std::vector<measure::LabelledObject> notDark;
        if (settings.scale.kind == ScaleKind::Dpi) {
            scale.mm2PerPixel = scale.fileMm2PerPixel;
        } else {
            const ReferenceSettings& wanted = *settings.scale.reference;
            if (wanted.marksAt) {
                scale.outlineAsked = true;
                applyMarks(scale, wanted, *wanted.marksAt, row.width, row.height);
                checkReference(scale, wanted);
            } else if (wanted.marks) {
                // The marks found among the dark objects: left out of them
                // as a reference is, whether they give a scale or not.
                scale.outlineAsked = true;
                const ReferenceFinder::FoundMarks found = reference->finishMarks();
                for (const measure::LabelledObject& mark : applyFoundMarks(scale, wanted, found, row.width, row.height))
                    notDark.push_back(mark);
                if (found.marks)
                    checkReference(scale, wanted);
            } else {
                scale.reference = reference->finish();
                scale.rival = reference->rival();
                scale.referenceFloor = reference->floor();
                scale.outlineAsked = wanted.fitsOutline();
                if (scale.reference) {
                    scale.mm2PerPixel = measure::referenceMm2PerPixel(wanted.areaMm2, scale.reference->pixels);
                    // A reference cut off by the edge has no whole outline: flagged edge, its pixels give the scale.
                    if (wanted.fitsOutline() && !scale.reference->touchesEdge) {
                        const measure::PatchRect rect = outlinePatchRect(*scale.reference, row.width, row.height);
                        // Kept from the one reading, else read again.
                        std::optional<measure::PixelPatch> kept = sink.referencePatch(rect);
                        measure::PixelPatch patch;
                        if (kept)
                            patch = std::move(*kept);
                        else if (std::string failure = readPatch(path, page, rect, patch); !failure.empty())
                            return {{}, QStringLiteral("cannot read the reference's outline again: %1")
                                            .arg(QString::fromStdString(failure))};
                        applyOutline(scale, wanted, patch, row.width, row.height);
                    }
                    // The reference is one of the main rule's objects: its
                    // pixels count light, and it is no object of the picture.
                    if (reference->isMainObject())
                        notDark.push_back(*scale.reference);
                }
                checkReference(scale, wanted);
            }
        }
        for (const measure::LabelledObject& object : notDark) {
            result.counts.dark -= object.pixels;
            result.counts.light += object.pixels;
            if (row.objects) {
                leftOut.push_back(object.number);
                row.objects->objects -= 1;
                row.objects->pixels -= object.pixels;
            }
        }
        if (row.objects && scale.mm2PerPixel)
            row.objects->area = measure::scaledArea(*scale.mm2PerPixel, row.objects->pixels);
        const measure::Homography* map = scale.outline && scale.outline->map ? &*scale.outline->map : nullptr;
        if (map) {
            // Every area by the true area of its pixels: the dark pixels by
            // tiles, the reference's at its centroid, the objects each by
            // its moments.
            const measure::Region area = settings.region.value_or(measure::Region{0, 0, row.width, row.height});
            corrected = CorrectedPictureAreas{};
            corrected->picture = map->areaOf(double(area.left), double(area.top), double(area.right()),
                                             double(area.bottom()));
            corrected->dark = sink.tiles().area(*map);
            for (const measure::LabelledObject& object : notDark)
                corrected->dark -= measure::correctedArea(*map, measure::objectMoments(object));
        }
        DeferredObjects::CorrectedAreas sums;
        if (objects) {
            measure::LeafLesions leftOutLesions;
            objectLines = deferred.lines(row.file, scale.mm2PerPixel, leftOut, &leftOutLesions, map, &sums);
            const bool lesionRows = settings.objects->lesions && settings.objects->lesions->rows;
            if (lesionRows)
                lesionLines = deferred.lesionLines(row.file, scale.mm2PerPixel, leftOut, map);
            if (!objectLines || (lesionRows && !lesionLines))
                return {{}, QStringLiteral("cannot keep the objects' lines: the temporary folder cannot be written")};
            if (!settings.objects->lines)
                objectLines.reset();
            // The reference's lesions are no picture's lesions, as its pixels are no object's.
            if (row.objects && row.objects->hasLesions) {
                row.objects->lesionPixels -= leftOutLesions.lesionPixels;
                row.objects->lesions -= leftOutLesions.lesions;
                if (scale.mm2PerPixel)
                    row.objects->lesionArea = measure::scaledArea(*scale.mm2PerPixel, row.objects->lesionPixels);
            }
            if (map && row.objects) {
                row.objects->area = {sums.objects, false};
                row.objects->lesionArea = {sums.lesions, false};
            }
        }
        row.scale = std::move(scale);
    }
    const std::uint64_t scanned = result.counts.dark + result.counts.light;
    if (corrected) {
        result.pictureArea = {corrected->picture, false};
        result.darkArea = {corrected->dark, false};
    } else if (row.scale && row.scale->mm2PerPixel) {
        result.pictureArea = measure::scaledArea(*row.scale->mm2PerPixel, scanned);
        result.darkArea = measure::scaledArea(*row.scale->mm2PerPixel, result.counts.dark);
    } else {
        result.pictureArea =
            measure::calibratedArea(settings.calibration.slope, settings.calibration.intercept, scanned);
        result.darkArea =
            measure::calibratedArea(settings.calibration.slope, settings.calibration.intercept, result.counts.dark);
    }
    result.pictureAreaText = row.hasAreas() ? measure::formatArea(result.pictureArea, '.') : std::string();
    result.darkAreaText = row.hasAreas() ? measure::formatArea(result.darkArea, '.') : std::string();
    result.darkPixelsText = measure::formatCount(result.counts.dark);
    row.result = std::move(result);
    report::CardExtras extras;
    if (card) {
        // The objects' areas at the picture's own scale, when it has one.
        const double mm2PerPixel = row.scale && row.scale->mm2PerPixel ? *row.scale->mm2PerPixel
                                                                        : double(settings.calibration.slope);
        extras = card->finish(objects != nullptr, mm2PerPixel,
                              row.scale && row.scale->outline && row.scale->outline->map ? &*row.scale->outline->map
                                                                                         : nullptr);
        row.objectsTouchingEdge = extras.objectsTouchingEdge;
    }
    PictureOutcome outcome{row, QString(), sink.markedFailure(), objectLines, std::move(extras)};
    outcome.lesionLines = lesionLines;
    if (objects)
        outcome.splitLog = objects->splitLog();
    if (objects) {
        if (outcome.markedFailure.isEmpty())
            outcome.markedFailure = objects->markedFailure();
        outcome.exportFailure = objects->finishExports(objectLines.get());
    } else if (sink.isMarking()) {
        if (QString failure = marked->finish(); !failure.isEmpty())
            outcome.markedFailure = failure;
    }
    if (!target.clash.isEmpty())
        outcome.markedFailure = target.clash;
    return outcome;
}

} // namespace

std::variant<MemoryReservation, QString> reserveWholePicture(const MeasuringSettings& settings, std::uint64_t bytes)
{
    if (settings.memoryBudget == nullptr)
        return MemoryReservation();
    auto reserved = settings.memoryBudget->reserve(bytes);
    if (auto* refusal = std::get_if<std::string>(&reserved))
        return QString::fromStdString(*refusal);
    return std::get<MemoryReservation>(std::move(reserved));
}

PictureOutcome measurePicture(const QByteArray& path, const MeasuringSettings& settings, const MarkedTarget& marked,
                              std::int64_t page, std::size_t turn)
{
    if (settings.stop && settings.stop->load(std::memory_order_relaxed))
        return {{}, QString::fromLatin1(kStoppedReason)};
    try {
        return measureFile(path.toStdString(), settings, marked, page, turn);
    } catch (const std::bad_alloc&) {
        return {{}, QStringLiteral("not enough memory for this picture")};
    }
}

std::string regionOutsideReason(const measure::Region& region, std::int64_t width, std::int64_t height)
{
    if (measure::isInside(region, width, height))
        return {};
    return "The region " + measure::regionText(region) + " reaches outside the picture of " + std::to_string(width)
           + " x " + std::to_string(height) + " pixels.";
}

} // namespace picture_measurement
