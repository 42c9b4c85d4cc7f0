#pragma once

#include "object_output.h"

#include "measure/dark_rule.h"
#include "measure/object_labelling.h"
#include "measure/reference_geometry.h"
#include "measure/reference_scale.h"
#include "measure/region.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace picture_measurement {

// Where a picture's mm² per pixel comes from: the calibration line (the
// default), the file's resolution tags, or a reference object of known area
// in the picture itself.
enum class ScaleKind { Calibration, Dpi, Reference };

// How the reference object is found among a picture's objects.
enum class ReferencePick {
    Largest,  // the main rule's object of the most pixels, after the floor
    Smallest, // of the fewest
    Rule,     // the largest object of the pixels a second rule marks
};

// How every picture of a run finds its reference object of known area.
struct ReferenceSettings {
    double areaMm2 = 0;
    ReferencePick pick = ReferencePick::Largest;
    measure::DarkTest test; // ReferencePick::Rule: the pixels it marks
    measure::ReferenceShape shape = measure::ReferenceShape::Any;
    // A rectangle's sides in mm, the longer first (shape Rectangle).
    std::array<double, 2> sidesMm{};
    // Largest and smallest pick among the main rule's objects as --objects
    // finds them: this connectivity and floor.
    measure::Connectivity connectivity = measure::Connectivity::Eight;
    std::uint64_t minPixels = 0;
    // The fewest pixels a reference may have (--reference-min-pixels); none:
    // measure::referenceMinPixels of the pixels measured.
    std::optional<std::uint64_t> referenceMinPixels;
    // A square or disc measured by its outline (--reference-measure edges):
    // the file is read a second time up to the reference's last rows.
    bool edges = true;
    // A square's corners also correct the perspective (--perspective auto).
    bool perspective = true;
    // --marks: no reference object; the four marks' centres (clockwise from
    // the top-left one) at the corners of a rectangle of marksMm (across,
    // down) give the scale and the perspective. areaMm2 is its area. The
    // centres as given (--marks-at), or none: each picture's own are found
    // among its dark objects (see ReferenceFinder::finishMarks).
    bool marks = false;
    std::optional<std::array<measure::Point2, 4>> marksAt;
    std::array<double, 2> marksMm{};

    // Whether the reference's outline is fitted (a square or disc by its edges).
    bool fitsOutline() const { return marks || (edges && shape != measure::ReferenceShape::Any); }
    // Whether each picture's dark pixels are counted in tiles for a
    // correction found at its end.
    bool mayCorrect() const
    {
        return fitsOutline() && perspective
               && (marks || shape == measure::ReferenceShape::Square || shape == measure::ReferenceShape::Rectangle);
    }
    // Whether the marks are found among each picture's objects.
    bool findsMarks() const { return marks && !marksAt; }
    // Whether objects count their second moments: for a correction, and
    // to tell the marks' ellipses.
    bool needsSecondMoments() const { return mayCorrect() || findsMarks(); }
    // The longer side over the shorter: a rectangle's, 1 for any other shape.
    double aspect() const { return shape == measure::ReferenceShape::Rectangle ? sidesMm[0] / sidesMm[1] : 1.0; }
    // "square", "rectangle of 40 x 25 mm", ...
    QString shapeText() const;
};

// Where each picture's mm² per pixel comes from.
struct ScaleSettings {
    ScaleKind kind = ScaleKind::Calibration;
    std::optional<ReferenceSettings> reference; // with ScaleKind::Reference
    bool strict = false;                        // a flagged scale fails the picture
};

// The reasons a picture's scale is not to be trusted, as words for the
// scale_flag column.
inline const QString kFlagMissing = QStringLiteral("missing");
inline const QString kFlagEdge = QStringLiteral("edge");
inline const QString kFlagShape = QStringLiteral("shape");
inline const QString kFlagDpi = QStringLiteral("dpi");
inline const QString kFlagRun = QStringLiteral("run");
inline const QString kFlagAmbiguous = QStringLiteral("ambiguous");
inline const QString kFlagTilt = QStringLiteral("tilt");

