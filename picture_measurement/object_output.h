#pragma once

#include "object_exports.h"
#include "object_splitting.h"

#include "measure/calibrated_area.h"
#include "measure/lesion_labelling.h"
#include "measure/object_csv.h"
#include "measure/object_labelling.h"
#include "measure/region.h"

#include "measure/spill_file.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace picture_measurement {

// How a run finds lesions inside its objects (--lesion-rule, --lesion-limit,
// the lesions' floor, --lesions).
struct LesionSettings {
    measure::DarkTest test;
    std::uint64_t minPixels = 0; // the lesions' floor as a pixel count
    bool rows = false;           // one line per lesion (--lesions)
};

// How a run finds objects (--objects, --connectivity, the size floor).
struct ObjectSettings {
    measure::Connectivity connectivity = measure::Connectivity::Eight;
    std::uint64_t minPixels = 0; // the floor as a pixel count, whichever option gave it
    // With a lesion rule, the objects are leaves and their lesions are found too.
    std::optional<LesionSettings> lesions;
    // Whether the objects CSV lines are made: a run with a lesion rule but
    // no --objects labels the leaves for the picture's numbers alone.
    bool lines = true;
    // Under --scale dpi, --min-object-area and --min-lesion-area in mm²,
    // made pixels by each picture's own scale before its first row.
    std::optional<double> minAreaAtPictureScale;
    std::optional<double> minLesionAreaAtPictureScale;
    // The objects' (and lesions') second moments too, for a perspective
    // correction found at the picture's end.
    bool secondMoments = false;
    // With a taught colour model: its classes and symptom classes (the
    // first ones); each object's pixels of each class are counted and its
    // line ends in the class columns (measure::ObjectCsvRow::classes).
    int classes = 0;
    int symptomClasses = 0;
    // --pages: the objects and lesions CSV lines carry the page column
    // after file (see withPageColumn).
    bool pageColumn = false;
    // --split-touching: touching objects split (ObjectSplitter), and the
    // lines end in the columns parent and flags.
    std::optional<SplitSettings> split;
};

// The objects or lesions CSV `line`, whose first field is `file` as
// measure::csvField quotes it, with the page's field after it; the line
// as it is when `page` is 0 (a run that names no pages).
std::string withPageColumn(std::string line, std::string_view file, std::int64_t page);

// The objects or lesions CSV header with the page column after file.
QByteArray headerWithPageColumn(QByteArray header);

// The settings for a picture of `mm2PerPixel` (its file's own scale): the
// mm² floors as the fewest pixels whose mm2PerPixel × pixels reaches them,
// or the pixel floors when higher.
ObjectSettings atPictureScale(ObjectSettings settings, double mm2PerPixel);

// The objects of one measured picture, for its row.
struct ObjectSummary {
    std::uint64_t objects = 0; // kept by the floor
    std::uint64_t pixels = 0;  // their pixels together
    measure::CalibratedArea area; // slope × pixels + intercept, as the dark area is computed
    // With a lesion rule: the kept objects' kept lesions, their pixels
    // together, and slope × those pixels (no intercept, as for one object).
    bool hasLesions = false;
    std::uint64_t lesions = 0;
    std::uint64_t lesionPixels = 0;
    measure::CalibratedArea lesionArea;
};

// The header line of the objects CSV, with its line end.
QByteArray objectsCsvHeader();
// With the lesion columns last when `withLesions`.
QByteArray objectsCsvHeader(bool withLesions);
// Then the class columns of `classes` (none when null).
struct ClassesInUse;
QByteArray objectsCsvHeader(bool withLesions, const ClassesInUse* classes);
// The class columns of an object's line (nothing without classes): its
// pixels of each class, counted by the labeller.
void addClassColumns(measure::ObjectCsvRow& row, const measure::ClassedObject& object, const ObjectSettings& settings);
// The header line of the lesions CSV (--lesions).
QByteArray lesionsCsvHeader();
// The header line of the split log (--split-log): file, page (with
// `withPage`), parent, left, top, width, height, parts.
QByteArray splitLogHeader(bool withPage);

