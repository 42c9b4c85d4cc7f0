/*
 * Runs a batch of picture measurements from parsed options. It gathers the pictures, with --pages
 * one entry per page, and plans each picture's marked copy and export files. If any output
 * collides with an input, with another output or with what is at its name, it refuses the whole
 * run before measuring. It then opens the objects, lesions and split-log files under temporary
 * names, starts the report writer, and hands every entry to runInOrder: the work lambda measures
 * one entry, and the deliver lambda writes its row, lines and messages in input order. At the end
 * the files are committed, the objects settings file after the objects, and the status reflects
 * every picture and output. Helpers such as describeRun, objectSettings and runFiles turn the
 * options into the descriptions, settings and file sets these steps share.
 */
#include "batch_run.h"

#include "picture_measurement/marked_pictures.h"
#include "picture_measurement/memory_budget.h"
#include "picture_measurement/output_target.h"
#include "ordered_runner.h"
#include "picture_measurement/picture_measurement.h"
#include "picture_measurement/picture_paths.h"
#include "progress_bar.h"
#include "result_writer.h"
#include "suggestion_writer.h"
#include "machine_fields.h"

#include "report/report_writer.h"

#include "platform/app_facts.h"
#include "platform/linux_system_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <optional>
#include <tuple>

namespace batch {

using picture_measurement::AtomicFile;
using picture_measurement::ExportTargets;
using picture_measurement::LesionSettings;
using picture_measurement::MarkedSvgWriter;
using picture_measurement::MarkedTarget;
using picture_measurement::MeasuringSettings;
using picture_measurement::MemoryBudget;
using picture_measurement::ObjectSettings;
using picture_measurement::ObjectsLane;
using picture_measurement::ObjectsSettingsRecord;
using picture_measurement::OutputKind;
using picture_measurement::OutputVerdict;
using picture_measurement::PictureEntry;
using picture_measurement::PictureOutcome;
using picture_measurement::PictureRow;
using picture_measurement::RunFiles;
using picture_measurement::ScaleKind;
using picture_measurement::ScaleRunCheck;
using picture_measurement::ScaleSettings;
using picture_measurement::collectPictures;
using picture_measurement::defaultMemoryBudget;
using picture_measurement::displayName;
using picture_measurement::entriesPerPage;
using picture_measurement::exportFileName;
using picture_measurement::headerWithPageColumn;
using picture_measurement::kGeoJsonSuffix;
using picture_measurement::kLabelsSuffix;
using picture_measurement::kRoisSuffix;
using picture_measurement::lesionsCsvHeader;
using picture_measurement::nameWithPage;
using picture_measurement::namesStandardOutput;
using picture_measurement::objectsCsvHeader;
using picture_measurement::objectsSettingsJson;
using picture_measurement::planMarkedTargets;
using picture_measurement::prepareMarkedFolder;
using picture_measurement::printablePath;
using picture_measurement::shortenedName;
using picture_measurement::skippedFoldersNotice;
using picture_measurement::splitLogHeader;

namespace {

// Flushes after every write, so messages on standard error and rows on standard output appear in
// the order they were printed rather than as buffers fill. Write errors are not reported here;
// runBatch looks at ferror(out) once the pictures are done.
void print(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Joins the application's three version numbers with dots, e.g. 2, 4 and 1 give "2.4.1". The same
// text goes into the run description, the report facts and the objects settings record.
QString versionText()
{
    const platform::AppFacts facts;
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision);
}

} // namespace

namespace {

// The name the messages give a picture: with --pages, with its page.
QString shownName(const BatchOptions& options, const PictureEntry& entry)
{
    const QString name = displayName(entry.path);
    return options.pages ? nameWithPage(name, entry.page) : name;
}

} // namespace

// Collects what the result writers need for their header and rows: the limit, rule, region and
// calibration texts, the version, the locale's decimal separator and the width of the longest file
// name. longestFile measures each name as the rows will show it, so with --pages the page suffix
// counts. Entries that could not be read count too, since deliver gives them a row as well; e.g.
// names of 8 and 12 characters give 12.
RunDescription describeRun(const BatchOptions& options, const CalibrationSettings& calibration, char separator,
                           const std::vector<PictureEntry>& entries)
{
    int longestFile = 0;
    for (const PictureEntry& entry : entries)
        longestFile = std::max<int>(longestFile, options.pages ? nameWithPage(displayName(entry.path), entry.page).size()
                                                               : displayName(entry.path).size());
    // The aggregate follows RunDescription's field order; its last two values say whether an
    // objects file and a report were asked for.
    RunDescription run{options.limitText,
            calibration.slopeText,
            calibration.interceptText,
            calibration.source,
            versionText(),
            QString::fromUtf8(measure::ruleName(options.rule)),
            options.region ? QString::fromStdString(measure::regionText(*options.region)) : QString(),
            separator,
            longestFile,
            options.objectsFile.has_value(),
            options.reportFile.has_value()};
    // describeScale fills the scale fields from the options, among them scale and scaleText, which
    // reportFacts reads later; the slope is also kept as a number next to its text.
    describeScale(options, run);
    run.calibrationSlope = calibration.calibration.slope;
    // Without a lesion rule the lesion rule and lesion limit fields keep their defaults.
    if (options.lesionRule) {
        run.lesionRule = QString::fromUtf8(measure::ruleName(*options.lesionRule));
        run.lesionLimitText = options.lesionLimitText;
    }
    run.classes = options.classes;
    run.pages = options.pages.has_value();
    return run;
}

// Turns the options and the run description into the facts printed on the report page. The objects
// line joins the objects part and the lesions part with "; ". For example, 8-connected objects
// with at least 20 pixels and objects file a.csv give "8-connected, at least 20 pixels; objects
// file a.csv".
report::RunFacts reportFacts(const BatchOptions& options, const RunDescription& run)
{
    report::RunFacts facts;
    facts.program = QStringLiteral("skotula-measure ") + run.version;
    facts.version = run.version;
    facts.commandLine = options.commandLine;
    facts.limit = run.limitText;
    facts.rule = run.rule;
    facts.region = run.region;
    facts.slope = run.slopeText;
    facts.intercept = run.interceptText;
    facts.calibrationSource = run.calibrationSource;
    // The scale text goes in only when describeScale set a scale; otherwise facts.scale keeps its
    // default.
    if (run.scale)
        facts.scale = run.scaleText;
    if (options.objectsFile) {
        // Any connectivity other than Four is printed as 8.
        facts.objects = QStringLiteral("%1-connected").arg(options.connectivity == measure::Connectivity::Four ? 4 : 8);
        if (options.minObjectPixels)
            facts.objects += QStringLiteral(", at least %1 pixels").arg(*options.minObjectPixels);
        if (options.minObjectArea)
            facts.objects += QStringLiteral(", at least %1 mm²").arg(*options.minObjectArea);
        facts.objects += QStringLiteral("; objects file ") + *options.objectsFile;
    }
    if (options.lesionRule) {
        // The separator goes in only when there is an objects part, so a lesion rule without
        // --objects makes the line start with "lesions:".
        if (!facts.objects.isEmpty())
            facts.objects += QStringLiteral("; ");
        facts.objects += QStringLiteral("lesions: rule %1, limit %2")
                             .arg(QString::fromUtf8(measure::ruleName(*options.lesionRule)), options.lesionLimitText);
        if (options.minLesionPixels)
            facts.objects += QStringLiteral(", at least %1 pixels").arg(*options.minLesionPixels);
        if (options.minLesionArea)
            facts.objects += QStringLiteral(", at least %1 mm²").arg(*options.minLesionArea);
        if (options.lesionsFile)
            facts.objects += QStringLiteral("; lesions file ") + *options.lesionsFile;
    }
    return facts;
}

// Builds the card from the row and its machine fields, then takes every extra from the outcome's
// own card except the lesion count, which stays as the row-built card had it. With --pages the
// card's file name carries the page, as the rows do.
report::Card reportCard(const PictureOutcome& outcome, const RunDescription& run)
{
    report::Card card = reportCard(outcome.row, machineFields(outcome.row, run));
    if (run.pages)
        card.file = nameWithPage(card.file, outcome.row.page);
    // Saved first, because the next assignment replaces extras whole.
    const std::uint64_t lesions = card.extras.lesions;
    card.extras = outcome.card;
    card.extras.lesions = lesions;
    return card;
}

// When a limit is to be suggested, the suggestion writer takes the result writer's place; both get
// the same format and run description.
std::unique_ptr<ResultWriter> makeRunWriter(const BatchOptions& options, const RunDescription& run)
{
    return options.suggestLimit ? makeSuggestionWriter(options.format, run) : makeResultWriter(options.format, run);
}

// Turns the options into the object and lesion settings each picture is measured with. mm² floors
// become pixel floors through the calibration slope, and the larger of the pixel and area floors
// wins. For example, a floor of 10 pixels and an area that needs 25 pixels give 25.
ObjectSettings objectSettings(const BatchOptions& options, const measure::Calibration& calibration)
{
    ObjectSettings objects;
    objects.connectivity = options.connectivity;
    // A missing pixel floor is 0, which means no floor from pixels.
    objects.minPixels = options.minObjectPixels.value_or(0);
    // Under the file's own scale the mm² floors wait for each picture's.
    const bool pictureScale = options.scale == ScaleKind::Dpi;
    // Under the Dpi scale the area floor is passed on unconverted; otherwise the converted floor
    // can only raise minPixels, never lower it.
    if (options.minObjectArea && pictureScale)
        objects.minAreaAtPictureScale = options.minObjectArea;
    else if (options.minObjectArea)
        objects.minPixels =
            std::max(objects.minPixels, measure::minPixelsForArea(calibration.slope, *options.minObjectArea));
    objects.lines = options.objectsFile.has_value();
    const ScaleSettings scale = scaleSettings(options);
    // Second moments are computed only when a reference scale is set and asks for them.
    objects.secondMoments = scale.reference && scale.reference->needsSecondMoments();
    objects.pageColumn = options.pages.has_value();
    if (options.lesionRule) {
        LesionSettings lesions;
        // The limit text passed the strict reading already; with --lesion-limit
        // otsu each picture's is chosen on it.
        lesions.test = options.lesionLimitOtsu
                           ? measure::DarkTest{*options.lesionRule}
                           : withStainWeights(
                                 *measure::limitTestFor(*options.lesionRule, options.lesionLimitText.toStdString()),
                                 options);
        // The lesion test's direction comes from the lesion option, independently of the main
        // test's.
        lesions.test.above = options.lesionAbove;
        lesions.minPixels = options.minLesionPixels.value_or(0);
        if (options.minLesionArea && pictureScale)
            objects.minLesionAreaAtPictureScale = options.minLesionArea;
        else if (options.minLesionArea)
            lesions.minPixels =
                std::max(lesions.minPixels, measure::minPixelsForArea(calibration.slope, *options.minLesionArea));
        lesions.rows = options.lesionsFile.has_value();
        objects.lesions = lesions;
    }
    objects.split = options.split;
    // The class counts come from the loaded classes' model; without --classes these fields keep
    // their defaults.
    if (options.classes) {
        objects.classes = int(options.classes->model.classes.size());
        objects.symptomClasses = options.classes->model.symptomClasses();
    }
    return objects;
}

// Feeds a measured picture's scale to the run-wide check and decides what its flags mean. Failed
// pictures and pictures without a scale return empty and are not checked. With flags and without
// strict mode, the picture stays measured and the returned reason becomes a warning. In strict
// mode the flags turn the picture into a failure and its object and lesion lines are dropped.
// Nothing is returned then, because the failure itself is reported.
QString settleScaleFlags(ScaleRunCheck& check, bool strict, PictureOutcome& outcome)
{
    if (!outcome.ok() || !outcome.row.scale)
        return QString();
    // Every scaled picture that measured is checked before its flags are looked at, flagged or
    // not.
    check.check(*outcome.row.scale);
    if (outcome.row.scale->flags.isEmpty())
        return QString();
    if (!strict)
        return scaleFlagReason(*outcome.row.scale);
    outcome.failure = strictScaleFailure(*outcome.row.scale);
    outcome.objectLines.reset();
    outcome.lesionLines.reset();
    return QString();
}

// Each line starts with the program's prefix and ends in a newline, like every other message in
// this file, and the whole name-and-reason text goes through printablePath together.
QString problemLine(const QString& path, const QString& reason)
{
    // The reason may name files too (a marked picture's name).
    return QStringLiteral("skotula-measure: %1\n").arg(printablePath(shortenedName(path) + QLatin1String(": ") + reason));
}

namespace {

// Names an output in messages by its picture, e.g. "the marked copy of leaf.png". i indexes
// entries and marked alike, so the two vectors must have the same length.
QString markedWhat(const std::vector<PictureEntry>& entries, std::size_t i)
{
    return QStringLiteral("the marked copy of %1").arg(displayName(entries[i].path));
}

QString svgWhat(const std::vector<PictureEntry>& entries, std::size_t i)
{
    return QStringLiteral("the marked SVG of %1").arg(displayName(entries[i].path));
}

// The exports' option names, their files' suffixes in a folder, their kinds.
struct ExportOption {
    // Pointer to the BatchOptions member holding this export's file, read as options.*file; when
    // it is empty the export is off.
    const std::optional<QString> BatchOptions::*file;
    // Pointer to the ExportTargets member that receives each picture's path for this export.
    QString ExportTargets::*target;
    const char* name;
    // Points to a suffix constant that is appended to the picture's name when the exports go into
    // folders.
    const QString* suffix;
    OutputKind kind;
};
// Every loop over exports walks this table, so an entry added here is planned, listed in the run's
// files, checked and given its folders alike.
const ExportOption kExportOptions[] = {
    {&BatchOptions::labelsFile, &ExportTargets::labels, "--labels", &kLabelsSuffix, OutputKind::LabelPicture},
    {&BatchOptions::geojsonFile, &ExportTargets::geojson, "--geojson", &kGeoJsonSuffix, OutputKind::GeoJson},
    {&BatchOptions::roisFile, &ExportTargets::rois, "--imagej-rois", &kRoisSuffix, OutputKind::RoiSet},
};

// Whether the exports name folders: with more than one picture, each
// export option names a folder of one file per picture.
bool exportsInFolders(const std::vector<PictureEntry>& entries) { return entries.size() > 1; }

// Each picture's export files, in `marked` beside its marked copy: the
// file named, or with several pictures <folder>/<subfolder>/<picture's
// file name><suffix>. A name taken by an earlier picture is left empty for
// the later one (the check of outputs refuses the run).
void planExportTargets(const BatchOptions& options, const std::vector<PictureEntry>& entries,
                       std::vector<MarkedTarget>& marked)
{
    // Entries that could not be read keep empty targets, so they are neither checked nor written.
    // With one picture the option's name is used as given; with several, each picture gets
    // dir.filePath of a name derived from its file name, with ".page-N" added under --pages before
    // exportFileName adds the suffix.
    for (const ExportOption& option : kExportOptions) {
        const std::optional<QString>& file = options.*option.file;
        if (!file)
            continue;
        // Built once per option; it is used only when several pictures put this option's files
        // into a folder.
        const QDir dir(*file);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].ok())
                continue;
            if (!exportsInFolders(entries)) {
                marked[i].exports.*option.target = *file;
                continue;
            }
            // With --pages, each page's files are named after its page, as its marked copy is.
            QString name = exportFileName(options.pages ? displayName(entries[i].path)
                                                              + QStringLiteral(".page-%1").arg(entries[i].page)
                                                        : displayName(entries[i].path),
                                          *option.suffix);
            // A picture that came from a subfolder gets that subfolder's name as a level under the
            // export folder.
            if (!entries[i].subfolder.isEmpty())
                name = displayName(entries[i].subfolder) + u'/' + name;
            marked[i].exports.*option.target = dir.filePath(name);
        }
    }
}

