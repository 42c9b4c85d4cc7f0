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
#include "batch/memory_budget.h"
#include "batch/ordered_runner.h"
#include "batch/picture_measurement.h"
#include "batch/picture_paths.h"
#include "batch/result_writer.h"
#include "report/report_writer.h"

#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"
#include "measure/calibration_fit.h"
#include "measure/dark_scan.h"
#include "measure/measurement.h"
#include "measure/region.h"
#include "measure/rule_histogram.h"
#include "platform/app_facts.h"
#include "platform/linux_system_memory.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QBuffer>
#include <QThread>

#include <immintrin.h>

#include <array>
#include <charconv>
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
    std::unique_ptr<batch::MemoryBudget> budget;
    batch::MeasuringSettings measuring;
};

QString versionText()
{
    const platform::AppFacts facts;
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision);
}

// What the Python functions take about objects; the defaults are left off
// the command line, so that any other value without objects is refused as
// the program refuses it.
struct ObjectArguments {
    bool objects = false;
    long long connectivity = 8;
    long long minPixels = 0;
    std::optional<double> minArea;
};

// The rule and region as the Python functions take them: texts for the
// batch program's --rule and --region.
struct RuleArguments {
    std::string rule = "packed";
    std::optional<std::string> region;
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
    arguments << QStringLiteral("--rule=") + qtText(rule.rule);
    if (rule.region)
        arguments << QStringLiteral("--region=") + qtText(*rule.region);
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

// The rule and region alone, for the functions on arrays: read as the batch
// program reads them, with its checks and texts.
batch::BatchOptions ruleOptions(const RuleArguments& rule)
{
    QStringList arguments{QStringLiteral("skotula-measure")};
    addRuleArguments(arguments, rule);
    arguments << QStringLiteral("--") << QStringLiteral("array");
    return parsedOptions(arguments);
}

// The settings as the batch program's command line would give them, read by
// its own parser and calibration rules, so the checks and their texts are
// the program's. Bad settings raise ValueError with the program's reason.
// With `suggest`, as --suggest-limit: the pictures' suggested limits only.
std::unique_ptr<Run> settle(const std::vector<std::string>& paths, const std::string& limit,
                            const std::optional<std::string>& slope, const std::optional<std::string>& intercept,
                            const std::optional<std::string>& calib, bool sha256, std::optional<long long> jobs,
                            bool recursive, bool shareMemoryBudget, const ObjectArguments& objects,
                            const RuleArguments& rule, bool suggest = false,
                            const std::optional<std::string>& report = std::nullopt)
{
    QStringList arguments{QStringLiteral("skotula-measure"), QStringLiteral("--format"), QStringLiteral("json"),
                          QStringLiteral("--limit"), qtText(limit)};
    addRuleArguments(arguments, rule);
    if (suggest)
        arguments << QStringLiteral("--suggest-limit");
    if (slope)
        arguments << QStringLiteral("--slope") << qtText(*slope);
    if (intercept)
        arguments << QStringLiteral("--intercept") << qtText(*intercept);
    if (calib)
        arguments << QStringLiteral("--calib") << qtText(*calib);
    if (jobs)
        arguments << QStringLiteral("--jobs") << QString::number(*jobs);
    if (recursive)
        arguments << QStringLiteral("--recursive");
    // The objects file is never written: the objects come back as values.
    if (objects.objects)
        arguments << QStringLiteral("--objects") << QStringLiteral("objects.csv");
    if (objects.connectivity != 8)
        arguments << QStringLiteral("--connectivity") << QString::number(objects.connectivity);
    if (objects.minPixels != 0)
        arguments << QStringLiteral("--min-object-pixels") << QString::number(objects.minPixels);
    if (objects.minArea)
        arguments << QStringLiteral("--min-object-area") << shortestText(*objects.minArea);
    if (report)
        arguments << QStringLiteral("--report=") + qtText(*report);
    // Paths after "--", so a name that starts with '-' stays a name.
    arguments << QStringLiteral("--");
    for (const std::string& path : paths)
        arguments << batch::argumentText(QByteArray::fromStdString(path));

    auto run = std::make_unique<Run>();
    run->options = parsedOptions(arguments);
    const char separator = batch::localeDecimalSeparator();
    // No program folder: no calib.cfg is looked for beside the interpreter.
    const auto calibration = batch::settleCalibration(run->options, QString(), separator);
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
    if (shareMemoryBudget)
        run->budget = std::make_unique<batch::MemoryBudget>(batch::defaultMemoryBudget(platform::LinuxSystemMemory()));
    batch::MeasuringSettings& measuring = run->measuring;
    measuring.calibration = settled.calibration;
    measuring.limitText = run->options.limitText.toStdString();
    measuring.rule = run->options.rule;
    measuring.region = run->options.region;
    measuring.suggestOnly = run->options.suggestLimit;
    // As the program: a suggestion reads no digest.
    measuring.hashFiles = sha256 && !measuring.suggestOnly;
    measuring.memoryBudget = run->budget.get();
    if (run->options.objectsFile)
        run->measuring.objects = batch::objectSettings(run->options, settled.calibration);
    measuring.cards = description.report;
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

// (file, row, objects) for a measured picture, the row a list of (name,
// value) pairs typed as the json output types them, objects the lines of the
// objects CSV as bytes (None when the run labels none); (file, reason) for a
// failure.
py::tuple pythonOutcome(const QByteArray& path, const batch::PictureOutcome& outcome,
                        const batch::RunDescription& description)
{
    const py::str file = pythonText(batch::displayName(path));
    if (!outcome.ok())
        return py::make_tuple(file, pythonText(outcome.failure));
    py::object objectLines = py::none();
    if (outcome.objectLines) {
        QBuffer lines;
        lines.open(QIODevice::WriteOnly);
        if (!outcome.objectLines->copyTo(lines))
            return py::make_tuple(file, pythonText(QStringLiteral("cannot keep the objects: the temporary file "
                                                                  "failed")));
        objectLines = py::bytes(lines.data().constData(), std::size_t(lines.data().size()));
    }
    return py::make_tuple(file, pythonFields(batch::machineFields(outcome.row, description)), objectLines);
}

py::tuple measureOne(const std::string& path, const std::string& limit, const std::optional<std::string>& slope,
                     const std::optional<std::string>& intercept, const std::optional<std::string>& calib,
                     bool sha256, const ObjectArguments& objects, const RuleArguments& rule)
{
    const auto run =
        settle({path}, limit, slope, intercept, calib, sha256, std::nullopt, false, false, objects, rule);
    const QByteArray file = run->options.paths.front();
    batch::PictureOutcome outcome;
    {
        py::gil_scoped_release released;
        outcome = batch::measurePicture(file, run->measuring, {});
    }
    return pythonOutcome(file, outcome, run->description);
}

// The rows of every picture; with `report`, also (summary line, problems)
// of the review report written there, made as the pictures are measured
// (ValueError, before anything is measured, when it cannot be written there).
py::tuple measureMany(const std::vector<std::string>& paths, std::optional<long long> jobs, const std::string& limit,
                      const std::optional<std::string>& slope, const std::optional<std::string>& intercept,
                      const std::optional<std::string>& calib, bool sha256, bool recursive,
                      const ObjectArguments& objects, const RuleArguments& rule,
                      const std::optional<std::string>& report, const std::string& commandLine)
{
    const auto run =
        settle(paths, limit, slope, intercept, calib, sha256, jobs, recursive, true, objects, rule, false, report);
    std::unique_ptr<report::ReportWriter> reportWriter;
    if (run->options.reportFile) {
        reportWriter = std::make_unique<report::ReportWriter>(*run->options.reportFile);
        if (QString refusal = reportWriter->open(); !refusal.isEmpty())
            throw py::value_error(refusal.toStdString());
    }
    std::vector<batch::PictureEntry> entries;
    std::vector<batch::PictureOutcome> outcomes;
    QStringList reportProblems;
    QString reportSummary;
    {
        py::gil_scoped_release released;
        entries = batch::collectPictures(run->options.paths, run->options.recursive);
        outcomes.resize(entries.size());
        const std::function<batch::PictureOutcome(std::size_t)> work = [&](std::size_t i) -> batch::PictureOutcome {
            if (!entries[i].ok())
                return {{}, entries[i].failure};
            return batch::measurePicture(entries[i].path, run->measuring, {});
        };
        const std::function<void(std::size_t, batch::PictureOutcome&)> keep =
            [&](std::size_t i, batch::PictureOutcome& outcome) {
                if (reportWriter) {
                    batch::PictureOutcome shown = outcome;
                    if (!shown.ok()) {
                        shown.row = batch::PictureRow();
                        shown.row.file = batch::displayName(entries[i].path);
                        shown.row.failure = shown.failure;
                    }
                    if (QString problem = reportWriter->add(batch::reportCard(shown, run->description));
                        !problem.isEmpty())
                        reportProblems << batch::displayName(entries[i].path) + QLatin1String(": ") + problem;
                    outcome.card = report::CardExtras();
                }
                outcomes[i] = std::move(outcome);
            };
        const int threads = run->options.jobs > 0 ? run->options.jobs : std::max(QThread::idealThreadCount(), 1);
        batch::runInOrder<batch::PictureOutcome>(entries.size(), threads, work, keep, {},
                                                 std::chrono::milliseconds(1000));
        if (reportWriter) {
            report::RunFacts facts = batch::reportFacts(run->options, run->description);
            facts.program = QStringLiteral("skotula (Python) ") + run->description.version;
            facts.commandLine = qtText(commandLine);
            if (QString failure = reportWriter->finish(facts); !failure.isEmpty())
                reportProblems << failure;
            else
                reportSummary = reportWriter->summary();
        }
    }
    py::list rows;
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows.append(pythonOutcome(entries[i].path, outcomes[i], run->description));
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
    const auto run = settle({path}, "225", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false,
                            false, ObjectArguments{}, rule, true);
    const QByteArray file = run->options.paths.front();
    batch::PictureOutcome outcome;
    {
        py::gil_scoped_release released;
        outcome = batch::measurePicture(file, run->measuring, {});
    }
    const py::str name = pythonText(batch::displayName(file));
    if (!outcome.ok())
        return py::make_tuple(name, pythonText(outcome.failure));
    if (!outcome.row.suggestedLimit)
        return py::make_tuple(name, py::none());
    return py::make_tuple(name, py::int_(*outcome.row.suggestedLimit));
}

// ("fit", slope, intercept, r_squared, rows) with the texts and rows of
// skotula-measure --fit --format json; ("picture", file, reason) for the
// first reference that could not be measured; ValueError for bad settings or
// a refused fit.
py::tuple fitReferences(const std::vector<std::pair<std::string, double>>& references, const std::string& limit)
{
    const QStringList arguments{QStringLiteral("skotula-measure"), QStringLiteral("--limit"), qtText(limit),
                                QStringLiteral("--fit"), QStringLiteral("references")};
    const batch::ParsedCommandLine parsed = batch::parseCommandLine(arguments);
    if (const auto* error = std::get_if<batch::UsageError>(&parsed))
        throw py::value_error(error->reason.toStdString());
    const batch::BatchOptions options = std::get<batch::BatchOptions>(parsed);

    std::vector<batch::PictureOutcome> outcomes(references.size());
    {
        py::gil_scoped_release released;
        // The calibration plays no part in the counts.
        const batch::MeasuringSettings settings{measure::Calibration{}, options.limitText.toStdString()};
        const std::function<batch::PictureOutcome(std::size_t)> work = [&](std::size_t i) {
            return batch::measurePicture(QByteArray::fromStdString(references[i].first), settings, {});
        };
        const std::function<void(std::size_t, batch::PictureOutcome&)> keep =
            [&](std::size_t i, batch::PictureOutcome& outcome) { outcomes[i] = std::move(outcome); };
        batch::runInOrder<batch::PictureOutcome>(references.size(), std::max(QThread::idealThreadCount(), 1), work,
                                                 keep, {}, std::chrono::milliseconds(1000));
    }
    std::vector<batch::ReferenceEntry> entries(references.size());
    std::vector<measure::CalibrationReference> counts;
    for (std::size_t i = 0; i < references.size(); ++i) {
        const QByteArray path = QByteArray::fromStdString(references[i].first);
        if (!outcomes[i].ok())
            return py::make_tuple("picture", pythonText(batch::displayName(path)), pythonText(outcomes[i].failure));
        entries[i].file = batch::displayName(path);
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
    const py::str file = pythonText(batch::displayName(name));
    if (!failure.empty())
        return py::make_tuple(file, pythonText(QString::fromStdString(failure)));
    std::uint8_t* pixels = sink.take().release();
    py::capsule owner(pixels, [](void* p) { delete[] static_cast<std::uint8_t*>(p); });
    const std::vector<py::ssize_t> shape{py::ssize_t(sink.height()), py::ssize_t(sink.width()), 3};
    return py::make_tuple(file, py::array_t<std::uint8_t>(shape, pixels, owner));
}

// A (h, w, 3) uint8 array's memory, pinned by a buffer request for as long as
// this lives; read without the GIL.
struct RgbView {
    py::buffer_info info;
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t rows = 0;
    std::ptrdiff_t columns = 0;
    std::ptrdiff_t rowStride = 0; // bytes
    std::ptrdiff_t columnStride = 0;
    std::ptrdiff_t channelStride = 0;
};

RgbView rgbView(const py::array& rgb)
{
    if (rgb.dtype().kind() != 'u' || rgb.dtype().itemsize() != 1)
        throw py::type_error("rgb must be an array of uint8, not " + std::string(py::str(rgb.dtype())));
    if (rgb.ndim() != 3 || rgb.shape(2) != 3)
        throw py::value_error("rgb must have the shape (height, width, 3), not "
                              + std::string(py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                                  rgb.shape(), rgb.shape() + rgb.ndim()))))));
    RgbView view{rgb.request()};
    view.data = static_cast<const std::uint8_t*>(view.info.ptr);
    view.rows = view.info.shape[0];
    view.columns = view.info.shape[1];
    view.rowStride = view.info.strides[0];
    view.columnStride = view.info.strides[1];
    view.channelStride = view.info.strides[2];
    if (view.columns > INT_MAX)
        throw py::value_error("rgb is wider than the " + std::to_string(INT_MAX) + " pixels a row this program measures");
    return view;
}

