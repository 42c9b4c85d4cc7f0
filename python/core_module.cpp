// skotula._core: the compiled half of the Python package. It turns Python
// arguments into the batch program's settings, runs the batch program's
// measuring code without the GIL, and hands its rows back as Python values.
// The documented API, its argument checks beyond types and its exception
// classes live in the package's Python files.

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/calibration_settings.h"
#include "batch/fit_run.h"
#include "batch/json_writer.h"
#include "batch/machine_fields.h"
#include "picture_measurement/memory_budget.h"
#include "batch/ordered_runner.h"
#include "picture_measurement/output_target.h"
#include "picture_measurement/picture_measurement.h"
#include "picture_measurement/picture_paths.h"
#include "batch/result_writer.h"
#include "report/report_writer.h"

#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"
#include "decoding/sample_scaling.h"
#include "measure/calibration_fit.h"
#include "measure/dark_scan.h"
#include "measure/measurement.h"
#include "measure/object_csv.h"
#include "measure/region.h"
#include "measure/rule_histogram.h"
#include "platform/app_facts.h"
#include "platform/linux_system_memory.h"
#include "python/program_folder.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QFile>
#include <QThread>

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

py::str pythonText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return py::str(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QString qtText(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// Everything a run needs, settled from the Python arguments with the GIL
// held; afterwards only plain C++ values are read, so the measuring can run
// without it.
struct Run {
    batch::BatchOptions options;
    batch::RunDescription description;
    std::unique_ptr<picture_measurement::MemoryBudget> budget;
    picture_measurement::MeasuringSettings measuring;
};

QString versionText()
{
    const platform::AppFacts facts;
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision);
}

// What the Python functions take about objects, as texts for the batch
// program's options (whole numbers of any size, so its parser gives the
// reason for one out of range); the defaults are left off the command line,
// so that any other value without objects is refused as the program refuses
// it.
struct ObjectArguments {
    bool objects = false;
    std::string connectivity = "8";
    std::string minPixels = "0";
    std::optional<double> minArea;
};

// The rule and region as the Python functions take them: texts for the
// batch program's --rule and --region.
struct RuleArguments {
    std::string rule = "packed";
    std::optional<std::string> region;
    // The scale's options as the batch program takes them ("--scale=dpi", ...).
    std::vector<std::string> scale;
};

QString shortestText(double value)
{
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

// --rule and --region as one argument each ("--region=-1,..."), so a value
// that starts with '-' is read as the value, not as an option.
void addRuleArguments(QStringList& arguments, const RuleArguments& rule)
{
    // Taught classes take the rule's place: the default rule is left off.
    const bool classes = std::any_of(rule.scale.begin(), rule.scale.end(), [](const std::string& option) {
        return option.rfind("--classes=", 0) == 0 || option.rfind("--sample=", 0) == 0;
    });
    if (!classes || rule.rule != "packed")
        arguments << QStringLiteral("--rule=") + qtText(rule.rule);
    if (rule.region)
        arguments << QStringLiteral("--region=") + qtText(*rule.region);
    for (const std::string& option : rule.scale)
        arguments << qtText(option);
}

// The batch program's parser on a command line; ValueError with its reason
// for what it refuses.
batch::BatchOptions parsedOptions(const QStringList& arguments)
{
    const batch::ParsedCommandLine parsed = batch::parseCommandLine(arguments);
    if (const auto* error = std::get_if<batch::UsageError>(&parsed))
        throw py::value_error(error->reason.toStdString());
    if (!std::holds_alternative<batch::BatchOptions>(parsed))
        throw py::value_error("not a measuring setting");
    return std::get<batch::BatchOptions>(parsed);
}

// A suggested limit, a bin edge as the core writes it, as a Python number:
// a float for a rule whose edges have decimals (ngrdi, gli: "-0.12"), an int
// for the others ("118", "-12").
py::object pythonLimit(const QString& text, measure::DarkRule rule)
{
    if (measure::ruleFacts(rule).binScale > 1)
        return py::float_(text.toDouble());
    return py::int_(text.toLongLong());
}

// The rule and region alone (and the limit, when given), for the functions
// on arrays: read as the batch program reads them, with its checks and
// texts.
batch::BatchOptions ruleOptions(const RuleArguments& rule, const std::optional<std::string>& limit = std::nullopt)
{
    QStringList arguments{QStringLiteral("skotula-measure")};
    if (limit)
        arguments << QStringLiteral("--limit=") + qtText(*limit);
    addRuleArguments(arguments, rule);
    arguments << QStringLiteral("--") << QStringLiteral("array");
    batch::BatchOptions options = parsedOptions(arguments);
    // An array's limit is given: Otsu's own limit is measure's, per picture.
    if (options.limitOtsu)
        throw py::value_error("limit 'otsu' chooses each picture's limit as measure() reads it; here give a number "
                              "(suggest() gives Otsu's limit of an array).");
    return options;
}

// The settings as the batch program's command line would give them, read by
// its own parser and calibration rules, so the checks and their texts are
// the program's. Bad settings raise ValueError with the program's reason.
// With `suggest`, as --suggest-limit: the pictures' suggested limits only.
std::unique_ptr<Run> settle(const std::vector<std::string>& paths, const std::optional<std::string>& limit,
                            const std::optional<std::string>& slope, const std::optional<std::string>& intercept,
                            const std::optional<std::string>& calib, bool sha256,
                            const std::optional<std::string>& jobs,
                            bool recursive, bool shareMemoryBudget, const ObjectArguments& objects,
                            const RuleArguments& rule, bool suggest = false,
                            const std::optional<std::string>& report = std::nullopt)
{
    QStringList arguments{QStringLiteral("skotula-measure"), QStringLiteral("--format"), QStringLiteral("json")};
    // None: the rule's own default limit.
    if (limit)
        arguments << QStringLiteral("--limit=") + qtText(*limit);
    addRuleArguments(arguments, rule);
    if (suggest)
        arguments << QStringLiteral("--suggest-limit");
    // Each option and its value as one argument, so a value that starts
    // with '-' is read as the value.
    if (slope)
        arguments << QStringLiteral("--slope=") + qtText(*slope);
    if (intercept)
        arguments << QStringLiteral("--intercept=") + qtText(*intercept);
    if (calib)
        arguments << QStringLiteral("--calib=") + qtText(*calib);
    if (jobs)
        arguments << QStringLiteral("--jobs=") + qtText(*jobs);
    if (recursive)
        arguments << QStringLiteral("--recursive");
    // The objects file is never written: the objects come back as values.
    if (objects.objects)
        arguments << QStringLiteral("--objects") << QStringLiteral("objects.csv");
    if (objects.connectivity != "8")
        arguments << QStringLiteral("--connectivity=") + qtText(objects.connectivity);
    if (objects.minPixels != "0")
        arguments << QStringLiteral("--min-object-pixels=") + qtText(objects.minPixels);
    if (objects.minArea)
        arguments << QStringLiteral("--min-object-area=") + shortestText(*objects.minArea);
    if (report)
        arguments << QStringLiteral("--report=") + qtText(*report);
    // Paths after "--", so a name that starts with '-' stays a name.
    arguments << QStringLiteral("--");
    for (const std::string& path : paths)
        arguments << picture_measurement::argumentText(QByteArray::fromStdString(path));

    auto run = std::make_unique<Run>();
    run->options = parsedOptions(arguments);
    if (const QString problem = batch::settleClasses(run->options); !problem.isEmpty())
        throw py::value_error(problem.toStdString());
    const char separator = batch::localeDecimalSeparator();
    // calib.cfg where skotula-measure of this build or install reads it,
    // wherever Python was started from.
    const auto calibration = batch::settleCalibration(run->options, python::programFolder(), separator);
    if (const auto* problem = std::get_if<batch::CalibrationProblem>(&calibration))
        throw py::value_error(problem->reason.toStdString());
    const auto& settled = std::get<batch::CalibrationSettings>(calibration);

    batch::RunDescription& description = run->description;
    description.limitText = run->options.limitText;
    description.slopeText = settled.slopeText;
    description.interceptText = settled.interceptText;
    description.calibrationSource = settled.source;
    description.version = versionText();
    description.rule = QString::fromUtf8(measure::ruleName(run->options.rule));
    description.region =
        run->options.region ? QString::fromStdString(measure::regionText(*run->options.region)) : QString();
    description.localeDecimalSeparator = separator;
    description.objects = run->options.objectsFile.has_value();
    description.report = run->options.reportFile.has_value();
    batch::describeScale(run->options, description);
    description.calibrationSlope = settled.calibration.slope;
    if (run->options.lesionRule) {
        description.lesionRule = QString::fromUtf8(measure::ruleName(*run->options.lesionRule));
        description.lesionLimitText = run->options.lesionLimitText;
    }
    if (shareMemoryBudget)
        run->budget = std::make_unique<picture_measurement::MemoryBudget>(
            picture_measurement::defaultMemoryBudget(platform::LinuxSystemMemory()));
    picture_measurement::MeasuringSettings& measuring = run->measuring;
    measuring.calibration = settled.calibration;
    measuring.limitText = run->options.limitText.toStdString();
    measuring.rule = run->options.rule;
    measuring.region = run->options.region;
    measuring.suggestOnly = run->options.suggestLimit;
    // As the program: a suggestion reads no digest.
    measuring.hashFiles = sha256 && !measuring.suggestOnly;
    measuring.memoryBudget = run->budget.get();
    if (run->options.objectsFile || run->options.lesionRule)
        run->measuring.objects = batch::objectSettings(run->options, settled.calibration);
    // With objects, the lesions' rows come back beside the objects' rows.
    if (run->options.objectsFile && run->measuring.objects->lesions)
        run->measuring.objects->lesions->rows = true;
    measuring.cards = description.report;
    measuring.scale = batch::scaleSettings(run->options);
    measuring.stainWeights =
        batch::withStainWeights(measure::DarkTest{measure::DarkRule::Stain}, run->options).stain;
    measuring.classes = run->options.classes;
    description.classes = run->options.classes;
    measuring.limitOtsu = run->options.limitOtsu;
    measuring.lesionLimitOtsu = run->options.lesionLimitOtsu;
    measuring.above = run->options.above;
    description.pages = run->options.pages.has_value();
    return run;
}

// A value as Python's json module reads it from the json output.
py::object pythonValue(const batch::MachineField& field)
{
    if (!field.isNumber)
        return pythonText(field.value);
    if (!batch::isJsonNumber(field.value))
        return py::none();
    if (field.value.contains(u'.') || field.value.contains(u'e') || field.value.contains(u'E'))
        return py::float_(std::stod(field.value.toStdString()));
    return py::int_(py::str(field.value.toStdString()));
}

py::list pythonFields(const std::vector<batch::MachineField>& fields)
{
    py::list row;
    for (const batch::MachineField& field : fields)
        row.append(py::make_tuple(pythonText(field.name), pythonValue(field)));
    return row;
}

// The lines of `spilled` as bytes objects of about kLinePieceBytes each,
// every piece ending where a line ends (outside a quoted field), in order:
// the lines are copied once, into the pieces Python keeps, and Python can
// let each piece go as soon as it has read it, so a picture's objects never
// take the whole text and the whole columns at once (a million objects are
// some 140 MB of text). None when the temporary file failed.
constexpr std::size_t kLinePieceBytes = std::size_t(8) << 20;

std::optional<py::list> linePieces(picture_measurement::SpillBuffer& spilled)
{
    py::list pieces;
    std::string pending;
    pending.reserve(kLinePieceBytes + (std::size_t(1) << 17));
    bool quoted = false; // at the end of `pending`
    std::size_t cut = 0; // just after the last line end in `pending` outside quotes
    const bool copied = spilled.copyTo([&](const char* from, std::size_t count) {
        const std::size_t before = pending.size();
        pending.append(from, count);
        const char* begin = pending.data() + before;
        if (!quoted && !std::memchr(begin, '"', count)) {
            // The usual case: no quoted field in sight.
            if (const void* end = memrchr(begin, '\n', count))
                cut = std::size_t(static_cast<const char*>(end) - pending.data()) + 1;
        } else {
            for (std::size_t i = before; i < pending.size(); ++i) {
                if (pending[i] == '"')
                    quoted = !quoted;
                else if (pending[i] == '\n' && !quoted)
                    cut = i + 1;
            }
        }
        if (pending.size() >= kLinePieceBytes && cut > 0) {
            pieces.append(py::bytes(pending.data(), cut));
            pending.erase(0, cut);
            cut = 0;
        }
        return true;
    });
    if (!copied)
        return std::nullopt;
    if (!pending.empty())
        pieces.append(py::bytes(pending.data(), pending.size()));
    return pieces;
}

// (file, row, objects) for a measured picture, the row a list of (name,
// value) pairs typed as the json output types them, objects the lines of the
// objects CSV as a list of bytes (linePieces; None when the run labels none); (file, reason) for a
// failure.
py::tuple pythonOutcome(const QByteArray& path, const picture_measurement::PictureOutcome& outcome,
                        const batch::RunDescription& description, std::int64_t page = 1)
{
    const py::str file = pythonText(picture_measurement::displayName(path));
    // A failure names its page when the run names pages.
    if (!outcome.ok())
        return py::make_tuple(file, pythonText(outcome.failure),
                              description.pages ? py::object(py::int_(page)) : py::object(py::none()));
    py::object objectLines = py::none();
    py::object lesionLines = py::none();
    for (const auto& [spilled, bytes] : {std::pair{outcome.objectLines.get(), &objectLines},
                                         std::pair{outcome.lesionLines.get(), &lesionLines}}) {
        if (!spilled)
            continue;
        std::optional<py::list> pieces = linePieces(*spilled);
        if (!pieces)
            return py::make_tuple(file, pythonText(QStringLiteral("cannot keep the objects: the temporary file "
                                                                  "failed")));
        *bytes = std::move(*pieces);
    }
    return py::make_tuple(file, pythonFields(batch::machineFields(outcome.row, description)), objectLines,
                          lesionLines);
}

// Runs work(0) .. work(count - 1) on `threads` threads without the GIL and
// hands each outcome to keep() in index order. Meanwhile the calling thread
// takes the GIL about every tenth of a second: Python runs its signal
// handlers (Ctrl-C, a notebook's "Interrupt kernel") and `progress`, when
// not None, is called with (pictures done, count). An exception from either
// sets `stop`, so the picture being measured ends at its next band and no
// other starts; once every thread has ended it is raised here, and nothing
// is returned. No thread outlives the call.
template <typename Outcome>
void runInterruptibly(std::size_t count, int threads, std::atomic<bool>& stop,
                      const std::function<Outcome(std::size_t)>& work,
                      const std::function<void(std::size_t, Outcome&)>& keep, const py::object& progress)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kInterval = std::chrono::milliseconds(100);
    std::optional<py::error_already_set> raised;
    std::size_t done = 0;
    Clock::time_point lastCheck = Clock::now();
    const auto check = [&](bool always) {
        if (stop.load() || (!always && Clock::now() - lastCheck < kInterval))
            return;
        lastCheck = Clock::now();
        const py::gil_scoped_acquire acquired;
        try {
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            if (!progress.is_none())
                progress(done, count);
        } catch (py::error_already_set& error) {
            raised.emplace(std::move(error));
            stop.store(true);
        }
    };
    {
        const py::gil_scoped_release released;
        const std::function<void(std::size_t, Outcome&)> deliver = [&](std::size_t i, Outcome& outcome) {
            keep(i, outcome);
            done = i + 1;
            check(done == count);
        };
        const std::function<void()> idle = [&] { check(true); };
        batch::runInOrder<Outcome>(count, threads, work, deliver, idle, kInterval);
    }
    if (raised)
        throw std::move(*raised);
}

py::tuple measureOne(const std::string& path, const std::optional<std::string>& limit, const std::optional<std::string>& slope,
                     const std::optional<std::string>& intercept, const std::optional<std::string>& calib,
                     bool sha256, const ObjectArguments& objects, const RuleArguments& rule)
{
    // A budget of its own, as the program's: a picture whose objects alone
    // need more is refused with the program's sentence.
    const auto run =
        settle({path}, limit, slope, intercept, calib, sha256, std::nullopt, false, true, objects, rule);
    std::atomic<bool> stop{false};
    run->measuring.stop = &stop;
    const QByteArray file = run->options.paths.front();
    // The objects written out (labels, geojson, imagej_rois), checked as the
    // program checks them before anything is measured.
    picture_measurement::MarkedTarget target;
    const batch::BatchOptions& o = run->options;
    target.exports = {o.labelsFile.value_or(QString()), o.geojsonFile.value_or(QString()),
                      o.roisFile.value_or(QString())};
    if (target.exports.any()) {
        const std::tuple<const QString*, const char*, picture_measurement::OutputKind> exports[] = {
            {&target.exports.labels, "labels", picture_measurement::OutputKind::LabelPicture},
            {&target.exports.geojson, "geojson", picture_measurement::OutputKind::GeoJson},
            {&target.exports.rois, "imagej_rois", picture_measurement::OutputKind::RoiSet}};
        picture_measurement::RunFiles files;
        files.addInput(file);
        for (const auto& [path, name, kind] : exports)
            if (!path->isEmpty())
                files.addOutput(QFile::encodeName(*path), QString::fromLatin1(name));
        for (const auto& [path, name, kind] : exports) {
            if (path->isEmpty())
                continue;
            const picture_measurement::OutputVerdict verdict =
                picture_measurement::checkOutputTarget(QString::fromLatin1(name), QFile::encodeName(*path), kind,
                                                       o.overwrite, files);
            if (!verdict.ok())
                throw py::value_error(verdict.reason.toStdString());
        }
    }
    // One page: the first of --pages (Python's `page`).
    const std::int64_t page = run->options.pages ? run->options.pages->first : 1;
    picture_measurement::PictureOutcome outcome;
    runInterruptibly<picture_measurement::PictureOutcome>(
        1, 1, stop,
        [&](std::size_t) { return picture_measurement::measurePicture(file, run->measuring, target, page); },
        [&](std::size_t, picture_measurement::PictureOutcome& measured) { outcome = std::move(measured); }, py::none());
    if (outcome.ok() && !outcome.exportFailure.isEmpty()) {
        PyErr_SetString(PyExc_OSError, outcome.exportFailure.toStdString().c_str());
        throw py::error_already_set();
    }
    picture_measurement::ScaleRunCheck alone;
    batch::settleScaleFlags(alone, run->measuring.scale.strict, outcome);
    return pythonOutcome(file, outcome, run->description, page);
}

// The rows of every picture; with `report`, also (summary line, problems)
// of the review report written there (ValueError, before anything is
// measured, when it cannot be written there).
py::tuple measureMany(const std::vector<std::string>& paths, const std::optional<std::string>& jobs,
                      const std::optional<std::string>& limit, const std::optional<std::string>& slope,
                      const std::optional<std::string>& intercept, const std::optional<std::string>& calib,
                      bool sha256, bool recursive, const ObjectArguments& objects, const RuleArguments& rule,
                      const py::object& progress, const std::optional<std::string>& report,
                      const std::string& commandLine)
{
    const auto run =
        settle(paths, limit, slope, intercept, calib, sha256, jobs, recursive, true, objects, rule, false, report);
    std::atomic<bool> stop{false};
    run->measuring.stop = &stop;
    std::vector<picture_measurement::PictureEntry> entries;
    {
        py::gil_scoped_release released;
        entries = picture_measurement::collectPictures(run->options.paths, run->options.recursive);
        if (run->options.pages)
            entries = picture_measurement::entriesPerPage(entries, *run->options.pages);
    }
    // The report's target is checked as the program checks it, before
    // anything is measured.
    std::unique_ptr<report::ReportWriter> reportWriter;
    QStringList reportProblems;
    QString reportSummary;
    if (run->options.reportFile) {
        QString refusal = batch::reportRefusal(run->options, run->description.calibrationSource, entries);
        if (refusal.isEmpty()) {
            reportWriter = std::make_unique<report::ReportWriter>(*run->options.reportFile, true);
            refusal = reportWriter->open();
        }
        if (!refusal.isEmpty())
            throw py::value_error(refusal.toStdString());
    }
    std::vector<picture_measurement::PictureOutcome> outcomes(entries.size());
    const int threads = run->options.jobs > 0 ? run->options.jobs : std::max(QThread::idealThreadCount(), 1);
    runInterruptibly<picture_measurement::PictureOutcome>(
        entries.size(), threads, stop,
        [&](std::size_t i) -> picture_measurement::PictureOutcome {
            if (!entries[i].ok())
                return {{}, entries[i].failure};
            return picture_measurement::measurePicture(entries[i].path, run->measuring, {}, entries[i].page);
        },
        [&](std::size_t i, picture_measurement::PictureOutcome& outcome) {
            outcomes[i] = std::move(outcome);
        },
        progress);
    // In input order, as the batch program checks each picture's scale against the run's.
    picture_measurement::ScaleRunCheck scaleCheck;
    for (picture_measurement::PictureOutcome& outcome : outcomes)
        batch::settleScaleFlags(scaleCheck, run->measuring.scale.strict, outcome);
    if (reportWriter) {
        // After the scale's flags are settled, so the cards show them; the
        // thumbnails wait in the outcomes until then.
        const py::gil_scoped_release released;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            picture_measurement::PictureOutcome& outcome = outcomes[i];
            picture_measurement::PictureOutcome shown = outcome;
            if (!shown.ok()) {
                shown.row = picture_measurement::PictureRow();
                shown.row.file = picture_measurement::displayName(entries[i].path);
                shown.row.page = entries[i].page;
                shown.row.failure = shown.failure;
            }
            if (QString problem = reportWriter->add(batch::reportCard(shown, run->description)); !problem.isEmpty())
                reportProblems << picture_measurement::displayName(entries[i].path) + QLatin1String(": ") + problem;
            outcome.card = report::CardExtras();
        }
        report::RunFacts facts = batch::reportFacts(run->options, run->description);
        facts.program = QStringLiteral("skotula (Python) ") + run->description.version;
        facts.commandLine = qtText(commandLine);
        if (QString failure = reportWriter->finish(facts); !failure.isEmpty())
            reportProblems << failure;
        else
            reportSummary = reportWriter->summary();
    }
    py::list rows;
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows.append(pythonOutcome(entries[i].path, outcomes[i], run->description, entries[i].page));
    if (!reportWriter)
        return py::make_tuple(rows, py::none(), py::list());
    py::list problems;
    for (const QString& problem : reportProblems)
        problems.append(pythonText(problem));
    return py::make_tuple(rows, pythonText(reportSummary), problems);
}