// What a reference's outline gave: its fitted sides (a square's four, from
// its top-left corner clockwise; a disc's two axes as diameters), its
// area in pixels, and with a perspective correction the map to its plane.
struct ReferenceOutline {
    std::vector<double> sides; // pixels
    double fittedPixels = 0;
    std::optional<measure::FittedQuad> quad;
    std::optional<measure::Homography> map; // picture -> the reference's plane, mm
    double tiltDeg = 0;
    // Whether tiltDeg is known: the corners fit a square seen by a camera.
    bool tiltKnown = false;
    double centreMm2PerPixel = 0; // at the picture's centre
    // "corrected", "none", or "none: " and why not.
    QString perspective;
};

// The scale one picture was measured with.
struct PictureScale {
    ScaleKind kind = ScaleKind::Calibration;
    // The slope used, intercept 0; none when the picture has no scale (its
    // reference is missing): then its areas are empty.
    std::optional<double> mm2PerPixel;
    // The reference object, in the picture's coordinates.
    std::optional<measure::LabelledObject> reference;
    // Another object of the wanted shape that could have been the reference
    // (the next by the pick), when there are two or more.
    std::optional<measure::LabelledObject> rival;
    // The fewest pixels a reference could have in this picture.
    std::uint64_t referenceFloor = 0;
    // The file's own scale from its resolution tags, when it has a usable one.
    std::optional<double> fileMm2PerPixel;
    // With a reference measured by its outline: what the fit found; none
    // when it failed (then the reason is among the flags').
    std::optional<ReferenceOutline> outline;
    // Whether the outline was asked for (the columns are written).
    bool outlineAsked = false;
    // Why the outline fit failed or shows another shape: checkReference
    // flags them as the shape's reasons.
    QStringList outlineProblems;
    QStringList flags;   // kFlag... words, in that order
    QStringList reasons; // one sentence each, for standard error

    void flag(const QString& word, const QString& reason);
};

// "L,T,W,H" of a bounding box.
QString boxText(const measure::LabelledObject& object);

// The shortest text that reads back as the same double ("0.00716", "1e-05").
QString shortestNumberText(double value);

// Finds a picture's reference object as its bands come: for a reference by
// rule, it labels the pixels that rule marks; for largest or smallest
// without --objects, the main rule's dark pixels; with --objects, it is
// offered the objects PictureObjects reports instead of labelling them twice.
class ReferenceFinder {
public:
    // `mainTest` the main rule's test; `labelsMain` false when the main
    // objects are offered from outside.
    ReferenceFinder(const ReferenceSettings& settings, const measure::DarkTest& mainTest, bool labelsMain);
    ~ReferenceFinder();

    void start(int width, std::int64_t height, const measure::Region& area);
    // The most it holds for a picture measured in `area`, its bands of at
    // most `bandPixels` pixels: a band of flags and, when it labels, what
    // labelling holds (see measure::ObjectLabeller::heldBytesFor).
    std::uint64_t heldBytesFor(const measure::Region& area, std::uint64_t bandPixels) const;
    // A band before the scan paints it: its flags for the labelling.
    void classify(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels, std::ptrdiff_t stride);
    // For a reference by rule: the band's pixels that rule marks (1), the
    // picture's width a row; they are never dark. Null otherwise.
    const std::uint8_t* excluded() const;
    // Labels the band classified last. Bands top-down or bottom-up throughout.
    QString label(std::int64_t firstRow, std::int64_t count);
    // A main object as --objects keeps it (picture coordinates, numbered).
    void offer(const measure::LabelledObject& object);
    // Every row fed: the reference, if any object qualified. Only objects of
    // at least floor() pixels are candidates; with a shape, those of the
    // shape come first, the pick (largest, smallest) deciding among them.
    std::optional<measure::LabelledObject> finish();
    // With marks to find, in place of finish(): every row fed, the four
    // marks clockwise from the top-left one, or why they were not found.
    // A mark is an object not touching the edge, of at least
    // kMarkMinPixels pixels (and the objects' floor), filled as an ellipse
    // (its pixels 0.97 to 1.05 times 4π √det C, C the covariance of its
    // pixels' centres: a disc seen at any tilt; a square fills 0.955) whose
    // shorter axis is at least half its longer one; in each quarter of the picture (or region) the mark is
    // the one nearest that corner, ambiguous when another is less than 1.25
    // times as far from it; four whose pixels differ more than 4 times are
    // no marks (a leaf nearest a corner whose mark is missing).
    struct FoundMarks {
        std::optional<std::array<measure::LabelledObject, 4>> marks;
        QString missing;   // the quarters with no mark, "top-left, ...": kFlagMissing
        QString ambiguous; // the quarters with two: kFlagAmbiguous, their boxes
        QString unlike;    // why the four found are no marks: kFlagShape
    };
    FoundMarks finishMarks();
    static constexpr std::uint64_t kMarkMinPixels = 50;