// The limit read from its text as the window reads it (the leading number,
// anything after it ignored), applied by the chosen rule.
measure::DarkTest darkTestOf(const std::string& limit, const RuleArguments& rule)
{
    const measure::DarkRule chosen = ruleOptions(rule).rule;
    return measure::measureDarkArea(nullptr, measure::Calibration{}, limit, chosen, '.').test;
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

// Packs row y of `view` as the decoders hand pixels over, but with alpha 0:
// the scan marks dark pixels with the opaque green and leaves light ones as
// they are, so afterwards a pixel is dark iff its alpha byte is set.
void packRow(const RgbView& view, std::ptrdiff_t y, std::uint32_t* out)
{
    const std::uint8_t* p = view.data + y * view.rowStride;
    if (view.columnStride == 3 && view.channelStride == 1) {
        if (hasSsse3()) {
            packRgbRunSsse3(p, out, view.columns);
            return;
        }
        for (std::ptrdiff_t x = 0; x < view.columns; ++x, p += 3)
            out[x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
        return;
    }
    for (std::ptrdiff_t x = 0; x < view.columns; ++x, p += view.columnStride)
        out[x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[view.channelStride]) << 8)
                 | std::uint32_t(p[2 * view.channelStride]);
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

py::tuple countDark(const py::array& rgb, const std::string& limit, const RuleArguments& rule)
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
        if (std::string reason = batch::regionOutsideReason(region, view.columns, view.rows); !reason.empty())
            throw py::value_error(reason);
        view.data += region.top * view.rowStride + region.left * view.columnStride;
        view.rows = region.height;
        view.columns = region.width;
    }
    measure::RuleHistogram histogram(options.rule);
    std::optional<int> limit;
    {
        py::gil_scoped_release released;
        packArray(view, [&](std::ptrdiff_t, const measure::PixelRows& rows) { histogram.add(rows); });
        limit = histogram.otsuLimit();
    }
    if (!limit)
        return py::none();
    return py::int_(*limit);
}