// (file, limit) with the limit Otsu's method suggests (None for a picture
// of one colour), as skotula-measure --suggest-limit finds it, the picture
// streamed as rows; (file, reason) for a picture that cannot be read.
py::tuple suggestForFile(const std::string& path, const RuleArguments& rule)
{
    const auto run = settle({path}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false,
                            false, ObjectArguments{}, rule, true);
    std::atomic<bool> stop{false};
    run->measuring.stop = &stop;
    const QByteArray file = run->options.paths.front();
    picture_measurement::PictureOutcome outcome;
    runInterruptibly<picture_measurement::PictureOutcome>(
        1, 1, stop, [&](std::size_t) { return picture_measurement::measurePicture(file, run->measuring, {}); },
        [&](std::size_t, picture_measurement::PictureOutcome& measured) { outcome = std::move(measured); }, py::none());
    const py::str name = pythonText(picture_measurement::displayName(file));
    if (!outcome.ok())
        return py::make_tuple(name, pythonText(outcome.failure));
    if (!outcome.row.suggestedLimit)
        return py::make_tuple(name, py::none());
    return py::make_tuple(name, pythonLimit(*outcome.row.suggestedLimit, run->options.rule));
}

// ("fit", slope, intercept, r_squared, rows) with the texts and rows of
// skotula-measure --fit --format json; ("picture", file, reason) for the
// first reference that could not be measured; ValueError for bad settings or
// a refused fit.
py::tuple fitReferences(const std::vector<std::pair<std::string, double>>& references, const std::string& limit)
{
    const QStringList arguments{QStringLiteral("skotula-measure"), QStringLiteral("--limit=") + qtText(limit),
                                QStringLiteral("--fit"), QStringLiteral("references")};
    const batch::ParsedCommandLine parsed = batch::parseCommandLine(arguments);
    if (const auto* error = std::get_if<batch::UsageError>(&parsed))
        throw py::value_error(error->reason.toStdString());
    const batch::BatchOptions options = std::get<batch::BatchOptions>(parsed);

    std::vector<picture_measurement::PictureOutcome> outcomes(references.size());
    std::atomic<bool> stop{false};
    // The calibration plays no part in the counts.
    picture_measurement::MeasuringSettings settings{measure::Calibration{}, options.limitText.toStdString()};
    settings.stop = &stop;
    runInterruptibly<picture_measurement::PictureOutcome>(
        references.size(), std::max(QThread::idealThreadCount(), 1), stop,
        [&](std::size_t i) {
            return picture_measurement::measurePicture(QByteArray::fromStdString(references[i].first), settings, {});
        },
        [&](std::size_t i, picture_measurement::PictureOutcome& outcome) {
            outcomes[i] = std::move(outcome);
        },
        py::none());
    std::vector<batch::ReferenceEntry> entries(references.size());
    std::vector<measure::CalibrationReference> counts;
    for (std::size_t i = 0; i < references.size(); ++i) {
        const QByteArray path = QByteArray::fromStdString(references[i].first);
        if (!outcomes[i].ok())
            return py::make_tuple("picture", pythonText(picture_measurement::displayName(path)),
                                  pythonText(outcomes[i].failure));
        entries[i].file = picture_measurement::displayName(path);
        entries[i].path = entries[i].file;
        entries[i].area = references[i].second;
        entries[i].line = int(i) + 1;
        counts.push_back({outcomes[i].row.result.counts.dark, references[i].second});
    }
    const auto outcome = measure::fitCalibration(counts, '.');
    if (const auto* refusal = std::get_if<measure::FitRefusal>(&outcome)) {
        const bool aboutOne = refusal->cause == measure::FitRefusalCause::NoDarkPixels
                              || refusal->cause == measure::FitRefusalCause::AreaNotPositive;
        const QString where = aboutOne ? entries[refusal->reference].file + QLatin1String(": ") : QString();
        throw py::value_error((where + QStringLiteral("cannot fit: ") + QString::fromStdString(refusal->reason))
                                  .toStdString());
    }
    const batch::MachineFit fit =
        batch::machineFit(std::get<measure::CalibrationFit>(outcome), entries, outcomes, options.limitText);
    py::list rows;
    for (const auto& row : fit.rows)
        rows.append(pythonFields(row));
    return py::make_tuple("fit", pythonText(fit.slope), pythonText(fit.intercept),
                          pythonValue({QStringLiteral("r_squared"), fit.rSquared, true}), rows);
}