    // After finish(): the next candidate of the wanted shape, when two or
    // more had it (the choice is then ambiguous).
    const std::optional<measure::LabelledObject>& rival() const { return m_rivalShaped; }
    // The objects finish() may still give, as rows are fed: the first of
    // the wanted shape and the first of any (at most two).
    std::vector<const measure::LabelledObject*> contenders() const;
    // The fewest pixels a candidate has, known from start().
    std::uint64_t floor() const { return m_floor; }

    // Whether the reference, found, is one of the main rule's objects (its
    // pixels counted dark), rather than pixels left out of the dark ones.
    bool isMainObject() const { return m_settings.pick != ReferencePick::Rule; }

private:
    void consider(const measure::LabelledObject& object);
    measure::LabellingOptions labellingOptions() const;
    bool isBetter(const measure::LabelledObject& a, const measure::LabelledObject& b) const;

    ReferenceSettings m_settings;
    measure::DarkTest m_mainTest;
    bool m_labels; // labels its own flags (a rule, or main objects not offered)
    int m_width = 0;
    std::int64_t m_height = 0;
    measure::Region m_area;
    std::vector<std::uint8_t> m_flags;
    std::unique_ptr<measure::ObjectLabeller> m_labeller;
    bool m_bottomUp = false;
    std::uint64_t m_floor = measure::kReferenceMinPixels;
    std::optional<measure::LabelledObject> m_best;
    std::optional<measure::LabelledObject> m_bestShaped;
    std::optional<measure::LabelledObject> m_rivalShaped;
    // With marks to find, each quarter's nearest two candidates to its
    // corner (top-left, top-right, bottom-right, bottom-left).
    std::array<std::array<std::optional<measure::LabelledObject>, 2>, 4> m_marks;
    void considerMark(const measure::LabelledObject& object);
    double cornerDistance(int quarter, const measure::LabelledObject& object) const;
};

// A picture's objects kept aside until its scale is known (a reference
// found at its end): as records in memory up to a size, then in a
// temporary file, like the objects' lines.
class DeferredObjects {
public:
    // With a taught colour model of `classes` classes (the first
    // `symptomClasses` symptoms): every object added is a
    // measure::ClassedObject, and its lines end in the class columns.
    void setClasses(int classes, int symptomClasses)
    {
        m_classes = classes;
        m_symptomClasses = symptomClasses;
    }