// One line of the objects CSV: `file` as the picture rows show it, the area
// slope × pixels without the intercept (it corrects a whole measurement,
// not each piece of it), centroids with three decimals, '.' as decimal point.
QByteArray objectsCsvLine(const QString& file, const measure::LabelledObject& object, float slope);
// With the lesion columns of `lesions` last.
QByteArray objectsCsvLine(const QString& file, const measure::LabelledObject& object, float slope,
                          const measure::LeafLesions& lesions);

// The first line of the settings file beside an objects CSV, by which a
// later run knows the file as its own to replace.
QByteArray objectsSettingsFirstLine();

// The settings that made an objects CSV, for the JSON file written beside
// it (FILE.json): the CSV's lines carry the file but not how its objects
// were found. Texts as typed on the command line.
struct ObjectsSettingsRecord {
    QString objectsFile;       // the CSV's name as given
    QString version;           // the program's
    QString limitText;         // "." as decimal point
    QString rule;              // "packed", "brightness", ...
    QString region;            // LEFT,TOP,WIDTH,HEIGHT; empty without one
    int connectivity = 8;      // 4 or 8
    std::uint64_t minPixels = 0; // the floor applied, in pixels (0: none)
    QString minPixelsText;     // --min-object-pixels as typed, empty when not given
    QString minAreaText;       // --min-object-area as typed (mm2), empty when not given
    QString slopeText;
    QString interceptText;
    QString calibrationSource; // the calibration file's path, "options" or "defaults"
    // With --scale or a reference: how each picture's area_mm2 was scaled
    // (the table's words for it); empty: the calibration, and no member.
    QString scale;
    // With a lesion rule (lesionRule not empty), its members follow: the
    // rule, the limit, the lesions' floor as typed and as applied, the
    // lesions file (null without one).
    QString lesionRule;
    QString lesionLimitText;
    QString minLesionPixelsText;
    QString minLesionAreaText;
    std::uint64_t lesionFloorPixels = 0;
    QString lesionsFile;
    // With --split-touching (split true), its members follow: the solidity
    // and the depth in pixels as applied.
    bool split = false;
    double splitSolidity = 0;
    double splitDepthPx = 0;
};

// The settings file's bytes: one JSON object, one member a line, the first
// line objectsSettingsFirstLine().
QByteArray objectsSettingsJson(const ObjectsSettingsRecord& settings);

// `text` as a JSON string literal, quotes included.
QString jsonString(const QString& text);

class AtomicFile;
class ObjectsLane;

// Bytes kept in memory up to a size, then in an unnamed temporary file
// (measure::SpillFile: in TMPDIR, buffered): the lines of a picture wait
// here until its turn in the output comes, however many objects it has.
// Offered a lane (see ObjectsLane), a picture whose turn has come by the
// time its lines outgrow memory writes through instead: its lines go on to
// the output a megabyte at a time, and what is still held is the rest.
class SpillBuffer {
public:
    SpillBuffer() = default;
    ~SpillBuffer();
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;

    // The output these bytes go to as picture `turn`'s lines; before
    // anything is appended.
    void offerLane(ObjectsLane* lane, std::size_t turn)
    {
        m_lane = lane;
        m_turn = turn;
    }

    // False when the temporary file cannot be written (a full disk);
    // failure() then says why.
    bool append(const QByteArray& bytes);
    bool append(std::string_view bytes);
    // Everything appended, in order; false when it cannot be read or written.
    bool copyTo(QIODevice& out);
    bool copyTo(const std::function<bool(const char* bytes, std::size_t count)>& out);

    // The system's words for what failed ("the temporary folder /tmp: No
    // space left on device"); empty when nothing did.
    std::string failure() const { return m_file ? m_file->failure() : std::string(); }

private:
    QByteArray m_memory;
    std::unique_ptr<measure::SpillFile> m_file;
    ObjectsLane* m_lane = nullptr; // until asked
    std::size_t m_turn = 0;
    AtomicFile* m_through = nullptr; // its failures show when it is committed
};

