/*
 * Finds a picture's reference object, or four corner marks, while its rows stream by. It turns the
 * found outline into a mm² per pixel scale and, when worth it, a perspective map, flags doubts
 * about that scale, and writes the objects and lesions held back until the scale is known.
 * ReferenceFinder is fed in order: start, then classify and label per band (or offer for objects
 * labelled elsewhere), then finish or finishMarks. applyOutline, applyMarks and applyFoundMarks
 * fill the PictureScale, checkReference and ScaleRunCheck add flags, and DeferredObjects replays
 * its spilled records through RecordReader into CSV lines at that scale.
 */
#include "picture_scale.h"

#include "measure/calibrated_area.h"
#include "measure/object_csv.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstring>
#include <numbers>
#include <tuple>
#include <type_traits>

namespace picture_measurement {

namespace {

// An object as it waits for its picture's scale: with its lesions' tallies
// when the run finds lesions.
struct ObjectRecord {
    measure::ClassedObject object; // its class counts 0 without classes
    measure::LeafLesions lesions;
    // Tells lines whether the lesion columns apply; without lesions, the tallies stay zero from
    // the zero-initialised record.
    bool hasLesions;
};
// Records travel through the spill buffer as raw bytes and come back by memcpy, which is only
// defined for trivially copyable types.
static_assert(std::is_trivially_copyable_v<ObjectRecord>);
static_assert(std::is_trivially_copyable_v<measure::LabelledLesion>);

// Takes the records a SpillBuffer gives back and hands each one on.
template <class Record>
class RecordReader final : public QIODevice {
public:
    // Each record takes exactly this many bytes in the stream, with no separator.
    static constexpr qsizetype kRecordBytes = qsizetype(sizeof(Record));