// Keeps a decoded picture as 8-bit RGB triples, row by row as the decoder
// hands them over (any order of bands, a bottom-up BMP too).
class RgbSink final : public decoding::PictureSink {
public:
    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        m_height = header.height;
        try {
            m_rgb.reset(new std::uint8_t[std::size_t(m_width) * std::size_t(m_height) * 3]);
        } catch (const std::bad_alloc&) {
            return "not enough memory for this picture";
        }
        return {};
    }

    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        try {
            m_band.resize(std::size_t(count * m_width));
        } catch (const std::bad_alloc&) {
            return {};
        }
        return {m_band.data(), std::ptrdiff_t(m_width)};
    }

    std::string rowsDone(std::int64_t firstRow, std::int64_t count) override
    {
        // 0xffRRGGBB in a native word: red in bits 16..23.
        std::uint8_t* out = m_rgb.get() + std::size_t(firstRow) * std::size_t(m_width) * 3;
        const std::size_t pixels = std::size_t(count * m_width);
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t argb = m_band[i];
            out[3 * i] = std::uint8_t(argb >> 16);
            out[3 * i + 1] = std::uint8_t(argb >> 8);
            out[3 * i + 2] = std::uint8_t(argb);
        }
        return {};
    }

    std::int64_t width() const { return m_width; }
    std::int64_t height() const { return m_height; }
    std::unique_ptr<std::uint8_t[]> take() { return std::move(m_rgb); }