// Gives messages such as "--labels of leaf.png", used both in refusals and in the run's file set.
QString exportWhat(const char* option, const std::vector<PictureEntry>& entries, std::size_t i)
{
    return QStringLiteral("%1 of %2").arg(QLatin1String(option), displayName(entries[i].path));
}

// The files a run reads and writes: the pictures, the calibration file,
// standard output, and every output the options name.
RunFiles runFiles(const BatchOptions& options, const QString& calibrationSource,
                  const std::vector<PictureEntry>& entries, const std::vector<MarkedTarget>& marked,
                  const std::optional<QString>& objectsFile)
{
    // Marked SVGs go with the marked copies only with --objects, the same test refusalsOfOutputs
    // makes.
    const bool markedSvg = options.objectsFile.has_value();
    RunFiles files;
    for (const PictureEntry& entry : entries)
        if (entry.ok())
            files.addInput(entry.path);
    // A calibration file named by option is an input. Otherwise the calibration source counts as
    // an input file unless it is "options" or "defaults", so outputs are also checked against a
    // calibration read from a file found elsewhere.
    if (options.calibrationFile)
        files.addInput(QFile::encodeName(*options.calibrationFile));
    else if (calibrationSource != QLatin1String("options") && calibrationSource != QLatin1String("defaults"))
        files.addInput(QFile::encodeName(calibrationSource));
    files.addStandardOutput();
    // objectsFile is empty when the objects go to standard output, so only a real file and its
    // .json settings file are listed.
    if (objectsFile) {
        files.addOutput(QFile::encodeName(*objectsFile), QStringLiteral("--objects"));
        files.addOutput(QFile::encodeName(objectsSettingsPath(*objectsFile)),
                        QStringLiteral("--objects' settings file"));
    }
    if (options.lesionsFile)
        files.addOutput(QFile::encodeName(*options.lesionsFile), QStringLiteral("--lesions"));
    if (options.splitLogFile)
        files.addOutput(QFile::encodeName(*options.splitLogFile), QStringLiteral("--split-log"));
    // The thumbnails' folder is listed as an output too, so reportFolderRefusal can find other
    // files of the run inside it.
    if (options.reportFile) {
        files.addOutput(QFile::encodeName(*options.reportFile), QStringLiteral("--report"));
        files.addOutput(QFile::encodeName(report::ReportWriter::folderFor(*options.reportFile)),
                        QStringLiteral("--report's thumbnails"));
    }
    // Pictures without a marked copy have an empty path and are skipped; the index still lines up
    // with entries for the messages.
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i].path.isEmpty())
            continue;
        files.addOutput(QFile::encodeName(marked[i].path), markedWhat(entries, i));
        if (markedSvg)
            files.addOutput(QFile::encodeName(MarkedSvgWriter::svgPathFor(marked[i].path)), svgWhat(entries, i));
    }
    // Export paths are listed after all marked copies; each non-empty one is listed under its
    // option's name.
    for (std::size_t i = 0; i < marked.size(); ++i)
        for (const ExportOption& option : kExportOptions)
            if (const QString& path = marked[i].exports.*option.target; !path.isEmpty())
                files.addOutput(QFile::encodeName(path), exportWhat(option.name, entries, i));
    return files;
}