    // `lesions`: the object's lesion tallies, with a lesion rule (its lines
    // then carry the lesion columns); null without one.
    bool add(const measure::LabelledObject& object, const measure::LeafLesions* lesions = nullptr);
    // One lesion of a kept object, for the lesions CSV.
    bool addLesion(const measure::LabelledLesion& lesion);
    // The objects CSV lines, areas mm2PerPixel × pixels (empty without a
    // scale), leaving out the objects numbered in `leftOut` (the reference,
    // the marks), whose lesion tallies add up in `leftOutLesions` when
    // given; null when the
    // records cannot be read back.
    // With `map` (a perspective correction), each object's area is its
    // true area (measure::correctedArea) and its lesions' its own mm² per
    // pixel times their pixels; `sums` adds them up.
    struct CorrectedAreas {
        double objects = 0;
        double lesions = 0;
    };
    std::shared_ptr<SpillBuffer> lines(const QString& file, std::optional<double> mm2PerPixel,
                                       const std::vector<std::uint64_t>& leftOut,
                                       measure::LeafLesions* leftOutLesions = nullptr,
                                       const measure::Homography* map = nullptr, CorrectedAreas* sums = nullptr) const;
    // The lesions CSV lines likewise, leaving out the lesions of `leftOut`;
    // with `map`, each lesion's area its true area (measure::correctedArea
    // of its own pixels).
    std::shared_ptr<SpillBuffer> lesionLines(const QString& file, std::optional<double> mm2PerPixel,
                                             const std::vector<std::uint64_t>& leftOut,
                                             const measure::Homography* map = nullptr) const;
    // The page both kinds of line name after file (see withPageColumn); 0: none.
    void setPage(std::int64_t page) { m_page = page; }

private:
    std::shared_ptr<SpillBuffer> m_records = std::make_shared<SpillBuffer>();
    std::shared_ptr<SpillBuffer> m_lesions = std::make_shared<SpillBuffer>();
    bool m_failed = false;
    int m_classes = 0;
    int m_symptomClasses = 0;
    std::int64_t m_page = 0;
};


// The reference's own checks, once a picture is measured: missing, at the
// edge, of the wrong shape, one of two or more of the shape, apart from the
// file's resolution by more than 2 %.
// With an outline fitted, its shape is judged by the fit instead of the
// pixels in its box, and a tilt beyond measure::kTiltLimitDeg is flagged.
void checkReference(PictureScale& scale, const ReferenceSettings& settings);

// The rectangle of the picture a reference's outline is fitted in.
measure::PatchRect outlinePatchRect(const measure::LabelledObject& reference, std::int64_t width,
                                    std::int64_t height);

// Fits the reference's outline in `patch` (see outlinePatchRect) and sets
// the picture's scale from it: mm² per pixel the known area over the fitted
// one, and for a square with settings.perspective the map to its plane
// (unless the picture reaches past the plane's horizon). A fit that fails
// flags the shape with its reason and leaves the pixels' scale.
// The scale and perspective from --marks: the marks' centres as the
// corners of the rectangle, each checked to lie in the picture width x
// height. Whatever is wrong leaves the picture without a scale, flagged
// shape with the reason (or tilt beyond the limit, measured and flagged).
void applyMarks(PictureScale& scale, const ReferenceSettings& settings, const std::array<measure::Point2, 4>& at,
                std::int64_t width, std::int64_t height);

// The scale from the marks ReferenceFinder::finishMarks found: with four,
// their centroids' centres (pixel centres at +0.5) go to applyMarks and the
// four are returned, to be left out of the objects and the dark pixels;
// without, the picture is flagged missing, ambiguous or shape with the
// reason and has no scale.
std::vector<measure::LabelledObject> applyFoundMarks(PictureScale& scale, const ReferenceSettings& settings,
                                                     const ReferenceFinder::FoundMarks& found, std::int64_t width,
                                                     std::int64_t height);

void applyOutline(PictureScale& scale, const ReferenceSettings& settings, const measure::PixelPatch& patch,
                  std::int64_t width, std::int64_t height);

// The check against the run: pictures handed in input order, a picture's
// mm² per pixel more than 5 % from the median of the pictures before it
// (once there are five) is flagged. The same flags whatever --jobs.
class ScaleRunCheck {
public:
    explicit ScaleRunCheck(std::vector<double> before = {}) : m_before(std::move(before)) {}
    void check(PictureScale& scale);
    // Whether check() would flag a picture of this mm² per pixel now.
    bool wouldFlag(double mm2PerPixel) const;

private:
    std::vector<double> m_before;
};

// Why a flagged picture fails under --strict-scale, and the line on standard
// error for a flagged one otherwise.
QString strictScaleFailure(const PictureScale& scale);
QString scaleFlagReason(const PictureScale& scale);

} // namespace picture_measurement