py::array darkMask(const py::array& rgb, const std::string& limit, const RuleArguments& rule)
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

PYBIND11_MODULE(_core, module)
{
    module.doc() = "The compiled part of skotula; use the functions of the skotula package.";
    py::class_<ObjectArguments>(module, "ObjectArguments")
        .def(py::init([](bool objects, long long connectivity, long long minPixels, std::optional<double> minArea) {
                 return ObjectArguments{objects, connectivity, minPixels, minArea};
             }),
             py::arg("objects"), py::arg("connectivity"), py::arg("min_pixels"), py::arg("min_area"));
    py::class_<RuleArguments>(module, "RuleArguments")
        .def(py::init([](std::string rule, std::optional<std::string> region) {
                 return RuleArguments{std::move(rule), std::move(region)};
             }),
             py::arg("rule"), py::arg("region"));
    module.def("measure", &measureOne, py::arg("path"), py::arg("limit"), py::arg("slope"), py::arg("intercept"),
               py::arg("calib"), py::arg("sha256"), py::arg("objects"), py::arg("rule"));
    module.def("measure_many", &measureMany, py::arg("paths"), py::arg("jobs"), py::arg("limit"), py::arg("slope"),
               py::arg("intercept"), py::arg("calib"), py::arg("sha256"), py::arg("recursive"), py::arg("objects"),
               py::arg("rule"), py::arg("report") = py::none(), py::arg("command_line") = std::string());
    module.def("suggest_for_file", &suggestForFile, py::arg("path"), py::arg("rule"));
    module.def("suggest_for_array", &suggestForArray, py::arg("rgb"), py::arg("rule"));
    module.def("objects_csv_header", [] {
        const QByteArray header = batch::objectsCsvHeader();
        return py::bytes(header.constData(), std::size_t(header.size()));
    });
    module.def("fit", &fitReferences, py::arg("references"), py::arg("limit"));
    module.def("read", &readPicture, py::arg("path"));
    module.def("count_dark", &countDark, py::arg("rgb"), py::arg("limit"), py::arg("rule"));
    module.def("dark_mask", &darkMask, py::arg("rgb"), py::arg("limit"), py::arg("rule"));
    module.def("version", [] { return versionText().toStdString(); });
}
