#pragma once

#include "class_settings.h"
#include "picture_measurement/picture_pages.h"
#include "picture_measurement/picture_scale.h"
#include "picture_measurement/object_splitting.h"
#include "measure/object_labelling.h"

#include <QString>
#include <QStringList>

#include <QByteArray>

#include "measure/dark_rule.h"
#include "measure/reference_geometry.h"
#include "measure/reference_scale.h"
#include "measure/region.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace batch {

// The limit text that asks for each picture's own limit by Otsu's method.
inline constexpr char kOtsu[] = "otsu";

enum class OutputFormat { Table, Csv, Json };

// How a reference of a known shape gives its size: by its outline's
// geometry (fitted sides or ellipse, the default) or by its pixels at the
// main rule's limit.
enum class ReferenceMeasure { Edges, Pixels };

// Whether a square or rectangular reference's corners also correct the
// camera's tilt (auto, the default) or only give its scale (off).
enum class Perspective { Auto, Off };

// What the command line asked for, checked for consistency but not yet for
// whether the files it names exist.
struct BatchOptions {
    // A number from 0 to 256, or in a colour index's range, "." as decimal
    // point (see batchLimitText); by default the rule's own default limit.
    QString limitText = QStringLiteral("225");
    // Both set, or neither (then --calib or calib.cfg decides).
    std::optional<QString> slopeText;
    std::optional<QString> interceptText;
    std::optional<QString> calibrationFile;
    OutputFormat format = OutputFormat::Table;
    std::optional<QString> markedDirectory;
    // Replace marked pictures already there, and regular files that are
    // none of the run's inputs at the names of the other outputs.
    bool overwrite = false;
    int jobs = 0; // 0: one per core
    bool recursive = false;
    // Bytes shared by the parallel jobs for whole-picture decoding; unset:
    // half the physical memory.
    std::optional<std::uint64_t> memoryBudget;
    measure::DarkRule rule = measure::DarkRule::Packed;
    // Only this rectangle of each picture is measured.
    std::optional<measure::Region> region;
    // Print each picture's suggested limit (Otsu's method) instead of measuring.
    bool suggestLimit = false;
    std::vector<QByteArray> paths; // as the system gave them (see argumentBytes)
    // --fit LIST: fit the calibration to the references of LIST instead of
    // measuring paths; --write-calib FILE then saves it.
    std::optional<QString> fitReferences;
    std::optional<QString> writeCalibration;
    // --objects FILE: one CSV line per object of every picture; the
    // connectivity and the size floors go with it. "-" (or /dev/stdout):
    // the objects go to standard output in place of the rows.
    std::optional<QString> objectsFile;
    measure::Connectivity connectivity = measure::Connectivity::Eight;
    std::optional<std::uint64_t> minObjectPixels;
    std::optional<double> minObjectArea; // mm2
    // --report FILE: the review report, an HTML page with a thumbnail and
    // flags per picture; the rows gain the flags column.
    std::optional<QString> reportFile;
    // The command line as typed, each argument quoted for a POSIX shell
    // where it needs it: for the report's record of the run.
    QString commandLine;
    // --scale, and with a reference (--reference-area with --reference or
    // --reference-rule) ScaleKind::Reference; unset: the calibration, and
    // the rows keep their designed columns.
    std::optional<picture_measurement::ScaleKind> scale;
    std::optional<double> referenceArea; // mm2, > 0
    QString referenceAreaText;           // as typed, '.' as decimal point
    picture_measurement::ReferencePick referencePick = picture_measurement::ReferencePick::Largest;
    measure::DarkRule referenceRule = measure::DarkRule::Packed;
    QString referenceLimitText; // with ReferencePick::Rule
    measure::ReferenceShape referenceShape = measure::ReferenceShape::Any;
    // With ReferenceShape::Rectangle: its sides in mm, the longer first, and
    // as typed ("40x25").
    std::array<double, 2> referenceSidesMm{};
    QString referenceSidesText;
    // --reference-min-pixels: the fewest pixels a reference may have; unset:
    // measure::referenceMinPixels of the pixels measured.
    std::optional<std::uint64_t> referenceMinPixels;
    bool strictScale = false; // a flagged scale fails its picture
    ReferenceMeasure referenceMeasure = ReferenceMeasure::Edges;
    Perspective perspective = Perspective::Auto;
    // --marks WxH (with --marks-at): four marks at the corners of a rectangle
    // W mm across its top and H mm down, their centres in pixels clockwise
    // from the top-left one, fix the scale and the perspective in place of
    // a reference object (ScaleKind::Reference, no referenceArea).
    std::optional<std::array<double, 2>> marksMm;
    QString marksText; // "WxH" as typed
    QString marksAtText; // the centres as typed
    // Without --marks-at: none, each picture's marks are found.
    std::optional<std::array<measure::Point2, 4>> marksAt;
    // The mm² per pixel of the run's pictures before these, in input order,
    // for the check against the run's median: the cluster runner measures
    // each picture in a run of its own and gives it the ones before it
    // (--scale-run-before, not in --help).
    std::vector<double> scaleRunBefore;
    QString minObjectAreaText;           // as typed, for the objects settings file
    // --lesion-rule R --lesion-limit T: among the dark pixels, those R also
    // marks are lesion pixels (see measure::LesionLabeller); the rows gain
    // the lesion columns. Unset: no lesion column anywhere.
    std::optional<measure::DarkRule> lesionRule;
    QString lesionLimitText; // "." as decimal point, read as --limit is for the lesion rule
    // --limit otsu, --lesion-limit otsu: each picture's own limit by Otsu's
    // method (limitText / lesionLimitText then "otsu"); --above,
    // --lesion-above: the rule selects the pixels at or above its limit.
    bool limitOtsu = false;
    bool lesionLimitOtsu = false;
    bool above = false;
    bool lesionAbove = false;
    // The lesions' size floor: --min-lesion-pixels and --min-lesion-area
    // (mm2, at the calibration's slope), the higher applies.
    std::optional<std::uint64_t> minLesionPixels;
    std::optional<double> minLesionArea;
    QString minLesionAreaText;
    // --lesions FILE: one CSV line per lesion of every picture.
    std::optional<QString> lesionsFile;
    // --labels, --geojson, --imagej-rois: the objects written out as a label
    // picture, GeoJSON polygons, an ImageJ ROI set; with several pictures
    // each names a folder of one file per picture.
    std::optional<QString> labelsFile;
    std::optional<QString> geojsonFile;
    std::optional<QString> roisFile;
    // --split-touching (with --split-solidity, --split-depth): touching
    // objects split; --split-log FILE: one CSV line per split object.
    std::optional<picture_measurement::SplitSettings> split;
    std::optional<QString> splitLogFile;
    // --stain-vectors FILE: a lab's own stain matrix, read and checked; the
    // rule "stain" (as --rule, --lesion-rule or --reference-rule) measures
    // its first stain.
    std::optional<measure::StainMatrix> stainVectors;
    QString stainVectorsFile;
    // --sample KIND:NAME=FILE (each in the order given), --classes FILE,
    // --save-classes FILE: colour classes taught by example replace the
    // rules (settleClasses turns them into the class rules and sets classes).
    std::vector<SampleSource> samples;
    std::optional<QString> classesFile;
    std::optional<QString> saveClasses;
    std::shared_ptr<const picture_measurement::ClassesInUse> classes;
    // --pages: a row per page of each multi-page TIFF, the rows gaining the
    // page column; unset: the first page, as the rows always had it.
    std::optional<picture_measurement::PageChoice> pages;
};