    // Opened at once in write-only mode, so that writes are accepted from the moment it exists.
    explicit RecordReader(std::function<bool(const Record&)> each) : m_each(std::move(each))
    {
        open(QIODevice::WriteOnly);
    }

protected:
    // Nothing can be read back; every read fails.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        // A write may end partway through a record: with 100-byte records, a 250-byte write hands
        // on two records and keeps the last 50 bytes until the next write completes them.
        m_pending.append(data, qsizetype(size));
        qsizetype used = 0;
        while (m_pending.size() - used >= kRecordBytes) {
            Record record;
            std::memcpy(&record, m_pending.constData() + used, sizeof record);
            used += kRecordBytes;
            // A false from the callback, such as a failed append, fails the whole write with -1,
            // which stops the copy that feeds this device.
            if (!m_each(record))
                return -1;
        }
        // Only the bytes of records already handed on are removed; a partial record stays at the
        // front.
        m_pending.remove(0, used);
        return size;
    }

private:
    std::function<bool(const Record&)> m_each;
    QByteArray m_pending;
};

// One decimal place: 0.034 gives "3.4%".
QString percentText(double fraction) { return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%'); }

} // namespace

QString ReferenceSettings::shapeText() const
{
    const QString name = QString::fromUtf8(measure::referenceShapeName(shape));
    // Only a rectangle names its sides, for example "... of 85.6 x 54 mm", each printed in its
    // shortest exact form.
    if (shape != measure::ReferenceShape::Rectangle)
        return name;
    return QStringLiteral("%1 of %2 x %3 mm").arg(name, shortestNumberText(sidesMm[0]), shortestNumberText(sidesMm[1]));
}

void PictureScale::flag(const QString& word, const QString& reason)
{
    // flags and reasons grow together, so the same index gives a flag and its reason.
    flags << word;
    reasons << reason;
}

QString boxText(const measure::LabelledObject& o)
{
    // The box as left,top,width,height in picture pixels.
    return QStringLiteral("%1,%2,%3,%4").arg(o.left).arg(o.top).arg(o.width).arg(o.height);
}

// to_chars with no format gives the shortest text that reads back to the same double, with a point
// whatever the locale: 2.0 gives "2" and 0.1 gives "0.1".
QString shortestNumberText(double value)
{
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

ReferenceFinder::ReferenceFinder(const ReferenceSettings& settings, const measure::DarkTest& mainTest,
                                 bool labelsMain)
    : m_settings(settings), m_mainTest(mainTest), m_labels(settings.pick == ReferencePick::Rule || labelsMain)
{
}

ReferenceFinder::~ReferenceFinder() = default;

void ReferenceFinder::start(int width, std::int64_t height, const measure::Region& area)
{
    m_width = width;
    m_height = height;
    m_area = area;
    // An explicit minimum wins; otherwise the floor is derived from the area's pixel count,
    // multiplied in 64 bits so large pictures do not overflow.
    m_floor = m_settings.referenceMinPixels.value_or(
        measure::referenceMinPixels(std::uint64_t(area.width) * std::uint64_t(area.height)));
}

// The row order is settled only at the first label call, so this reserves for the larger labeller
// of the two orders, plus the band.
std::uint64_t ReferenceFinder::heldBytesFor(const measure::Region& area, std::uint64_t bandPixels) const
{
    if (!m_labels)
        return 0;
    std::uint64_t labelling = 0;
    for (const measure::RowOrder order : {measure::RowOrder::TopDown, measure::RowOrder::BottomUp}) {
        measure::LabellingOptions options = labellingOptions();
        options.order = order;
        labelling = std::max(labelling, measure::ObjectLabeller::heldBytesFor(int(area.width), options, area.height));
    }
    return bandPixels + labelling;
}

measure::LabellingOptions ReferenceFinder::labellingOptions() const
{
    measure::LabellingOptions options;
    options.connectivity = m_settings.connectivity;
    // For the Rule pick every object reaches consider, which then applies m_floor itself.
    options.minPixels = m_settings.pick == ReferencePick::Rule ? 0 : m_settings.minPixels;
    options.order = m_bottomUp ? measure::RowOrder::BottomUp : measure::RowOrder::TopDown;
    options.secondMoments = m_settings.needsSecondMoments();
    return options;
}

void ReferenceFinder::classify(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                               std::ptrdiff_t stride)
{
    if (!m_labels)
        return;
    const measure::DarkTest& test = m_settings.pick == ReferencePick::Rule ? m_settings.test : m_mainTest;
    // The flags cover the whole band width; columns left of and right of the area, and rows
    // outside it, stay 0.
    m_flags.assign(std::size_t(count) * std::size_t(m_width), 0);
    for (std::int64_t r = 0; r < count; ++r) {
        const std::int64_t row = firstRow + r;
        if (row < m_area.top || row >= m_area.bottom())
            continue;
        // Pixels and flags are offset by the area's left edge, so only the area's columns are
        // classified.
        measure::classifyDarkRow(pixels + r * stride + m_area.left, int(m_area.width), test,
                                 m_flags.data() + r * m_width + m_area.left);
    }
}

const std::uint8_t* ReferenceFinder::excluded() const
{
    // Only the Rule pick exposes its dark pixels as excluded; other picks give no mask.
    return m_settings.pick == ReferencePick::Rule ? m_flags.data() : nullptr;
}

QString ReferenceFinder::label(std::int64_t firstRow, std::int64_t count)
{
    if (!m_labels)
        return QString();
    if (!m_labeller) {
        // A picture stored bottom-up gives its last band first.
        m_bottomUp = firstRow > 0;
        m_labeller = std::make_unique<measure::ObjectLabeller>(
            int(m_area.width), m_area.height, labellingOptions(), [this](const measure::LabelledObject& o) {
                measure::LabelledObject inPicture = o;
                inPicture.left += m_area.left;
                inPicture.top += m_area.top;
                inPicture.firstX += m_area.left;
                inPicture.firstY += m_area.top;
                measure::moveSecondMoments(inPicture, m_area.left, m_area.top);
                inPicture.sumX += std::uint64_t(m_area.left) * o.pixels;
                inPicture.sumY += std::uint64_t(m_area.top) * o.pixels;
                consider(inPicture);
            });
    }
    for (std::int64_t i = 0; i < count; ++i) {
        // Bottom-up, each band's rows are fed last to first, so the labeller receives them in one
        // continuous order.
        const std::int64_t r = m_bottomUp ? count - 1 - i : i;
        const std::int64_t row = firstRow + r;
        if (row >= m_area.top && row < m_area.bottom())
            m_labeller->addRow(m_flags.data() + r * m_width + m_area.left);
    }
    return QString();
}

void ReferenceFinder::offer(const measure::LabelledObject& object)
{
    // When the finder labels for itself, objects offered from outside are ignored, so none is
    // considered twice.
    if (!m_labels)
        consider(object);
}

bool ReferenceFinder::isBetter(const measure::LabelledObject& a, const measure::LabelledObject& b) const
{
    // Smallest prefers fewer pixels and any other pick more; the comparison is strict, so on a tie
    // the object already held stays.
    return m_settings.pick == ReferencePick::Smallest ? a.pixels < b.pixels : a.pixels > b.pixels;
}

double ReferenceFinder::cornerDistance(int quarter, const measure::LabelledObject& object) const
{
    // Adding 0.5 moves the centroid to pixel centres. Quarters run clockwise from 0 at the
    // top-left to 3 at the bottom-left, matching kQuarters, and each is measured against the
    // area's matching corner.
    const double x = object.centroidX() + 0.5, y = object.centroidY() + 0.5;
    const double cornerX = quarter == 1 || quarter == 2 ? double(m_area.right()) : double(m_area.left);
    const double cornerY = quarter >= 2 ? double(m_area.bottom()) : double(m_area.top);
    return std::hypot(x - cornerX, y - cornerY);
}

void ReferenceFinder::considerMark(const measure::LabelledObject& object)
{
    // A mark must lie wholly inside the picture, have at least max(kMarkMinPixels, minPixels)
    // pixels, and carry second moments for the shape test.
    if (object.touchesEdge || object.pixels < std::max(kMarkMinPixels, m_settings.minPixels)
        || !object.hasSecondMoments)
        return;
    // The covariance of the pixels' centres (the half pixel cancels).
    const double n = double(object.pixels);
    const double mx = double(object.sumX) / n, my = double(object.sumY) / n;
    const double cxx = object.sumXX / n - mx * mx, cxy = object.sumXY / n - mx * my, cyy = object.sumYY / n - my * my;
    const double det = cxx * cyy - cxy * cxy;
    // A zero or negative determinant, such as that of a single line of pixels, or a NaN, is no
    // filled shape.
    if (!(det > 0))
        return;
    // A filled ellipse of semi-axes a and b has variances a²/4 and b²/4
    // along them: π a b = 4π √det. A disc of 4 pixels' radius fills 0.98
    // of it, a square or rectangle 0.955.
    const double fill = n / (4 * std::numbers::pi * std::sqrt(det));
    // longer and shorter are the variances along the main axes. For a disc of radius r each
    // variance is r²/4, so 4π√det is πr² and fill is n/(πr²), close to 1.
    const double half = (cxx + cyy) / 2, spread = std::sqrt(std::max(0.0, (cxx - cyy) * (cxx - cyy) / 4 + cxy * cxy));
    const double longer = half + spread, shorter = half - spread;
    // shorter below 0.25 longer is an axis ratio past 2:1. For example, cxx 4, cyy 1 and cxy 0
    // give longer 4 and shorter 1, which just passes.
    if (fill < 0.97 || fill > 1.05 || shorter < 0.25 * longer)
        return;
    const bool right = object.centroidX() + 0.5 >= double(m_area.left) + double(m_area.width) / 2;
    const bool bottom = object.centroidY() + 0.5 >= double(m_area.top) + double(m_area.height) / 2;
    // The quarter is chosen by the centroid against the area's middle, numbered clockwise from the
    // top-left.
    const int quarter = bottom ? (right ? 2 : 3) : (right ? 1 : 0);
    auto& [nearest, next] = m_marks[std::size_t(quarter)];
    const double d = cornerDistance(quarter, object);
    // Each quarter keeps its two marks nearest the corner; a new nearest moves the old one to
    // second place.
    if (!nearest || d < cornerDistance(quarter, *nearest)) {
        next = nearest;
        nearest = object;
    } else if (!next || d < cornerDistance(quarter, *next)) {
        next = object;
    }
}

ReferenceFinder::FoundMarks ReferenceFinder::finishMarks()
{
    if (m_labeller)
        m_labeller->finish();
    // Listed in quarter order, so q indexes the name directly.
    static const char* const kQuarters[4] = {"top-left", "top-right", "bottom-right", "bottom-left"};
    FoundMarks found;
    QStringList missing, ambiguous;
    std::array<measure::LabelledObject, 4> marks;
    for (int q = 0; q < 4; ++q) {
        const auto& [nearest, next] = m_marks[std::size_t(q)];
        if (!nearest) {
            missing << QLatin1String(kQuarters[q]);
            continue;
        }
        marks[std::size_t(q)] = *nearest;
        // A runner-up less than 1.25 times as far from the corner makes the quarter ambiguous: at
        // 100 and 120 pixels it is ambiguous, at 100 and 130 it is not.
        if (next && cornerDistance(q, *next) < 1.25 * cornerDistance(q, *nearest))
            ambiguous << QStringLiteral("%1 quarter (boxes %2 and %3)")
                             .arg(QLatin1String(kQuarters[q]), boxText(*nearest), boxText(*next));
    }
    found.missing = missing.join(QLatin1String(", "));
    found.ambiguous = ambiguous.join(QLatin1String("; "));
    // With a quarter missing or ambiguous, the size test is not made and found.marks stays empty.
    if (!missing.isEmpty() || !ambiguous.isEmpty())
        return found;
    // Four marks of one size seen at a tilt differ by the cube of the
    // ratio of w between them: under 4 times up to 25° for a lens as wide
    // as the picture. A leaf taken for a missing mark is tens of times one.
    const auto [least, most] = std::minmax_element(
        marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.pixels < b.pixels; });
    // For example, marks of 400 and 1700 pixels fail, since 1700 is more than 4 × 400 = 1600.
    if (most->pixels > 4 * least->pixels) {
        QStringList sizes;
        for (const measure::LabelledObject& mark : marks)
            sizes << QString::number(mark.pixels);
        found.unlike = QStringLiteral("the dark discs nearest the corners are no four marks: they differ in size "
                                      "more than 4 times (%1 pixels, clockwise from the top-left)")
                           .arg(sizes.join(QLatin1String(", ")));
        return found;
    }
    // The marks are listed clockwise from the top-left.
    found.marks = marks;
    return found;
}

void ReferenceFinder::consider(const measure::LabelledObject& object)
{
    // In marks mode every object goes to considerMark, so m_best and the shaped candidates stay
    // empty.
    if (m_settings.findsMarks()) {
        considerMark(object);
        return;
    }
    // A speck or a hair is no reference, and below the floor no shape can be told.
    if (object.pixels < m_floor)
        return;
    // Objects come in number order: on a tie the first stays.
    if (!m_best || isBetter(object, *m_best))
        m_best = object;
    // m_best follows the preferred object of any shape; only objects that fit the asked shape
    // compete for m_bestShaped.
    if (m_settings.shape == measure::ReferenceShape::Any
        || !measure::hasReferenceShape(m_settings.shape, object.pixels, object.width, object.height,
                                       m_settings.aspect()))
        return;
    if (!m_bestShaped || isBetter(object, *m_bestShaped)) {
        // The displaced winner becomes the rival, which checkReference reports as an ambiguous
        // reference.
        m_rivalShaped = m_bestShaped;
        m_bestShaped = object;
    } else if (!m_rivalShaped || isBetter(object, *m_rivalShaped)) {
        m_rivalShaped = object;
    }
}

std::vector<const measure::LabelledObject*> ReferenceFinder::contenders() const
{
    std::vector<const measure::LabelledObject*> objects;
    // The shaped winner comes first; the list can hold the same object twice when the best of all
    // is also shaped. The pointers point into the finder and change when it considers more
    // objects.
    if (m_bestShaped)
        objects.push_back(&*m_bestShaped);
    if (m_best)
        objects.push_back(&*m_best);
    return objects;
}

std::optional<measure::LabelledObject> ReferenceFinder::finish()
{
    if (m_labeller)
        m_labeller->finish();
    // A shaped winner is preferred, then the best object of any shape; the result is empty when no
    // object reached the floor.
    return m_bestShaped ? m_bestShaped : m_best;
}

bool DeferredObjects::add(const measure::LabelledObject& object, const measure::LeafLesions* lesions)
{
    ObjectRecord record{};
    // Only the LabelledObject part is copied; class pixels are added only when classes are in use,
    // and otherwise stay zero.
    static_cast<measure::LabelledObject&>(record.object) = object;
    if (m_classes > 0)
        record.object.classPixels = static_cast<const measure::ClassedObject&>(object).classPixels;
    record.hasLesions = lesions != nullptr;
    if (lesions)
        record.lesions = *lesions;
    // m_failed sticks: after the first failed append nothing more is written, and lines and
    // lesionLines give nullptr.
    if (!m_failed && !m_records->append(QByteArray(reinterpret_cast<const char*>(&record), sizeof record)))
        m_failed = true;
    return !m_failed;
}

bool DeferredObjects::addLesion(const measure::LabelledLesion& lesion)
{
    if (!m_failed && !m_lesions->append(QByteArray(reinterpret_cast<const char*>(&lesion), sizeof lesion)))
        m_failed = true;
    return !m_failed;
}

namespace {

std::string scaledAreaText(std::optional<double> mm2PerPixel, std::uint64_t pixels)
{
    return mm2PerPixel ? measure::formatArea(measure::scaledArea(*mm2PerPixel, pixels), '.') : std::string();
}

} // namespace

std::shared_ptr<SpillBuffer> DeferredObjects::lines(const QString& file, std::optional<double> mm2PerPixel,
                                                    const std::vector<std::uint64_t>& leftOut,
                                                    measure::LeafLesions* leftOutLesions,
                                                    const measure::Homography* map, CorrectedAreas* sums) const
{
    if (m_failed)
        return nullptr;
    auto out = std::make_shared<SpillBuffer>();
    const std::string name = file.toStdString();
    // The callback captures out, name and the lists by reference; it runs only within copyTo
    // below.
    RecordReader<ObjectRecord> reader([&](const ObjectRecord& record) {
        const measure::LabelledObject& o = record.object;
        // Left-out objects give no row, but their lesion tallies are added to leftOutLesions when
        // the caller asks for them.
        if (std::find(leftOut.begin(), leftOut.end(), o.number) != leftOut.end()) {
            if (leftOutLesions) {
                leftOutLesions->lesionPixels += record.lesions.lesionPixels;
                leftOutLesions->lesions += record.lesions.lesions;
            }
            return true;
        }
        measure::ObjectCsvRow row = measure::objectCsvRow(o);
        row.withLesions = record.hasLesions;
        row.lesionPixels = record.lesions.lesionPixels;
        row.lesions = record.lesions.lesions;
        if (m_classes > 0) {
            row.classes = m_classes;
            row.symptomClasses = m_symptomClasses;
            row.classPixels = record.object.classPixels;
        }
        // Under a perspective correction, the object's own mm² per pixel:
        // its true area over its pixels.
        std::optional<double> scale = mm2PerPixel;
        // With a map, each object gets its own scale: 1000 pixels with a corrected area of 50 mm²
        // give 0.05 mm² per pixel, so 200 lesion pixels add 10 mm² to sums->lesions.
        if (map && o.pixels > 0) {
            const double area = measure::correctedArea(*map, measure::objectMoments(o));
            scale = area / double(o.pixels);
            if (sums) {
                sums->objects += area;
                sums->lesions += *scale * double(row.lesionPixels);
            }
        }
        // A failed append returns false, which stops the reader; copyTo then fails and nullptr is
        // returned.
        return out->append(QByteArray::fromStdString(withPageColumn(
            measure::objectsCsvLine(name, row, scaledAreaText(scale, o.pixels), scale.value_or(0.0),
                                    scaledAreaText(scale, row.lesionPixels)),
            name, m_page)));
    });
    if (!m_records->copyTo(reader))
        return nullptr;
    return out;
}

std::shared_ptr<SpillBuffer> DeferredObjects::lesionLines(const QString& file, std::optional<double> mm2PerPixel,
                                                          const std::vector<std::uint64_t>& leftOut,
                                                          const measure::Homography* map) const
{
    if (m_failed)
        return nullptr;
    auto out = std::make_shared<SpillBuffer>();
    const std::string name = file.toStdString();
    RecordReader<measure::LabelledLesion> reader([&](const measure::LabelledLesion& lesion) {
        // The reference's lesions go with it; their numbers are skipped, as its own is.
        if (std::find(leftOut.begin(), leftOut.end(), lesion.leaf) != leftOut.end())
            return true;
        const measure::LabelledObject& l = lesion.lesion;
        const measure::LesionCsvRow row{lesion.leaf, l.number,       l.pixels,       l.left,        l.top,
                                        l.width,     l.height,       l.centroidX(), l.centroidY(), l.touchesEdge};
        std::optional<double> scale = mm2PerPixel;
        if (map && l.pixels > 0)
            scale = measure::correctedArea(*map, measure::objectMoments(l)) / double(l.pixels);
        return out->append(QByteArray::fromStdString(
            withPageColumn(measure::lesionsCsvLine(name, row, scaledAreaText(scale, l.pixels)), name, m_page)));
    });
    if (!m_lesions->copyTo(reader))
        return nullptr;
    return out;
}

namespace {

void flagTilt(PictureScale& scale)
{
    // Only a tilt that was actually measured is compared with the limit.
    if (scale.outline && scale.outline->tiltKnown && scale.outline->tiltDeg > measure::kTiltLimitDeg)
        scale.flag(kFlagTilt, QStringLiteral("the camera is tilted %1 degrees from the reference's plane, more "
                                             "than the %2 the correction is trusted to")
                                  .arg(QString::number(scale.outline->tiltDeg, 'f', 1))
                                  .arg(measure::kTiltLimitDeg));
}

} // namespace

void checkReference(PictureScale& scale, const ReferenceSettings& settings)
{
    // With marks, only outline problems and tilt are flagged; the marks' own missing, ambiguous
    // and size flags come from applyFoundMarks.
    if (settings.marks) {
        if (!scale.outlineProblems.isEmpty())
            scale.flag(kFlagShape, scale.outlineProblems.join(QLatin1String("; ")) + QStringLiteral(
                                       ", so the picture has no scale: its areas are left empty"));
        flagTilt(scale);
        return;
    }
    // Without a reference there is nothing more to check, so only this flag is raised.
    if (!scale.reference) {
        scale.flag(kFlagMissing, QStringLiteral("no object of at least %1 pixels was found for the reference, so "
                                                "the picture has no scale: its areas are left empty")
                                     .arg(scale.referenceFloor));
        return;
    }
    const measure::LabelledObject& reference = *scale.reference;
    if (reference.touchesEdge)
        scale.flag(kFlagEdge, QStringLiteral("the reference at %1 touches the edge, so it may be cut off")
                                  .arg(boxText(reference)));
    if (!scale.outlineProblems.isEmpty())
        scale.flag(kFlagShape, scale.outlineProblems.join(QLatin1String("; ")));
    // A fitted outline was already checked for its shape. If the fit was tried and failed, its
    // reason is already among the problems. Otherwise the pixel box is tested; a reference
    // touching the edge is tested this way even when outlines are fitted.
    if (scale.outline) {
        flagTilt(scale);
    } else if (settings.fitsOutline() && !reference.touchesEdge) {
        // The fit failed: its reason is among the outline's problems.
    } else if (!measure::hasReferenceShape(settings.shape, reference.pixels, reference.width, reference.height,
                                           settings.aspect()))
        scale.flag(kFlagShape, QStringLiteral("the reference is not a %1: %2 pixels in a box of %3 x %4")
                                   .arg(settings.shapeText())
                                   .arg(reference.pixels)
                                   .arg(reference.width)
                                   .arg(reference.height));
    // The rival is the runner-up from the finder's shaped candidates.
    if (scale.rival)
        scale.flag(kFlagAmbiguous, QStringLiteral("two or more objects are a %1 that could be the reference: %2 "
                                                  "(taken) and %3")
                                       .arg(settings.shapeText(), boxText(reference), boxText(*scale.rival)));
    if (scale.mm2PerPixel && scale.fileMm2PerPixel) {
        // The scale from the reference and the one from the file's resolution are flagged when
        // their relative difference exceeds 0.02.
        const double apart = measure::relativeDifference(*scale.mm2PerPixel, *scale.fileMm2PerPixel);
        if (apart > 0.02)
            scale.flag(kFlagDpi, QStringLiteral("the reference gives %1 mm2 per pixel, the file's resolution %2 "
                                                "(%3 apart, more than 2%)")
                                     .arg(shortestNumberText(*scale.mm2PerPixel),
                                          shortestNumberText(*scale.fileMm2PerPixel), percentText(apart)));
    }
}

measure::PatchRect outlinePatchRect(const measure::LabelledObject& reference, std::int64_t width,
                                    std::int64_t height)
{
    return measure::referencePatchRect(reference.left, reference.top, reference.width, reference.height, width,
                                       height);
}

namespace {

QString lengthsText(const std::vector<double>& sides)
{
    // Each length has two decimals and they are joined by commas, for example "120.00,80.50".
    QStringList texts;
    for (const double side : sides)
        texts << QString::number(side, 'f', 2);
    return texts.join(u',');
}

// Whether the map from the reference's corners (or the marks) corrects the
// perspective, as the perspective column says.
void decidePerspective(ReferenceOutline& outline, const measure::Homography& map, const measure::CameraFacts& camera,
                       const ReferenceSettings& settings, const QString& shapeName, std::int64_t width,
                       std::int64_t height, bool marks = false)
{
    const QString corners = marks ? QStringLiteral("the marks") : QStringLiteral("the reference's corners");
    // The whole picture on the near side of the plane's horizon: w keeps its sign.
    bool beforeHorizon = true;
    // h[8] is w at the picture's origin. Every corner's w must share its sign and none may be
    // zero, or part of the picture lies on or past the plane's horizon.
    const double w0 = map.h[8];
    for (const measure::Point2 corner : {measure::Point2{0, 0}, measure::Point2{double(width), 0},
                                         measure::Point2{double(width), double(height)},
                                         measure::Point2{0, double(height)}}) {
        const double w = map.h[6] * corner.x + map.h[7] * corner.y + map.h[8];
        if (w * w0 <= 0 || (w0 == 0))
            beforeHorizon = false;
    }
    // The correction extrapolates from the reference's corners: it is
    // made only when they fit a square seen by a plausible camera at
    // a tilt worth correcting, or it would add the corners' noise.
    const double size = double(std::max(width, height));
    // The tests run in order, and the first one that holds names why no correction is made; only a
    // map that passes all of them is kept.
    if (!settings.perspective)
        outline.perspective = QStringLiteral("none");
    else if (camera.squareness > measure::kSquarenessLimit)
        outline.perspective = QStringLiteral("none: %2 fit no %1 seen by a camera").arg(shapeName, corners);
    else if (camera.focalPixels < 0.3 * size || camera.focalPixels > 10 * size)
        outline.perspective = QStringLiteral("none: no tilt measurable from %1")
                                  .arg(marks ? QStringLiteral("the marks") : QStringLiteral("the reference"));
    else if (camera.tiltDeg < measure::kLeastCorrectedTiltDeg)
        outline.perspective = QStringLiteral("none: tilted less than %1 degree").arg(measure::kLeastCorrectedTiltDeg);
    else if (!beforeHorizon)
        outline.perspective = QStringLiteral("none: the picture reaches past the reference plane's horizon");
    else {
        outline.map = map;
        outline.perspective = QStringLiteral("corrected");
    }
}

} // namespace

void applyOutline(PictureScale& scale, const ReferenceSettings& settings, const measure::PixelPatch& patch,
                  std::int64_t width, std::int64_t height)
{
    const measure::LabelledObject& reference = *scale.reference;
    ReferenceOutline outline;
    const QString shapeName = settings.shapeText();
    // Four straight sides fitted, but corners that fit no square seen
    // by a camera centred on the picture: a cut-out that is not quite
    // square, or a crop whose optical centre is elsewhere. Any convex
    // quadrilateral is a square seen by some camera whose optical
    // centre may lie anywhere, so that cannot be told from one picture,
    // and a correction extrapolated from a wrong square is far worse
    // than none (a 5 % trapezoid read as a tilt scales one side of the
    // picture twice the other). Its fitted area still gives the scale
    // where it lies, whatever the leaves' limit.
    bool fittedAreaHolds = false;
    // A disc gives its two fitted diameters as sides and has no corners, so its perspective is
    // never corrected.
    if (settings.shape == measure::ReferenceShape::Disc) {
        const measure::EllipseFit fit =
            measure::fitReferenceEllipse(patch, reference.left, reference.top, reference.width, reference.height);
        // A failed fit returns at once, leaving scale.outline and scale.mm2PerPixel as they were.
        if (!fit.ellipse) {
            scale.outlineProblems << (QStringLiteral("the reference's outline fits no %1: %2 (its pixels give the scale)")
                                       .arg(shapeName, QString::fromStdString(fit.failure)));
            return;
        }
        const measure::FittedEllipse& e = *fit.ellipse;
        outline.sides = {2 * e.semiMajor, 2 * e.semiMinor};
        outline.fittedPixels = e.area;
        outline.perspective = QStringLiteral("none: a disc gives no corners");
        // A disc is refused when its axes differ by more than 5%, or when its edges lie more than
        // max(0.5, 1% of the minor semi-axis) pixels off the ellipse on average.
        if (e.semiMajor > e.semiMinor * 1.05)
            scale.outlineProblems << QStringLiteral("the reference is not a disc: its fitted axes are %1 pixels")
                                         .arg(lengthsText(outline.sides));
        else if (e.rms > std::max(0.5, 0.01 * e.semiMinor))
            scale.outlineProblems << QStringLiteral("the reference is not a disc: its edges are %1 pixels off the "
                                                    "fitted ellipse")
                                         .arg(QString::number(e.rms, 'f', 2));
    } else {
        const measure::QuadFit fit =
            measure::fitReferenceQuad(patch, reference.left, reference.top, reference.width, reference.height);
        if (!fit.quad) {
            scale.outlineProblems << (QStringLiteral("the reference's outline fits no %1: %2 (its pixels give the scale)")
                                       .arg(shapeName, QString::fromStdString(fit.failure)));
            return;
        }
        const measure::FittedQuad& quad = *fit.quad;
        outline.quad = quad;
        outline.sides.assign(quad.lengths.begin(), quad.lengths.end());
        outline.fittedPixels = quad.area;
        // A side that is no straight line: a blob, a torn corner, a leaf across it.
        double worst = 0;
        for (const measure::FittedLine& side : quad.sides)
            worst = std::max(worst, side.rms);
        const double shortest = *std::min_element(quad.lengths.begin(), quad.lengths.end());
        // The tolerance is max(0.75, 2% of the shortest side) pixels: with a shortest side of 100
        // pixels, a side may be 2 pixels off its line.
        const bool straight = worst <= std::max(0.75, 0.02 * shortest);
        if (!straight)
            scale.outlineProblems << QStringLiteral("the reference's sides are not straight (%1 pixels off a line): "
                                                    "it is not four-sided")
                                         .arg(QString::number(worst, 'f', 2));
        // A square's side; a rectangle's sides either way round (the top
        // side the longer or the shorter one): of the ways whose corners fit
        // the rectangle seen by a camera, the one seen at the lesser tilt
        // (the other way round a camera tilted far enough foreshortens the
        // rectangle into the picture's too), else the better fit.
        std::optional<measure::Homography> map;
        measure::CameraFacts camera;
        if (settings.shape == measure::ReferenceShape::Rectangle) {
            // Both orientations are tried. The rank first prefers a fit as a camera-seen
            // rectangle, then the lesser tilt, then the better squareness.
            for (const bool longerOnTop : {true, false}) {
                const double across = settings.sidesMm[longerOnTop ? 0 : 1];
                const double down = settings.sidesMm[longerOnTop ? 1 : 0];
                const auto candidate = measure::homographyToRectangle(quad.corners, across, down);
                if (!candidate)
                    continue;
                const measure::CameraFacts facts = measure::cameraFacts(*candidate, width, height);
                const auto rank = [](const measure::CameraFacts& c) {
                    return std::tuple(c.squareness > measure::kSquarenessLimit, c.tiltDeg, c.squareness);
                };
                if (!map || rank(facts) < rank(camera)) {
                    map = candidate;
                    camera = facts;
                }
            }
        } else {
            // A square's side is the root of its area: 400 mm² gives 20 mm.
            const double side = std::sqrt(settings.areaMm2);
            map = measure::homographyToRectangle(quad.corners, side, side);
            if (map)
                camera = measure::cameraFacts(*map, width, height);
        }
        if (!map) {
            outline.perspective = QStringLiteral("none: the reference's corners make no quadrilateral");
        } else {
            outline.tiltDeg = camera.tiltDeg;
            outline.tiltKnown = camera.squareness <= measure::kSquarenessLimit;
            // Only four straight sides can make the fitted area hold; a crooked outline has its
            // own problem already.
            if (straight && camera.squareness > measure::kSquarenessLimit) {
                scale.outlineProblems << QStringLiteral("the reference is not a %1: its sides %2 pixels fit no "
                                                        "%1 seen by a camera with its optical centre at the "
                                                        "picture's centre (%3 off; its fitted area gives the "
                                                        "scale, no perspective corrected)")
                                             .arg(shapeName, lengthsText(outline.sides),
                                                  QString::number(camera.squareness * 100, 'f', 1) + u'%');
                fittedAreaHolds = true;
            }
            decidePerspective(outline, *map, camera, settings, shapeName, width, height);
        }
    }
    // An outline of another shape gives no area of the known one: the
    // pixels keep giving the scale, flagged; four straight sides give
    // their area, flagged.
    if (!scale.outlineProblems.isEmpty()) {
        outline.map.reset();
        outline.tiltKnown = false;
        outline.perspective = QStringLiteral("none: the reference is not a %1").arg(shapeName);
        if (fittedAreaHolds && scale.outlineProblems.size() == 1)
            scale.mm2PerPixel = settings.areaMm2 / outline.fittedPixels;
    } else {
        // For example, 400 mm² over 10000 fitted pixels gives 0.04 mm² per pixel.
        scale.mm2PerPixel = settings.areaMm2 / outline.fittedPixels;
    }
    // Under a correction, the scale at the picture's centre comes from the map; otherwise it is
    // the single scale, or 0 when there is none.
    outline.centreMm2PerPixel = outline.map ? outline.map->mm2PerPixelAt({double(width) / 2, double(height) / 2})
                                            : scale.mm2PerPixel.value_or(0.0);
    scale.outline = std::move(outline);
}

void applyMarks(PictureScale& scale, const ReferenceSettings& settings, const std::array<measure::Point2, 4>& at,
                std::int64_t width, std::int64_t height)
{
    const QString shapeName = QStringLiteral("rectangle of %1 x %2 mm")
                                  .arg(shortestNumberText(settings.marksMm[0]), shortestNumberText(settings.marksMm[1]));
    ReferenceOutline outline;
    measure::FittedQuad quad;
    quad.corners = at;
    // Side lengths and the shoelace area are taken in the given order of corners. For corners
    // (0,0), (100,0), (100,100), (0,100), the area is 10000.
    for (std::size_t k = 0; k < 4; ++k) {
        const measure::Point2 a = at[k];
        const measure::Point2 b = at[(k + 1) % 4];
        quad.lengths[k] = std::hypot(b.x - a.x, b.y - a.y);
        quad.area += (a.x * b.y - b.x * a.y) / 2;
    }
    // The absolute value makes the area independent of the direction the corners wind in.
    quad.area = std::abs(quad.area);
    outline.quad = quad;
    outline.sides.assign(quad.lengths.begin(), quad.lengths.end());
    outline.fittedPixels = quad.area;
    for (std::size_t k = 0; k < 4; ++k) {
        // Only the far edges are checked: a mark past the width or height is reported.
        if (at[k].x > double(width) || at[k].y > double(height))
            scale.outlineProblems << QStringLiteral("mark %1 at %2,%3 lies outside the picture of %4 x %5 pixels")
                                         .arg(k + 1)
                                         .arg(shortestNumberText(at[k].x), shortestNumberText(at[k].y))
                                         .arg(width)
                                         .arg(height);
    }
    const auto map = measure::homographyToRectangle(at, settings.marksMm[0], settings.marksMm[1]);
    if (!map) {
        scale.outlineProblems << QStringLiteral("the marks make no quadrilateral");
        outline.perspective = QStringLiteral("none: the marks make no quadrilateral");
    } else {
        const measure::CameraFacts camera = measure::cameraFacts(*map, width, height);
        outline.tiltDeg = camera.tiltDeg;
        outline.tiltKnown = camera.squareness <= measure::kSquarenessLimit;
        if (camera.squareness > measure::kSquarenessLimit)
            scale.outlineProblems << QStringLiteral("the marks at sides of %1 pixels fit no %2 seen by a camera "
                                                    "(%3 off)")
                                         .arg(lengthsText(outline.sides), shapeName,
                                              QString::number(camera.squareness * 100, 'f', 1) + u'%');
        decidePerspective(outline, *map, camera, settings, shapeName, width, height, true);
    }
    // Marks out of place give no scale at all: the picture's areas are left
    // empty rather than measured at a wrong one.
    if (!scale.outlineProblems.isEmpty()) {
        outline.map.reset();
        outline.tiltKnown = false;
        if (map)
            outline.perspective = QStringLiteral("none: the marks are out of place");
        // Any problem with the marks leaves the picture with no scale at all.
        scale.mm2PerPixel.reset();
    } else {
        // The marks' known area in mm² over the pixel area of their quadrilateral.
        scale.mm2PerPixel = settings.areaMm2 / outline.fittedPixels;
    }
    outline.centreMm2PerPixel = outline.map ? outline.map->mm2PerPixelAt({double(width) / 2, double(height) / 2})
                                            : scale.mm2PerPixel.value_or(0.0);
    scale.outline = std::move(outline);
}

std::vector<measure::LabelledObject> applyFoundMarks(PictureScale& scale, const ReferenceSettings& settings,
                                                     const ReferenceFinder::FoundMarks& found, std::int64_t width,
                                                     std::int64_t height)
{
    std::vector<measure::LabelledObject> marks;
    if (found.marks) {
        std::array<measure::Point2, 4> at;
        for (std::size_t k = 0; k < 4; ++k) {
            const measure::LabelledObject& mark = (*found.marks)[k];
            // The marks' centres are taken at pixel centres, as in considerMark.
            at[k] = {mark.centroidX() + 0.5, mark.centroidY() + 0.5};
            marks.push_back(mark);
        }
        applyMarks(scale, settings, at, width, height);
        return marks;
    }
    // Missing, ambiguous and unlike are each flagged on their own; with no marks the returned list
    // stays empty.
    if (!found.missing.isEmpty())
        scale.flag(kFlagMissing, QStringLiteral("no mark was found in the %1 quarter of the picture "
                                                "(a dark disc or ellipse of at least %2 pixels not "
                                                "touching the edge), so the picture has no scale: its "
                                                "areas are left empty")
                                     .arg(found.missing)
                                     .arg(std::max(ReferenceFinder::kMarkMinPixels, settings.minPixels)));
    if (!found.ambiguous.isEmpty())
        scale.flag(kFlagAmbiguous, QStringLiteral("two dark discs could be the mark nearest a "
                                                  "corner, in the %1, so the picture has no scale: "
                                                  "its areas are left empty")
                                       .arg(found.ambiguous));
    if (!found.unlike.isEmpty())
        scale.flag(kFlagShape, found.unlike + QStringLiteral(", so the picture has no scale: its "
                                                             "areas are left empty"));
    return marks;
}

void ScaleRunCheck::check(PictureScale& scale)
{
    // Only scales from a found reference are checked and remembered; other kinds and pictures
    // without a scale leave the run untouched.
    if (scale.kind != ScaleKind::Reference || !scale.mm2PerPixel)
        return;
    // The value is compared with the median of the pictures before it and is then added even when
    // flagged, so it counts for the pictures after it.
    if (wouldFlag(*scale.mm2PerPixel)) {
        const double middle = measure::median(m_before);
        const double apart = measure::relativeDifference(*scale.mm2PerPixel, middle);
        scale.flag(kFlagRun, QStringLiteral("the reference gives %1 mm2 per pixel, %2 from the median %3 of "
                                                "the %4 pictures before it (more than 5%)")
                                     .arg(shortestNumberText(*scale.mm2PerPixel), percentText(apart),
                                          shortestNumberText(middle))
                                     .arg(m_before.size()));
    }
    m_before.push_back(*scale.mm2PerPixel);
}

bool ScaleRunCheck::wouldFlag(double mm2PerPixel) const
{
    // Nothing is flagged before five earlier scales exist. With a median of 0.040, a scale of
    // 0.043 differs by about 7% and is flagged.
    return m_before.size() >= 5 && measure::relativeDifference(mm2PerPixel, measure::median(m_before)) > 0.05;
}

QString scaleFlagReason(const PictureScale& scale)
{
    // Flags are joined with ";" and reasons with "; ", in the order they were raised.
    return QStringLiteral("scale flagged (%1): %2").arg(scale.flags.join(u';'), scale.reasons.join(QLatin1String("; ")));
}

QString strictScaleFailure(const PictureScale& scale)
{
    return QStringLiteral("the scale cannot be trusted (%1): %2 (--strict-scale)")
        .arg(scale.flags.join(u';'), scale.reasons.join(QLatin1String("; ")));
}

} // namespace picture_measurement