private:
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    std::unique_ptr<std::uint8_t[]> m_rgb;
    std::vector<std::uint32_t> m_band;
};

// (file, array) or (file, reason).
py::tuple readPicture(const std::string& path)
{
    const QByteArray name = QByteArray::fromStdString(path);
    RgbSink sink;
    std::string failure;
    {
        py::gil_scoped_release released;
        try {
            decoding::FileSource file;
            failure = file.open(path);
            if (failure.empty()) {
                // Whole in memory as in the window: the window's size limit.
                failure = decoding::decodePicture(file, sink, decoding::DecodeLimits{}).failure;
            }
        } catch (const std::bad_alloc&) {
            failure = "not enough memory for this picture";
        }
    }
    const py::str file = pythonText(picture_measurement::displayName(name));
    if (!failure.empty())
        return py::make_tuple(file, pythonText(QString::fromStdString(failure)));
    std::uint8_t* pixels = sink.take().release();
    py::capsule owner(pixels, [](void* p) { delete[] static_cast<std::uint8_t*>(p); });
    const std::vector<py::ssize_t> shape{py::ssize_t(sink.height()), py::ssize_t(sink.width()), 3};
    return py::make_tuple(file, py::array_t<std::uint8_t>(shape, pixels, owner));
}

// An array of pixels' memory, pinned by a buffer request for as long as
// this lives; read without the GIL. Colour (height, width, 3), colour and
// alpha (height, width, 4), grey (height, width), (height, width, 1) or grey
// and alpha (height, width, 2): a grey sample is read as red, green and blue
// alike (a channel stride of 0), alpha never.
struct RgbView {
    py::buffer_info info;
    const std::uint8_t* data = nullptr;
    int sampleBytes = 1; // 1 (uint8) or 2 (uint16, in the machine's order)
    std::ptrdiff_t rows = 0;
    std::ptrdiff_t columns = 0;
    std::ptrdiff_t rowStride = 0; // bytes
    std::ptrdiff_t columnStride = 0;
    std::ptrdiff_t channelStride = 0;
};