// Why the report's thumbnails' folder may not be replaced when the run
// ends: somebody else's folder, or one holding a file of the run (read, or
// written by another option), which the replacement would take with it.
QString reportFolderRefusal(const QString& reportFile, const RunFiles& files)
{
    // Two tests in turn: the writer's own refusal of the folder, then whether any file of the run
    // lies inside it. The first refusal found is returned; empty means the folder may be replaced.
    const QString folder = report::ReportWriter::folderFor(reportFile);
    if (QString refusal = report::ReportWriter::folderRefusal(folder); !refusal.isEmpty())
        return QStringLiteral("--report %1").arg(printablePath(refusal));
    if (const QString inside = files.fileInside(QFile::encodeName(folder), QStringLiteral("--report's thumbnails"));
        !inside.isEmpty())
        return QStringLiteral("--report %1 %2; a report replaces its folder whole, so not replaced")
            .arg(printablePath(shortenedName(folder)), inside);
    return QString();
}

// The inputs and outputs of a run, each output checked against the others,
// the inputs and what is at its name, before anything is measured. Returns
// the lines of the refusals for standard error (empty: the run may go on);
// a marked copy that only --overwrite or a pipe at its name stops fails on
// its own when its turn comes, as ever.
QString refusalsOfOutputs(const BatchOptions& options, const RunFiles& files, const std::vector<PictureEntry>& entries,
                          const std::vector<MarkedTarget>& marked, const std::optional<QString>& objectsFile)
{
    const bool markedSvg = options.objectsFile.has_value();
    if (!objectsFile && !options.markedDirectory && !options.reportFile && !options.lesionsFile
        && !options.labelsFile && !options.geojsonFile && !options.roisFile)
        return QString();
    const QString objectsWhat = QStringLiteral("--objects");
    const QString settingsWhat = QStringLiteral("--objects' settings file");

    QString refusals;
    // All refusals are gathered rather than stopping at the first, so one refused run lists every
    // problem, one line each; any line at all refuses the run.
    const auto refuse = [&](const OutputVerdict& verdict) {
        refusals += QStringLiteral("skotula-measure: %1\n").arg(verdict.reason);
    };
    if (objectsFile) {
        // The objects file and its settings file are checked alike, each with its own kind and its
        // own name for messages.
        for (const auto& [path, kind, what] :
             {std::tuple{*objectsFile, OutputKind::ObjectsCsv, objectsWhat},
              std::tuple{objectsSettingsPath(*objectsFile), OutputKind::ObjectsSettings, settingsWhat}}) {
            const OutputVerdict verdict =
                checkOutputTarget(what, QFile::encodeName(path), kind, options.overwrite, files);
            if (!verdict.ok())
                refuse(verdict);
        }
    }
    if (options.reportFile) {
        const OutputVerdict verdict = checkOutputTarget(QStringLiteral("--report"), QFile::encodeName(*options.reportFile),
                                                        OutputKind::ReportPage, options.overwrite, files);
        if (!verdict.ok())
            refuse(verdict);
        // The folder's refusal already reads as a whole reason, so it is appended directly rather
        // than through refuse.
        if (const QString folder = reportFolderRefusal(*options.reportFile, files); !folder.isEmpty())
            refusals += QStringLiteral("skotula-measure: %1\n").arg(folder);
    }
    if (options.lesionsFile) {
        const OutputVerdict verdict = checkOutputTarget(QStringLiteral("--lesions"), QFile::encodeName(*options.lesionsFile),
                                                        OutputKind::LesionsCsv, options.overwrite, files);
        if (!verdict.ok())
            refuse(verdict);
    }
    if (options.splitLogFile) {
        const OutputVerdict verdict = checkOutputTarget(QStringLiteral("--split-log"),
                                                        QFile::encodeName(*options.splitLogFile),
                                                        OutputKind::SplitLog, options.overwrite, files);
        if (!verdict.ok())
            refuse(verdict);
    }
    // Here only a Never verdict refuses the run; any other objection to a marked file is met when
    // that picture's copy is written.
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i].path.isEmpty())
            continue;
        const OutputVerdict png = checkOutputTarget(QStringLiteral("--marked"), QFile::encodeName(marked[i].path),
                                                    OutputKind::MarkedPicture, options.overwrite, files,
                                                    markedWhat(entries, i));
        if (png.kind == OutputVerdict::Kind::Never)
            refuse(png);
        if (!markedSvg)
            continue;
        const OutputVerdict svg =
            checkOutputTarget(QStringLiteral("--marked"), QFile::encodeName(MarkedSvgWriter::svgPathFor(marked[i].path)),
                              OutputKind::MarkedSvg, options.overwrite, files, svgWhat(entries, i));
        if (svg.kind == OutputVerdict::Kind::Never)
            refuse(svg);
    }
    for (const ExportOption& option : kExportOptions) {
        if (!(options.*option.file))
            continue;
        // Per option, taken maps each path to the first picture that claimed it. A later picture
        // with the same path gets a "same name" line naming the earlier picture and is not checked
        // further; e.g. pictures 3 and 7 whose names give one file produce one line for picture 7
        // naming picture 3.
        QHash<QString, std::size_t> taken;
        for (std::size_t i = 0; i < marked.size(); ++i) {
            const QString& path = marked[i].exports.*option.target;
            if (path.isEmpty())
                continue;
            const QString what = exportWhat(option.name, entries, i);
            if (const auto earlier = taken.constFind(path); earlier != taken.cend()) {
                refusals += QStringLiteral("skotula-measure: %1 %2: the same name as %3\n")
                                .arg(QLatin1String(option.name), printablePath(shortenedName(path)),
                                     exportWhat(option.name, entries, *earlier));
                continue;
            }
            taken.insert(path, i);
            const OutputVerdict verdict = checkOutputTarget(QLatin1String(option.name), QFile::encodeName(path),
                                                            option.kind, options.overwrite, files, what);
            if (!verdict.ok())
                refuse(verdict);
        }
    }
    return refusals;
}