// The objects file of a run that delivers its pictures in order: the
// picture whose turn it is (every picture before it delivered) writes its
// lines straight into the file as it is measured, instead of keeping them
// aside (hundreds of megabytes on a picture of a million objects) to copy
// them when it is delivered. Should that picture fail, what it wrote is cut
// off again, so the file holds the same bytes as when every picture waits.
class ObjectsLane {
public:
    explicit ObjectsLane(AtomicFile& file) : m_file(file) {}

    // On the thread measuring picture `turn` (0 the first), at most once,
    // with nothing of its lines written yet: the file when its turn has
    // come (its lines may go straight there), else null.
    AtomicFile* claim(std::size_t turn);
    // On the delivering thread, picture `turn` delivered, its lines still
    // held written when `kept`: what a picture not kept wrote is cut off.
    void delivered(std::size_t turn, bool kept);

private:
    AtomicFile& m_file;
    std::atomic<std::size_t> m_next{0}; // the picture whose turn it is
    // Picture m_next's claim: where its lines began (written by the
    // claiming thread before its outcome is handed over, read on delivery).
    bool m_claimed = false;
    std::int64_t m_start = 0;
};

// The marked picture's companion: an SVG beside it that shows the PNG with
// each kept object's box and number, written as the objects are reported,
// under a temporary name until commit(); destroyed before that, it leaves
// nothing. Plain text, no Qt Gui. Styled by presentation attributes alone
// (fill="none", stroke, font-size), so renderers without CSS draw the boxes
// as outlines. Each number is placed beside its box where it covers no
// number placed before it (above, below, inside, right, left of the box, in
// that order of preference); one with no free place is hidden, its box still
// drawn with the number in its title, and a line at the picture's foot (and
// the SVG's description) lists the hidden numbers.
class MarkedSvgWriter {
public:
    // `overwrite`: a regular file already at the SVG's name is replaced.
    explicit MarkedSvgWriter(bool overwrite = false) : m_overwrite(overwrite) {}

    // The SVG's name for the marked PNG `pngTarget`: .png becomes .svg.
    static QString svgPathFor(const QString& pngTarget);

    // `pngTarget` the marked PNG's path; the SVG takes svgPathFor's name.
    // An empty text, or why it cannot be written (a file of that name exists).
    QString start(const QString& pngTarget, std::int64_t width, std::int64_t height);
    // With `lesions` (the object's lesion tallies, or none) the label also
    // shows its severity as a percentage with one decimal ("3: 12.5%"), the
    // title as the objects CSV writes it.
    void add(const measure::LabelledObject& object, const measure::LeafLesions* lesions = nullptr);
    // Every object added: writes the end and flushes it to the disk, still
    // under the temporary name. An empty text, or why it cannot be written.
    QString complete();
    // After complete(): puts it in place under its name.
    QString commit();

private:
    struct Box {
        double left, top, right, bottom;
    };
    QString refusalOfExisting() const;
    bool coversAPlacedNumber(const Box& box) const;
    void place(const Box& box);

    bool m_overwrite;
    std::unique_ptr<QSaveFile> m_file;
    QString m_target;
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    double m_fontSize = 12;
    // The numbers placed so far, found by the cells of a grid they touch.
    std::vector<Box> m_placed;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_cells;
    std::vector<std::uint64_t> m_hidden; // numbers with no free place
};

// Paints the objects the floor leaves out in the marked picture, in the
// second colour: holds the last `floor` rows (each row's dark flags and
// marked pixels) so that every object below the floor is still at hand
// when it ends, paints it by a flood fill from its first pixel, and passes
// each row on once no object below the floor can still reach it.
class DroppedObjectPainter {
public:
    static constexpr std::uint8_t kDarkFlag = 1;
    static constexpr std::uint8_t kLesionFlag = 2;

    using RowOut = std::function<QString(std::int64_t row, const std::uint32_t* pixels)>;

    // Rows come in `order`; `heldRows` >= 1.
    DroppedObjectPainter(int width, std::int64_t height, measure::RowOrder order, measure::Connectivity connectivity,
                         std::int64_t heldRows, RowOut out);