std::string shapeText(const py::array& array)
{
    return py::str(py::tuple(py::cast(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()))));
}

RgbView rgbView(const py::array& rgb)
{
    const py::dtype dtype = rgb.dtype();
    const bool native = dtype.attr("isnative").cast<bool>();
    if (dtype.kind() != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2) || !native)
        throw py::type_error("rgb must be an array of uint8 or uint16, not " + std::string(py::str(py::object(dtype))));
    const bool colour = rgb.ndim() == 3 && (rgb.shape(2) == 3 || rgb.shape(2) == 4);
    const bool grey = rgb.ndim() == 2 || (rgb.ndim() == 3 && (rgb.shape(2) == 1 || rgb.shape(2) == 2));
    if (!colour && !grey)
        throw py::value_error("rgb must have the shape (height, width, 3) or (height, width, 4) for colour, or "
                              "(height, width) for grey, not "
                              + shapeText(rgb));
    RgbView view{rgb.request()};
    view.data = static_cast<const std::uint8_t*>(view.info.ptr);
    view.sampleBytes = int(dtype.itemsize());
    view.rows = view.info.shape[0];
    view.columns = view.info.shape[1];
    view.rowStride = view.info.strides[0];
    view.columnStride = view.info.strides[1];
    view.channelStride = colour ? view.info.strides[2] : 0;
    if (view.columns > INT_MAX)
        throw py::value_error("rgb is wider than the " + std::to_string(INT_MAX) + " pixels a row this program measures");
    return view;
}