// The test as limitTestFor makes it, given the weights of the lab's own
// stain when its rule is "stain" (measure::DarkRule::Stain).
measure::DarkTest withStainWeights(measure::DarkTest test, const BatchOptions& options);

// The scale settings the options ask for; `rowsNamed` false when they give
// none (the designed columns).
picture_measurement::ScaleSettings scaleSettings(const BatchOptions& options);

struct HelpRequested {};
struct VersionRequested {};
// The reason, in one line; the caller adds the short usage text.
struct UsageError {
    QString reason;
};

using ParsedCommandLine = std::variant<BatchOptions, HelpRequested, VersionRequested, UsageError>;

// `arguments` program name first, each as argumentText gives it, so that
// the paths keep their exact bytes.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

// The limit as the batch program takes it: a plain number from 0 to 256,
// with "." or "," as decimal point, returned with "." (so the core reads
// it as typed); nothing for any other text. Scripts call the program, and a
// typing slip must stop the run rather than measure with 0, as the window's
// lenient reading of its box would.
std::optional<QString> batchLimitText(const QString& text);
// The same for a limit of `rule`: for a colour index a decimal number in its
// range (an optional "-", "." or "," as decimal point; see
// measure::colourIndexTest), returned with "."; for packed colour and
// brightness as above.
std::optional<QString> batchLimitText(const QString& text, measure::DarkRule rule);

// The two-line synopsis printed after a usage error.
QString usageText();
// The full text of --help.
QString helpText();

} // namespace batch