// Records how the objects file was made, for its .json file. minPixels is the floor actually used,
// after any area conversion, while the texts keep what was given; e.g. 10 pixels raised to 25 by
// an area floor give minPixels 25 and minPixelsText "10".
ObjectsSettingsRecord objectsSettingsRecord(const BatchOptions& options, const CalibrationSettings& calibration,
                                            const ObjectSettings& objects)
{
    ObjectsSettingsRecord record;
    record.objectsFile = *options.objectsFile;
    record.version = versionText();
    record.limitText = options.limitText;
    record.rule = QString::fromUtf8(measure::ruleName(options.rule));
    if (options.region)
        record.region = QString::fromStdString(measure::regionText(*options.region));
    record.connectivity = options.connectivity == measure::Connectivity::Four ? 4 : 8;
    record.minPixels = objects.minPixels;
    if (options.minObjectPixels)
        record.minPixelsText = QString::number(*options.minObjectPixels);
    record.minAreaText = options.minObjectAreaText;
    record.slopeText = calibration.slopeText;
    record.interceptText = calibration.interceptText;
    record.calibrationSource = calibration.source;
    if (options.scale && *options.scale != ScaleKind::Calibration) {
        // Each picture's own scale: the line's texts were not used.
        RunDescription described;
        describeScale(options, described);
        record.slopeText.clear();
        record.interceptText.clear();
        record.calibrationSource.clear();
        record.scale = described.scaleText;
    }
    if (options.lesionRule) {
        record.lesionRule = QString::fromUtf8(measure::ruleName(*options.lesionRule));
        record.lesionLimitText = options.lesionLimitText;
        if (options.minLesionPixels)
            record.minLesionPixelsText = QString::number(*options.minLesionPixels);
        record.minLesionAreaText = options.minLesionAreaText;
        // The lesion floor actually used after area conversion, read from the settings
        // objectSettings built.
        record.lesionFloorPixels = objects.lesions ? objects.lesions->minPixels : 0;
        if (options.lesionsFile)
            record.lesionsFile = *options.lesionsFile;
    }
    if (options.split) {
        record.split = true;
        record.splitSolidity = options.split->solidity;
        record.splitDepthPx = options.split->depthPx;
    }
    return record;
}

} // namespace