// The limit read from its text as the batch program reads it (ValueError
// with its reason for a text it refuses), applied by the chosen rule.
measure::DarkTest darkTestOf(const std::optional<std::string>& limit, const RuleArguments& rule)
{
    const batch::BatchOptions options = ruleOptions(rule, limit);
    return batch::withStainWeights(measure::measureDarkArea(nullptr, measure::Calibration{},
                                                            options.limitText.toStdString(), options.rule, '.')
                                       .test,
                                   options);
}

// Four RGB pixels (12 bytes of `in`, which must have 16 readable) to four
// 0x00RRGGBB words.
__attribute__((target("ssse3"))) void packRgbRunSsse3(const std::uint8_t* in, std::uint32_t* out,
                                                      std::ptrdiff_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
    std::ptrdiff_t x = 0;
    // The last load of a run reads 16 bytes from pixel x: stay 6 pixels
    // short of the end, the rest goes one by one.
    for (; x + 6 <= count; x += 4) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_shuffle_epi8(rgb, order));
    }
    for (; x < count; ++x)
        out[x] = (std::uint32_t(in[3 * x]) << 16) | (std::uint32_t(in[3 * x + 1]) << 8) | std::uint32_t(in[3 * x + 2]);
}

bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// A 16-bit sample as the decoders take one (decoding/sample_scaling.h).
std::uint32_t sampleAt(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return decoding::sample8From16(v);
}