    // The next row in scan order: its flags (kDarkFlag, kLesionFlag or
    // both, per pixel) and marked pixels are copied. Returns the failure of
    // the row passed on to make room, if any.
    QString hold(const std::uint8_t* flags, const std::uint32_t* pixels);
    // An object that ended below the floor: all its rows are held. Its
    // pixels (those with `flag` connected to its first) become `argb`.
    void paint(const measure::LabelledObject& object, std::uint8_t flag, std::uint32_t argb);
    // Passes on every row still held.
    QString flush();

    static std::uint64_t bytesFor(int width, std::int64_t heldRows);

private:
    std::uint8_t* flagsAt(std::int64_t row);
    std::uint32_t* pixelsAt(std::int64_t row);
    QString release(std::int64_t scanIndex);

    int m_width;
    std::int64_t m_height;
    measure::RowOrder m_order;
    measure::Connectivity m_connectivity;
    std::int64_t m_slots;
    RowOut m_out;
    std::vector<std::uint8_t> m_flags;
    std::vector<std::uint32_t> m_pixels;
    std::int64_t m_fed = 0;     // scan rows held so far
    std::int64_t m_passed = 0;  // scan rows passed on
};

class MarkedPngWriter;
} // namespace picture_measurement
namespace report {
class CardMaker;
}
namespace picture_measurement {

// The objects of one picture as it is measured: labels the bands as they
// come, collects the objects CSV lines, and, when the picture is marked,
// writes the marked rows (through a DroppedObjectPainter under a floor), the
// SVG beside them, and finishes both. Labelling a region, the rectangle is
// the objects' whole world: only its dark pixels count, an object its border
// cuts touches its edge, and objects are reported in the picture's own
// coordinates. The marked copy is extra: a failure to write any of it gives
// it all up (nothing of it stays) and is markedFailure(), while the objects
// are still labelled.
class PictureObjects {
public:
    PictureObjects(const ObjectSettings& settings, float slope, float intercept, QString file);
    ~PictureObjects();

    // The page the lines name (with ObjectSettings::pageColumn).
    void setPage(std::int64_t page) { m_page = page; }

    // Also hands the marked rows (dropped objects painted) and the kept
    // objects to the report's card; before start().
    void setCard(report::CardMaker* card) { m_card = card; }

    // Rows the marked picture holds back at once under the floor (0: none),
    // so that objects the floor leaves out are painted magenta. A marked
    // copy holds as many as an object below the floor can span; the report's
    // thumbnail alone at most kCardHeldBytes of them, the picture's width
    // deciding, so a floor costs it no more than that: an object left out
    // that spans more rows stays green on the thumbnail.
    static std::int64_t heldRows(const ObjectSettings& settings, int width, std::int64_t height, bool marked,
                                 bool card);
    static constexpr std::uint64_t kCardHeldBytes = std::uint64_t{24} << 20;
    // The picture's own scale, known from its file before its first row:
    // the mm² floors become pixels (see atPictureScale). Before start().
    void setPictureScale(double mm2PerPixel) { m_settings = atPictureScale(m_settings, mm2PerPixel); }
    const ObjectSettings& settings() const { return m_settings; }