// The settings file sits beside the objects file with ".json" appended, e.g. objects.csv gives
// objects.csv.json.
QString objectsSettingsPath(const QString& objectsFile) { return objectsFile + QStringLiteral(".json"); }

// Makes the same planning and checks runBatch makes first, without measuring or creating folders.
// It returns the refusal lines, empty when the run may go on.
QString outputRefusals(const BatchOptions& options, const CalibrationSettings& calibration,
                       const std::vector<PictureEntry>& entries)
{
    std::vector<MarkedTarget> marked(entries.size());
    if (options.markedDirectory)
        marked = planMarkedTargets(entries, *options.markedDirectory, options.overwrite, options.pages.has_value());
    planExportTargets(options, entries, marked);
    std::optional<QString> objectsPath;
    if (options.objectsFile && !namesStandardOutput(*options.objectsFile))
        objectsPath = *options.objectsFile;
    return refusalsOfOutputs(options, runFiles(options, calibration.source, entries, marked, objectsPath), entries,
                             marked, objectsPath);
}

// Plans only the export paths, with no marked copies. The result has one ExportTargets per entry,
// with empty paths where a picture has none.
std::vector<ExportTargets> plannedExportTargets(const BatchOptions& options, const std::vector<PictureEntry>& entries)
{
    std::vector<MarkedTarget> marked(entries.size());
    planExportTargets(options, entries, marked);
    std::vector<ExportTargets> targets;
    targets.reserve(marked.size());
    for (const MarkedTarget& target : marked)
        targets.push_back(target.exports);
    return targets;
}