// Packs row y of `view` as the decoders hand pixels over, but with alpha 0:
// the scan marks dark pixels with the opaque green and leaves light ones as
// they are, so afterwards a pixel is dark iff its alpha byte is set.
void packRow(const RgbView& view, std::ptrdiff_t y, std::uint32_t* out)
{
    const std::uint8_t* p = view.data + y * view.rowStride;
    const std::ptrdiff_t c = view.channelStride;
    if (view.sampleBytes == 2) {
        for (std::ptrdiff_t x = 0; x < view.columns; ++x, p += view.columnStride)
            out[x] = (sampleAt(p) << 16) | (sampleAt(p + c) << 8) | sampleAt(p + 2 * c);
        return;
    }
    if (view.columnStride == 3 && c == 1) {
        if (hasSsse3()) {
            packRgbRunSsse3(p, out, view.columns);
            return;
        }
        for (std::ptrdiff_t x = 0; x < view.columns; ++x, p += 3)
            out[x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
        return;
    }
    for (std::ptrdiff_t x = 0; x < view.columns; ++x, p += view.columnStride)
        out[x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[c]) << 8) | std::uint32_t(p[2 * c]);
}

// Hands the array to `eachBand` band by band, packed as the decoders hand
// pixels over (alpha 0): a few rows at a time, never the whole picture.
template <typename EachBand>
void packArray(const RgbView& view, EachBand eachBand)
{
    if (view.rows == 0 || view.columns == 0)
        return;
    const std::ptrdiff_t bandRows = std::max<std::ptrdiff_t>(1, (1 << 16) / view.columns);
    std::vector<std::uint32_t> band(std::size_t(bandRows * view.columns));
    for (std::ptrdiff_t y = 0; y < view.rows; y += bandRows) {
        const std::ptrdiff_t count = std::min(bandRows, view.rows - y);
        for (std::ptrdiff_t r = 0; r < count; ++r)
            packRow(view, y + r, band.data() + r * view.columns);
        eachBand(y, measure::PixelRows{band.data(), view.columns, int(view.columns), int(count)});
    }
}

// Runs the measuring core's scan over the array band by band; `eachBand`
// sees each band's marked pixels.
template <typename EachBand>
measure::DarkCounts scanArray(const RgbView& view, const measure::DarkTest& test, EachBand eachBand)
{
    measure::DarkCounts total;
    packArray(view, [&](std::ptrdiff_t y, const measure::PixelRows& rows) {
        const measure::DarkCounts counts = measure::markDarkPixels(rows, test);
        total.dark += counts.dark;
        total.light += counts.light;
        eachBand(y, std::ptrdiff_t(rows.height), rows.first);
    });
    return total;
}

py::tuple countDark(const py::array& rgb, const std::optional<std::string>& limit, const RuleArguments& rule)
{
    const RgbView view = rgbView(rgb);
    const measure::DarkTest test = darkTestOf(limit, rule);
    measure::DarkCounts counts;
    {
        py::gil_scoped_release released;
        counts = scanArray(view, test, [](std::ptrdiff_t, std::ptrdiff_t, const std::uint32_t*) {});
    }
    return py::make_tuple(counts.dark, counts.light);
}