    // A picture of `width` x `height` pixels, of which `area` (inside it) is
    // labelled. `marked` the picture's marked PNG (already started) or null.
    void start(int width, std::int64_t height, const measure::Region& area, MarkedPngWriter* marked,
               const QString& markedTarget);
    // A band of rows [firstRow, firstRow + count), before the dark scan
    // paints it: its dark flags. Returns how many pixels of the band inside
    // the area are flagged dark, so a scan that paints nothing takes its
    // count from here instead of classifying every pixel again.
    // `excluded` (null, or flags the picture's width a row): pixels that
    // are never dark, whatever the test (a reference found by another rule).
    std::uint64_t classify(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                           std::ptrdiff_t stride, const measure::DarkTest& test,
                           const std::uint8_t* excluded = nullptr);
    // The flags classify() set last: 1 for a dark pixel of the area, the
    // picture's width a row.
    const std::uint8_t* darkFlags() const { return m_flags.data(); }
    // With a hook, each kept object (in the picture's coordinates) goes to it
    // instead of becoming a line: for a scale known only at the picture's end.
    // The hook also gets the object's lesion tallies with a lesion rule
    // (null without one); the lesion hook, each lesion instead of its line.
    using ObjectHook = std::function<void(const measure::LabelledObject&, const measure::LeafLesions*)>;
    void setObjectHook(ObjectHook hook) { m_hook = std::move(hook); }
    void setLesionHook(measure::LesionSink hook) { m_lesionHook = std::move(hook); }
    // With a lesion rule and a marked copy or a card, after the dark scan
    // painted the band and before labelBand(): its lesion pixels in
    // kLesionArgb (nothing otherwise).
    void paintLesions(std::int64_t firstRow, std::int64_t count, std::uint32_t* pixels, std::ptrdiff_t stride) const;
    // The same band after the dark scan painted it: labels it and passes its
    // marked rows on. Bands must come top-down or bottom-up throughout.
    // Returns why the picture cannot be labelled, if it cannot.
    QString labelBand(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride);
    // Every row labelled: the last objects, the held rows, then the marked
    // PNG and the SVG put in place. Returns why the picture's objects cannot
    // be kept (the marked copy is then left unfinished, so nothing of it
    // stays); a failure of the marked copy alone is markedFailure().
    QString finish();

    // Why the marked copy was given up; empty while it stands or when none is written.
    const QString& markedFailure() const { return m_markedFailure; }

    // Also writes the objects out (label picture, GeoJSON, ImageJ regions);
    // before start().
    // `classes`: the classes counted (the properties' class columns), none without.
    void setExports(const ExportTargets& targets, const ClassesInUse* classes = nullptr);
    // After finish(), with the picture's objects CSV lines as the run keeps
    // them (their areas at the picture's own scale, when it has one):
    // writes the exports. An empty text, or why they could not be written
    // (the objects are still counted).
    QString finishExports(SpillBuffer* lines);
    // The exports' runs log asks `gate` before it grows (see
    // measure::LabelRunsLog::setGrowthGate); before start(). Nothing
    // without exports.
    void setExportsGrowthGate(measure::LabelRunsLog::GrowthGate gate)
    {
        if (m_exports)
            m_exports->log()->setGrowthGate(std::move(gate));
    }
    // What the exports hold for a picture `width` wide (0 without them).
    std::uint64_t exportBytesFor(int width) const { return m_exports ? ObjectExports::heldBytesFor(width) : 0; }

    // With ObjectSettings::split, after every row was labelled: whether
    // objects wait to be split, so the picture must be read again (its
    // bands through splitBand()) before finish().
    bool needsSecondRead() const { return m_splitter && m_splitter->hasCandidates(); }
    // The memory the second reading holds at most, the objects too large
    // for `available` bytes (none: no limit) left whole.
    std::uint64_t planSplits(std::optional<std::uint64_t> available)
    {
        return m_splitter ? m_splitter->plan(available) : 0;
    }
    // The first row the second reading needs, after planSplits().
    std::int64_t firstSplitRow() const { return m_splitter ? m_splitter->firstRowNeeded() : 0; }
    // Whether every box to split has been read.
    bool splitsAllRead() const { return !m_splitter || m_splitter->allRead(); }
    // A band of the second reading, its class numbers written as in the first.
    void splitBand(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride,
                   const measure::DarkTest& test)
    {
        if (m_splitter)
            m_splitter->band(firstRow, count, pixels, stride, test);
    }
    // The split log's lines of the picture (after finish()): file, the page
    // with --pages, then ObjectSplitter::release's fields.
    const std::string& splitLog() const { return m_splitLog; }