// Creates each export file's folder, but only when several pictures put exports into folders. It
// stops at the first failure and returns it as a message line; empty means every folder is ready.
QString prepareExportFolders(const std::vector<PictureEntry>& entries, const std::vector<ExportTargets>& targets)
{
    for (std::size_t i = 0; exportsInFolders(entries) && i < targets.size(); ++i)
        for (const ExportOption& option : kExportOptions)
            if (const QString& path = targets[i].*option.target; !path.isEmpty())
                if (QString failure = prepareMarkedFolder(QFileInfo(path).path()); !failure.isEmpty())
                    return QStringLiteral("skotula-measure: %1\n").arg(failure);
    return QString();
}

// Builds the settings JSON from the options with the object settings computed afresh; it is only
// meaningful with --objects, as the assertion requires.
QByteArray objectsSettingsFile(const BatchOptions& options, const CalibrationSettings& calibration)
{
    Q_ASSERT(options.objectsFile);
    return objectsSettingsJson(
        objectsSettingsRecord(options, calibration, objectSettings(options, calibration.calibration)));
}

// Checks only the report page and its folder, against a file set with no marked copies and no
// objects file. It returns the bare reason without the program's prefix, empty when the report may
// be written.
QString reportRefusal(const BatchOptions& options, const QString& calibrationSource,
                      const std::vector<PictureEntry>& entries)
{
    if (!options.reportFile)
        return QString();
    const RunFiles files = runFiles(options, calibrationSource, entries, {}, std::nullopt);
    const OutputVerdict verdict = checkOutputTarget(QStringLiteral("--report"), QFile::encodeName(*options.reportFile),
                                                    OutputKind::ReportPage, options.overwrite, files);
    if (!verdict.ok())
        return verdict.reason;
    return reportFolderRefusal(*options.reportFile, files);
}