// The limit Otsu's method suggests for the array's pixels (inside the
// region), as the batch program suggests it for a file; None for one colour.
py::object suggestForArray(const py::array& rgb, const RuleArguments& rule)
{
    RgbView view = rgbView(rgb);
    const batch::BatchOptions options = ruleOptions(rule);
    if (options.region) {
        const measure::Region& region = *options.region;
        const std::string reason = picture_measurement::regionOutsideReason(region, view.columns, view.rows);
        if (!reason.empty())
            throw py::value_error(reason);
        view.data += region.top * view.rowStride + region.left * view.columnStride;
        view.rows = region.height;
        view.columns = region.width;
    }
    measure::RuleHistogram histogram(options.rule);
    std::optional<std::string> limit;
    {
        py::gil_scoped_release released;
        packArray(view, [&](std::ptrdiff_t, const measure::PixelRows& rows) { histogram.add(rows); });
        limit = histogram.otsuLimitText();
    }
    if (!limit)
        return py::none();
    return pythonLimit(QString::fromStdString(*limit), options.rule);
}

py::array darkMask(const py::array& rgb, const std::optional<std::string>& limit, const RuleArguments& rule)
{
    const RgbView view = rgbView(rgb);
    const measure::DarkTest test = darkTestOf(limit, rule);
    py::array_t<bool> mask({py::ssize_t(view.rows), py::ssize_t(view.columns)});
    bool* out = mask.mutable_data();
    {
        py::gil_scoped_release released;
        scanArray(view, test, [&](std::ptrdiff_t y, std::ptrdiff_t count, const std::uint32_t* marked) {
            bool* row = out + y * view.columns;
            for (std::ptrdiff_t i = 0; i < count * view.columns; ++i)
                row[i] = (marked[i] >> 24) != 0;
        });
    }
    return mask;
}

} // namespace

// The model taught from "KIND:NAME=FILE" texts, as --sample teaches it:
// the model file's bytes; ValueError with the program's reason.
py::bytes trainClasses(const std::vector<std::string>& texts)
{
    std::vector<batch::SampleSource> samples;
    for (const std::string& text : texts) {
        auto source = batch::sampleSourceFrom(qtText(text));
        if (const QString* reason = std::get_if<QString>(&source))
            throw py::value_error(reason->toStdString());
        samples.push_back(std::get<batch::SampleSource>(std::move(source)));
    }
    std::variant<measure::ClassModel, QString> taught;
    {
        py::gil_scoped_release release;
        taught = batch::trainClasses(samples);
    }
    if (const QString* reason = std::get_if<QString>(&taught))
        throw py::value_error(reason->toStdString());
    return py::bytes(measure::classModelText(std::get<measure::ClassModel>(taught)));
}

PYBIND11_MODULE(_core, module)
{
    module.def("train_classes", &trainClasses, py::arg("samples"));
    module.doc() = "The compiled part of skotula; use the functions of the skotula package.";
    py::class_<ObjectArguments>(module, "ObjectArguments")
        .def(py::init([](bool objects, std::string connectivity, std::string minPixels,
                         std::optional<double> minArea) {
                 return ObjectArguments{objects, std::move(connectivity), std::move(minPixels), std::move(minArea)};
             }),
             py::arg("objects"), py::arg("connectivity"), py::arg("min_pixels"), py::arg("min_area"));
    py::class_<RuleArguments>(module, "RuleArguments")
        .def(py::init([](std::string rule, std::optional<std::string> region, std::vector<std::string> scale) {
                 return RuleArguments{std::move(rule), std::move(region), std::move(scale)};
             }),
             py::arg("rule"), py::arg("region"), py::arg("scale") = std::vector<std::string>{});
    module.def("measure", &measureOne, py::arg("path"), py::arg("limit"), py::arg("slope"), py::arg("intercept"),
               py::arg("calib"), py::arg("sha256"), py::arg("objects"), py::arg("rule"));
    module.def("measure_many", &measureMany, py::arg("paths"), py::arg("jobs"), py::arg("limit"), py::arg("slope"),
               py::arg("intercept"), py::arg("calib"), py::arg("sha256"), py::arg("recursive"), py::arg("objects"),
               py::arg("rule"), py::arg("progress"), py::arg("report") = py::none(),
               py::arg("command_line") = std::string());
    module.def("suggest_for_file", &suggestForFile, py::arg("path"), py::arg("rule"));
    module.def("suggest_for_array", &suggestForArray, py::arg("rgb"), py::arg("rule"));
    module.def("objects_csv_header", [] {
        const QByteArray header = picture_measurement::objectsCsvHeader();
        return py::bytes(header.constData(), std::size_t(header.size()));
    });
    module.def("lesion_csv_columns", [] { return std::string(measure::lesionCsvColumns()); });
    module.def("split_csv_columns", [] { return std::string(measure::splitCsvColumns()); });
    module.def("lesions_csv_header", [] {
        const QByteArray header = picture_measurement::lesionsCsvHeader();
        return py::bytes(header.constData(), std::size_t(header.size()));
    });
    module.def("fit", &fitReferences, py::arg("references"), py::arg("limit"));
    module.def("read", &readPicture, py::arg("path"));
    module.def("count_dark", &countDark, py::arg("rgb"), py::arg("limit"), py::arg("rule"));
    module.def("dark_mask", &darkMask, py::arg("rgb"), py::arg("limit"), py::arg("rule"));
    module.def("version", [] { return versionText().toStdString(); });
    module.def("program_folder", [] { return python::programFolder().toStdString(); });
}