    ObjectSummary summary() const;
    std::shared_ptr<SpillBuffer> lines() const { return m_lines; }
    // The lines of the lesions CSV, with LesionSettings::rows.
    std::shared_ptr<SpillBuffer> lesionLines() const { return m_lesionLines; }

private:
    void report(const measure::LabelledObject& object, const measure::LeafLesions* lesions = nullptr);
    // The object (in the picture's coordinates) into the lines, the SVG,
    // the card and the exports.
    void pass(const measure::ClassedObject& object, const measure::LeafLesions* lesions);
    void reportLesion(const measure::LabelledLesion& lesion);
    // A lesion (in the picture's coordinates) into the lesions' lines or the hook.
    void writeLesion(const measure::LabelledLesion& lesion);
    // With splitting, after the objects are released: the lesions held until then.
    void releaseLesions();
    // slope × `pixels` as the objects CSV writes an area, valid until the
    // next call with the same `second`.
    const std::string& areaText(std::uint64_t pixels, bool second = false);

    const measure::ObjectLabeller* leafLabeller() const;
    // An object as the labeller of the area reports it, in the picture's coordinates.
    measure::LabelledObject inPicture(measure::LabelledObject object) const;
    void finishLabelling();
    void giveUpMarked(const QString& failure);
    // Why what waits for its turn (the lines, the labellers' spills) cannot
    // be kept, in the system's words; empty while it can.
    QString keepingFailure() const;

    ObjectSettings m_settings;
    float m_slope;
    float m_intercept;
    QString m_file;
    int m_width = 0;
    std::int64_t m_height = 0;
    measure::Region m_area;
    MarkedPngWriter* m_marked = nullptr; // null once given up
    report::CardMaker* m_card = nullptr;
    QString m_markedTarget;
    QString m_markedFailure;
    std::unique_ptr<MarkedSvgWriter> m_svg;
    std::unique_ptr<measure::ObjectLabeller> m_labeller; // without a lesion rule
    std::unique_ptr<measure::LesionLabeller> m_lesionLabeller; // with one
    std::vector<std::uint8_t> m_lesionFlags; // of the band, like m_flags
    std::vector<std::uint8_t> m_heldFlags;   // one row's, for the painter
    std::shared_ptr<SpillBuffer> m_lesionLines;
    bool m_labellingFinished = false;
    std::unique_ptr<DroppedObjectPainter> m_painter;
    std::vector<std::uint8_t> m_flags; // of the band being labelled, the picture's width a row
    // The area's flags of the band as bits, m_bitWords a row, for the leaf
    // labeller (it then finds the runs without reading the flags); empty
    // when the flags were changed after classifying.
    std::vector<std::uint64_t> m_bits;
    std::size_t m_bitWords = 0;
    std::vector<std::uint32_t> m_colours; // its pixels inside the area, before the scan paints them
    bool m_coloursAside = false;          // whether the scan paints them (see start())
    std::shared_ptr<SpillBuffer> m_lines = std::make_shared<SpillBuffer>();
    bool m_linesFailed = false;
    std::string m_fileField; // m_file as the CSV's first field, and the page's with one
    std::int64_t m_page = 0; // 0: the lines carry no page
    std::string m_line;      // the line being written, its capacity kept
    static constexpr std::uint64_t kAreaTexts = 4096;
    std::vector<std::string> m_areaTexts; // by pixels, below kAreaTexts, made when first needed
    std::string m_areaText;
    std::string m_secondAreaText;
    std::int64_t m_nextTop = 0;     // top-down: the next band's first row
    std::int64_t m_nextBottom = -1; // bottom-up: the next band's end
    bool m_bottomUp = false;
    ObjectHook m_hook;
    measure::LesionSink m_lesionHook;
    std::unique_ptr<ObjectExports> m_exports;
    std::unique_ptr<ObjectSplitter> m_splitter;
    std::string m_splitLog;
    measure::SpillFile m_heldLesions; // with splitting: the lesions (LabelledLesion each), until their leaves are numbered
};

// The colour of objects left out by the floor on a marked picture:
// magenta, far from the marking green and from paper and leaves.
inline constexpr std::uint32_t kDroppedArgb = 0xFFFF00FFu;
// The colour of lesion pixels on a marked picture: yellow (255,255,0), the
// window's lesion colour, apart from the marking green and the magenta of
// dropped objects in lightness as well as in hue.
inline constexpr std::uint32_t kLesionArgb = 0xFFFFFF00u;

} // namespace picture_measurement