// Returns kUsageError when a refusal or a failure to prepare an output stops the run before
// measuring; otherwise it returns kSomeFailed or kAllMeasured. When scales is given, it receives
// one entry per delivered entry in input order: the mm² per pixel if the picture measured with a
// reference scale, empty otherwise.
int runBatch(const BatchOptions& options, const CalibrationSettings& calibration, char localeDecimalSeparator,
             std::FILE* out, std::FILE* err, std::vector<std::optional<double>>* scales)
{
    std::size_t skippedFolders = 0;
    // skippedFolders counts folders collectPictures passed over; their notice is printed just
    // before the first output.
    std::vector<PictureEntry> entries = collectPictures(options.paths, options.recursive, &skippedFolders);
    // With --pages each picture becomes one entry per page, so every index below refers to a page,
    // not a file.
    if (options.pages)
        entries = entriesPerPage(entries, *options.pages);

    // marked is indexed like entries; without --marked its paths stay empty and only export
    // targets are planned into it.
    std::vector<MarkedTarget> marked(entries.size());
    if (options.markedDirectory)
        marked = planMarkedTargets(entries, *options.markedDirectory, options.overwrite, options.pages.has_value());
    planExportTargets(options, entries, marked);

    // "-" and the system's names for standard output put the objects where
    // the rows would go; any other name is a file of its own.
    const bool objectsToStandardOutput = options.objectsFile && namesStandardOutput(*options.objectsFile);
    std::optional<QString> objectsPath;
    if (options.objectsFile && !objectsToStandardOutput)
        objectsPath = *options.objectsFile;
    // Kept for the outputs' files, which check again when they resolve their names.
    const RunFiles files = runFiles(options, calibration.source, entries, marked, objectsPath);
    // Every refusal is reported together, before any folder or file of the run is made.
    if (const QString refusals = refusalsOfOutputs(options, files, entries, marked, objectsPath);
        !refusals.isEmpty()) {
        print(err, refusals.toUtf8());
        return kUsageError;
    }
    // Created only once nothing stands in the run's way.
    if (options.markedDirectory) {
        if (QString failure = prepareMarkedFolder(*options.markedDirectory); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            return kUsageError;
        }
    }
    // The exports' folders, with several pictures, and their subfolders.
    {
        std::vector<ExportTargets> targets;
        for (const MarkedTarget& target : marked)
            targets.push_back(target.exports);
        if (QString failure = prepareExportFolders(entries, targets); !failure.isEmpty()) {
            print(err, failure.toUtf8());
            return kUsageError;
        }
    }

    // The table shows no digest, so its runs compute none.
    MemoryBudget budget(options.memoryBudget ? *options.memoryBudget
                                             : defaultMemoryBudget(platform::LinuxSystemMemory()));
    MeasuringSettings settings{calibration.calibration, options.limitText.toStdString(), options.rule,
                               options.region, options.suggestLimit,
                               options.format != OutputFormat::Table && !options.suggestLimit, &budget};
    settings.scale = scaleSettings(options);
    settings.stainWeights = withStainWeights(measure::DarkTest{measure::DarkRule::Stain}, options).stain;
    settings.classes = options.classes;
    settings.limitOtsu = options.limitOtsu;
    settings.lesionLimitOtsu = options.lesionLimitOtsu;
    settings.above = options.above;
    // Fed one picture at a time from deliver, so its verdicts depend on input order, not on the
    // number of threads.
    ScaleRunCheck scaleCheck(options.scaleRunBefore);
    // The objects file grows under a temporary name and replaces FILE when
    // the run ends, so a reader never sees half of it.
    std::unique_ptr<AtomicFile> objectsFile;
    // A lesion rule labels the leaves, with or without --objects.
    if (options.objectsFile || options.lesionRule)
        settings.objects = objectSettings(options, calibration.calibration);
    // The header is built once and serves both the objects file and standard output. The split
    // columns go in two bytes before its end, e.g. at position 98 of a 100-byte header, and the
    // page column is added after that.
    QByteArray objectsHeader = objectsCsvHeader(options.lesionRule.has_value(), options.classes.get());
    if (options.split)
        objectsHeader.insert(objectsHeader.size() - 2, QByteArray(measure::splitCsvColumns().data(),
                                                                  qsizetype(measure::splitCsvColumns().size())));
    if (options.pages)
        objectsHeader = headerWithPageColumn(objectsHeader);
    // A failure to open the file or to write its header stops the run before any measuring.
    if (objectsPath) {
        objectsFile = std::make_unique<AtomicFile>(*objectsPath, &files, QStringLiteral("--objects"));
        QString failure = objectsFile->open();
        if (failure.isEmpty() && !objectsFile->write(objectsHeader))
            failure = objectsFile->failure();
        if (!failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            return kUsageError;
        }
    }
    // Lines straight into it for the picture whose turn has come.
    std::unique_ptr<ObjectsLane> objectsLane;
    // The lane exists only for a real objects file; objects going to standard output are copied in
    // deliver instead.
    if (objectsFile) {
        objectsLane = std::make_unique<ObjectsLane>(*objectsFile);
        settings.objectsLane = objectsLane.get();
    }
    std::unique_ptr<AtomicFile> lesionsFile;
    // The lesions file gets the page column in its header under --pages, like the objects header.
    if (options.lesionsFile) {
        lesionsFile = std::make_unique<AtomicFile>(*options.lesionsFile, &files, QStringLiteral("--lesions"));
        QString failure = lesionsFile->open();
        if (failure.isEmpty()
            && !lesionsFile->write(options.pages ? headerWithPageColumn(lesionsCsvHeader()) : lesionsCsvHeader()))
            failure = lesionsFile->failure();
        if (!failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            return kUsageError;
        }
    }
    // The split log's header also takes the page column when --pages is given.
    std::unique_ptr<AtomicFile> splitLogFile;
    if (options.splitLogFile) {
        splitLogFile = std::make_unique<AtomicFile>(*options.splitLogFile, &files, QStringLiteral("--split-log"));
        QString failure = splitLogFile->open();
        if (failure.isEmpty() && !splitLogFile->write(splitLogHeader(options.pages.has_value())))
            failure = splitLogFile->failure();
        if (!failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            return kUsageError;
        }
    }
    // Cards are built per picture only when a report is asked for.
    settings.cards = options.reportFile.has_value();
    std::unique_ptr<report::ReportWriter> reportWriter;
    if (options.reportFile) {
        // The page passed the output target check above; the writer checks
        // its name's extension and the thumbnails' folder.
        reportWriter = std::make_unique<report::ReportWriter>(*options.reportFile, true);
        if (QString failure = reportWriter->open(); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(failure)).toUtf8());
            return kUsageError;
        }
    }
    // Described after all outputs are open, from the final entries, so with --pages the names'
    // width includes the page suffix.
    const RunDescription run = describeRun(options, calibration, localeDecimalSeparator, entries);
    const auto writer = makeRunWriter(options, run);
    // The bar counts entries, pages included, and is told whether standard error is a terminal.
    ProgressBar progress(err, static_cast<int>(entries.size()), ProgressBar::isTerminal(err));
    // Rows going to a pipe or file do not disturb the bar on the terminal.
    const bool rowsShareTheTerminal = ProgressBar::isTerminal(out);
    // failures counts problem lines of any kind; picturesFailed counts only entries that did not
    // measure; measured and picturesFailed together count delivered entries.
    int failures = 0;
    int measured = 0;
    int picturesFailed = 0;
    int done = 0;

    if (skippedFolders > 0)
        print(err, skippedFoldersNotice(skippedFolders).toUtf8());
    // With objects on standard output, the objects header takes the place of the writer's begin,
    // and the writer's rows and end are left out too.
    if (objectsToStandardOutput)
        print(out, objectsHeader);
    else
        print(out, writer->begin());
    // Called by runInOrder with an entry's index; an entry that could not be read returns its
    // stored failure without being measured.
    const std::function<PictureOutcome(std::size_t)> work = [&](std::size_t i) -> PictureOutcome {
        if (!entries[i].ok())
            return {{}, entries[i].failure};
        return measurePicture(entries[i].path, settings, marked[i], entries[i].page, i);
    };
    // Handles each outcome in turn: scales list, scale check, the row of a failed entry, object,
    // split and lesion lines, the result row, warnings and problem lines, the report card and the
    // bar.
    const std::function<void(std::size_t, PictureOutcome&)> deliver = [&](std::size_t i, PictureOutcome& outcome) {
        if (scales) {
            const bool hasReference = outcome.ok() && outcome.row.scale && outcome.row.scale->kind == ScaleKind::Reference;
            scales->push_back(hasReference ? outcome.row.scale->mm2PerPixel : std::nullopt);
        }
        // In input order, whatever --jobs: the run's check sees the same pictures before each.
        const QString scaleWarning = settleScaleFlags(scaleCheck, settings.scale.strict, outcome);
        // A failed entry still gets a row with only its name, page and failure, so the output has
        // one row per entry.
        if (!outcome.ok()) {
            outcome.row = PictureRow();
            outcome.row.file = displayName(entries[i].path);
            outcome.row.page = entries[i].page;
            outcome.row.failure = outcome.failure;
        }
        // Rows printed to the terminal would run into the bar, so the bar is cleared first.
        if (rowsShareTheTerminal)
            progress.clear();
        // The copy callbacks return whether all the bytes were written, through fwrite's count or
        // the objects file's write.
        if (outcome.ok() && outcome.objectLines) {
            if (objectsToStandardOutput)
                outcome.objectLines->copyTo([out](const char* bytes, std::size_t count) {
                    return std::fwrite(bytes, 1, count, out) == count;
                });
            else if (objectsFile)
                outcome.objectLines->copyTo(
                    [&](const char* bytes, std::size_t count) { return objectsFile->write(bytes, count); });
        }
        // The lane is told of every index, whether it measured or not.
        if (objectsLane)
            objectsLane->delivered(i, outcome.ok());
        if (outcome.ok() && splitLogFile && !outcome.splitLog.empty())
            splitLogFile->write(outcome.splitLog.data(), outcome.splitLog.size());
        if (outcome.ok() && outcome.lesionLines && lesionsFile)
            outcome.lesionLines->copyTo(
                [&](const char* bytes, std::size_t count) { return lesionsFile->write(bytes, count); });
        // Rows are not printed when objects use standard output, so only the flush remains.
        if (objectsToStandardOutput)
            std::fflush(out);
        else
            print(out, writer->row(outcome.row));
        (outcome.ok() ? measured : picturesFailed) += 1;
        if (!scaleWarning.isEmpty()) {
            progress.clear();
            print(err, problemLine(shownName(options, entries[i]), scaleWarning).toUtf8());
        }
        QString reportFailure;
        if (reportWriter)
            reportFailure = reportWriter->add(reportCard(outcome, run));
        // Each non-empty problem is its own line and adds one to failures; one entry can add
        // several.
        for (const QString* problem :
             {&outcome.failure, &outcome.markedFailure, &outcome.exportFailure, &reportFailure}) {
            if (problem->isEmpty())
                continue;
            ++failures;
            progress.clear();
            print(err, problemLine(shownName(options, entries[i]), *problem).toUtf8());
        }
        progress.draw(++done);
    };
    // jobs of 0 or less means the system's ideal thread count, at least 1.
    const int threads = options.jobs > 0 ? options.jobs : std::max(QThread::idealThreadCount(), 1);
    progress.draw(0);
    // The extra callback redraws the bar with the current done count; 250 milliseconds is passed
    // along with it.
    runInOrder<PictureOutcome>(entries.size(), threads, work, deliver, [&] { progress.draw(done); },
                               std::chrono::milliseconds(250));
    progress.clear();
    if (!objectsToStandardOutput)
        print(out, writer->end());

    // A full disk must not pass for a complete set of results.
    int status = failures > 0 ? kSomeFailed : kAllMeasured;
    // A write error on standard output fails the run and skips committing the lesions, split-log
    // and objects files; the report below is still finished.
    if (std::ferror(out) != 0) {
        print(err, objectsToStandardOutput
                       ? QByteArrayLiteral("skotula-measure: cannot write the objects to standard output\n")
                       : QByteArrayLiteral("skotula-measure: cannot write the results to standard output\n"));
        status = kSomeFailed;
    } else if (lesionsFile) {
        if (QString failure = lesionsFile->commit(); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            status = kSomeFailed;
        }
    }
    if (std::ferror(out) == 0 && splitLogFile) {
        if (QString failure = splitLogFile->commit(); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            status = kSomeFailed;
        }
    }
    if (std::ferror(out) == 0 && objectsFile) {
        // The settings file follows the objects it describes.
        QString failure = objectsFile->commit();
        if (failure.isEmpty()) {
            // The record uses the object settings the run measured with, not settings computed
            // afresh.
            AtomicFile settingsFile(objectsSettingsPath(*objectsPath), &files,
                                    QStringLiteral("--objects' settings file"));
            failure = settingsFile.open();
            if (failure.isEmpty()) {
                settingsFile.write(objectsSettingsJson(objectsSettingsRecord(options, calibration, *settings.objects)));
                failure = settingsFile.commit();
            }
        }
        if (!failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            status = kSomeFailed;
        }
    }
    // A person at a terminal sees how the run went without scrolling back.
    if (ProgressBar::isTerminal(err))
        print(err, QStringLiteral("skotula-measure: %1 of %2 picture%3 measured, %4 failed%5\n")
                       .arg(measured)
                       .arg(entries.size())
                       .arg(entries.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(picturesFailed)
                       .arg(failures > picturesFailed
                                ? QStringLiteral("; %1 marked cop%2 failed")
                                      .arg(failures - picturesFailed)
                                      .arg(failures - picturesFailed == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
                                : QString())
                       .toUtf8());
    // The report is finished last, after the summary, whatever happened to standard output; on
    // success the writer's own summary line follows.
    if (reportWriter) {
        if (QString failure = reportWriter->finish(reportFacts(options, run)); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(failure)).toUtf8());
            status = kSomeFailed;
        } else {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(reportWriter->summary())).toUtf8());
        }
    }
    return status;
}

} // namespace batch
