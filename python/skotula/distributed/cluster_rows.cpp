// The batch program's own pieces for the cluster runner: its option parser,
// its calibration rules, its listing of paths and its whole run, printing
// into memory. The runner only moves work and bytes between machines, so
// what it prints is what skotula-measure prints by construction, options
// and columns added to the batch program included.
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/calibration_settings.h"
#include "picture_measurement/memory_budget.h"
#include "picture_measurement/output_target.h"
#include "picture_measurement/picture_pages.h"
#include "picture_measurement/picture_paths.h"
#include "report/own_temporaries.h"
#include "report/report_writer.h"

#include "platform/app_facts.h"
#include "platform/linux_system_memory.h"
#include "python/program_folder.h"

#include <QFile>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

py::bytes toBytes(const QByteArray& bytes) { return py::bytes(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

QByteArray fromBytes(const py::bytes& bytes)
{
    const std::string text = bytes;
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

std::string formatName(batch::OutputFormat format)
{
    switch (format) {
    case batch::OutputFormat::Csv: return "csv";
    case batch::OutputFormat::Json: return "json";
    case batch::OutputFormat::Table: break;
    }
    return "table";
}

std::string versionText()
{
    const platform::AppFacts facts;
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision).toStdString();
}

py::dict optionsDict(const batch::BatchOptions& options)
{
    py::dict out;
    out["limit"] = options.limitText.toStdString();
    out["slope"] = options.slopeText ? py::cast(options.slopeText->toStdString()) : py::none();
    out["intercept"] = options.interceptText ? py::cast(options.interceptText->toStdString()) : py::none();
    out["calib"] = options.calibrationFile ? py::cast(options.calibrationFile->toStdString()) : py::none();
    out["format"] = formatName(options.format);
    out["marked"] = options.markedDirectory ? py::cast(options.markedDirectory->toStdString()) : py::none();
    out["jobs"] = options.jobs;
    out["recursive"] = options.recursive;
    out["memory_budget"] = options.memoryBudget ? py::cast(*options.memoryBudget) : py::none();
    out["labels"] = options.labelsFile ? py::cast(options.labelsFile->toStdString()) : py::none();
    out["geojson"] = options.geojsonFile ? py::cast(options.geojsonFile->toStdString()) : py::none();
    out["imagej_rois"] = options.roisFile ? py::cast(options.roisFile->toStdString()) : py::none();
    out["split_log"] = options.splitLogFile ? py::cast(options.splitLogFile->toStdString()) : py::none();
    py::list paths;
    for (const QByteArray& path : options.paths)
        paths.append(toBytes(path));
    out["paths"] = paths;
    out["fit"] = options.fitReferences ? py::cast(options.fitReferences->toStdString()) : py::none();
    out["suggest_limit"] = options.suggestLimit;
    out["report"] = options.reportFile ? py::cast(options.reportFile->toStdString()) : py::none();
    out["reference_scale"] = options.scale == picture_measurement::ScaleKind::Reference;
    out["lesions"] = options.lesionsFile ? py::cast(options.lesionsFile->toStdString()) : py::none();
    out["pages"] =
        options.pages ? py::cast(picture_measurement::pageChoiceText(*options.pages).toStdString()) : py::none();
    return out;
}

// Exactly what the batch program parses, from the bytes of the arguments
// (program name first). ("options", dict), ("help", None),
// ("version", None) or ("usage", reason).
py::tuple parse(const std::vector<py::bytes>& arguments)
{
    QStringList texts;
    for (const py::bytes& argument : arguments)
        texts << picture_measurement::argumentText(fromBytes(argument));
    const batch::ParsedCommandLine parsed = batch::parseCommandLine(texts);
    if (std::holds_alternative<batch::HelpRequested>(parsed))
        return py::make_tuple("help", py::none());
    if (std::holds_alternative<batch::VersionRequested>(parsed))
        return py::make_tuple("version", py::none());
    if (const auto* error = std::get_if<batch::UsageError>(&parsed))
        return py::make_tuple("usage", error->reason.toStdString());
    batch::BatchOptions options = std::get<batch::BatchOptions>(parsed);
    // The workers teach or read the model each for itself; only a model
    // that reads here is sent, and one file written by every worker at once
    // would be no file at all.
    if (options.saveClasses)
        return py::make_tuple("usage", std::string("--save-classes is not for the cluster: save the model with "
                                                   "skotula-measure --sample ... --save-classes FILE, then give "
                                                   "--classes FILE"));
    if (const QString problem = batch::settleClasses(options); !problem.isEmpty())
        return py::make_tuple("usage", problem.toStdString());
    return py::make_tuple("options", optionsDict(std::get<batch::BatchOptions>(parsed)));
}

// (slope, intercept, source) as the batch program settles them; ValueError
// with its one-line reason otherwise.
std::tuple<std::string, std::string, std::string> settle(const py::dict& options, const std::string& applicationDirectory,
                                                         const std::string& separator)
{
    batch::BatchOptions settings;
    if (!options["slope"].is_none())
        settings.slopeText = fromUtf8(options["slope"].cast<std::string>());
    if (!options["intercept"].is_none())
        settings.interceptText = fromUtf8(options["intercept"].cast<std::string>());
    if (!options["calib"].is_none())
        settings.calibrationFile = fromUtf8(options["calib"].cast<std::string>());
    const auto settled =
        batch::settleCalibration(settings, fromUtf8(applicationDirectory), separator.empty() ? '.' : separator.front());
    if (const auto* problem = std::get_if<batch::CalibrationProblem>(&settled))
        throw py::value_error(problem->reason.toStdString());
    const auto& calibration = std::get<batch::CalibrationSettings>(settled);
    return {calibration.slopeText.toStdString(), calibration.interceptText.toStdString(),
            calibration.source.toStdString()};
}

// [(path bytes, display name, failure or "")] in the batch program's order.
// The pictures as (path, shown name, failure), and the lines the batch
// program writes to standard error about the listing (folders not walked).
std::pair<std::vector<std::tuple<py::bytes, std::string, std::string>>, py::bytes>
collect(const std::vector<py::bytes>& paths, bool recursive)
{
    std::vector<QByteArray> raw;
    for (const py::bytes& path : paths)
        raw.push_back(fromBytes(path));
    std::vector<picture_measurement::PictureEntry> entries;
    std::size_t skippedFolders = 0;
    {
        py::gil_scoped_release release;
        entries = picture_measurement::collectPictures(raw, recursive, &skippedFolders);
    }
    std::vector<std::tuple<py::bytes, std::string, std::string>> out;
    out.reserve(entries.size());
    for (const picture_measurement::PictureEntry& entry : entries)
        out.emplace_back(toBytes(entry.path), picture_measurement::displayName(entry.path).toStdString(),
                         entry.failure.toStdString());
    return {std::move(out), toBytes(picture_measurement::skippedFoldersNotice(skippedFolders).toUtf8())};
}

// As collect, with a picture per page --pages `pages` names (see
// picture_measurement::entriesPerPage): (the pictures as (path, shown name with its page,
// failure), the listing's lines for standard error, each picture's page).
std::tuple<std::vector<std::tuple<py::bytes, std::string, std::string>>, py::bytes, std::vector<std::int64_t>>
collectPages(const std::vector<py::bytes>& paths, bool recursive, const std::string& pages)
{
    const std::optional<picture_measurement::PageChoice> choice = picture_measurement::parsePageChoice(fromUtf8(pages));
    if (!choice)
        throw py::value_error("not a choice of pages: " + pages);
    std::vector<QByteArray> raw;
    for (const py::bytes& path : paths)
        raw.push_back(fromBytes(path));
    std::vector<picture_measurement::PictureEntry> entries;
    std::size_t skippedFolders = 0;
    {
        py::gil_scoped_release release;
        entries = picture_measurement::entriesPerPage(picture_measurement::collectPictures(raw, recursive,
                                                                                           &skippedFolders), *choice);
    }
    std::vector<std::tuple<py::bytes, std::string, std::string>> out;
    std::vector<std::int64_t> pageNumbers;
    out.reserve(entries.size());
    for (const picture_measurement::PictureEntry& entry : entries) {
        out.emplace_back(toBytes(entry.path),
                         picture_measurement::nameWithPage(picture_measurement::displayName(entry.path),
                                                           entry.page).toStdString(),
                         entry.failure.toStdString());
        pageNumbers.push_back(entry.page);
    }
    return {std::move(out), toBytes(picture_measurement::skippedFoldersNotice(skippedFolders).toUtf8()),
            std::move(pageNumbers)};
}

// A memory stream for runBatch to print into, read back whole.
class CapturedStream {
public:
    CapturedStream() : m_stream(open_memstream(&m_buffer, &m_size))
    {
        if (!m_stream)
            throw std::runtime_error("cannot open a memory stream");
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    ~CapturedStream()
    {
        if (m_stream)
            std::fclose(m_stream);
        std::free(m_buffer);
    }
    std::FILE* stream() const { return m_stream; }
    QByteArray take()
    {
        std::fclose(m_stream);
        m_stream = nullptr;
        return QByteArray(m_buffer, static_cast<qsizetype>(m_size));
    }

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_stream;
};

// The batch program's options of `arguments` for a run over exactly `paths`
// (listed by the client, so not walked again) on one thread, with the
// calibration the client settled; the reason, as the batch program prints
// it, when that calibration does not read back here.
struct PreparedRun {
    batch::BatchOptions options;
    std::optional<batch::CalibrationSettings> calibration;
    QByteArray problem;
};

PreparedRun prepareRun(const QStringList& arguments, std::vector<QByteArray> paths,
                       const std::tuple<std::string, std::string, std::string>& calibration, char decimal,
                       std::int64_t page = 0)
{
    const batch::ParsedCommandLine parsed = batch::parseCommandLine(arguments);
    const auto* options = std::get_if<batch::BatchOptions>(&parsed);
    if (!options)
        throw std::invalid_argument("the command line does not read as a measuring run on this machine");
    PreparedRun prepared{*options, std::nullopt, {}};
    batch::BatchOptions& run = prepared.options;
    run.paths = std::move(paths);
    run.recursive = false;
    run.jobs = 1;
    // The one page the client listed (with --pages), in place of the choice.
    if (page > 0)
        run.pages = picture_measurement::PageChoice{false, page, page};
    run.slopeText = fromUtf8(std::get<0>(calibration));
    run.interceptText = fromUtf8(std::get<1>(calibration));
    run.calibrationFile.reset();
    auto settled = batch::settleCalibration(run, QString(), decimal);
    if (auto* problem = std::get_if<batch::CalibrationProblem>(&settled)) {
        prepared.problem = QStringLiteral("skotula-measure: %1\n").arg(problem->reason).toUtf8();
    } else {
        prepared.calibration = std::get<batch::CalibrationSettings>(settled);
        prepared.calibration->source = fromUtf8(std::get<2>(calibration));
    }
    if (const QString problem = batch::settleClasses(run); !problem.isEmpty() && prepared.problem.isEmpty()) {
        prepared.problem = QStringLiteral("skotula-measure: %1\n").arg(problem).toUtf8();
        prepared.calibration.reset();
    }
    return prepared;
}

QStringList argumentTexts(const std::vector<py::bytes>& arguments)
{
    QStringList texts;
    for (const py::bytes& argument : arguments)
        texts << picture_measurement::argumentText(fromBytes(argument));
    return texts;
}

char decimalSeparator(const std::string& separator) { return separator.empty() ? '.' : separator.front(); }

// The batch program's whole run (runBatch) over exactly `paths`, with the
// options of `arguments` and the calibration the client settled, printing
// into memory: (exit status, standard output, standard error, each picture's
// mm² per pixel from its reference or None). The caller gives each picture
// its own run, so that its bytes are its row; options added to the batch
// program take effect here without a change.
std::tuple<int, py::bytes, py::bytes, std::vector<std::optional<double>>> runBatch(const std::vector<py::bytes>& arguments,
                                               const std::vector<py::bytes>& paths,
                                               const std::tuple<std::string, std::string, std::string>& calibration,
                                               const std::string& separator, std::uint64_t memoryBudget,
                                               std::int64_t page)
{
    const QStringList texts = argumentTexts(arguments);
    std::vector<QByteArray> raw;
    for (const py::bytes& path : paths)
        raw.push_back(fromBytes(path));

    int status = batch::kUsageError;
    QByteArray out;
    QByteArray err;
    std::vector<std::optional<double>> scales;
    {
        py::gil_scoped_release release;
        const char decimal = decimalSeparator(separator);
        PreparedRun prepared = prepareRun(texts, std::move(raw), calibration, decimal, page);
        if (memoryBudget > 0)
            prepared.options.memoryBudget = memoryBudget;
        if (!prepared.calibration) {
            err = prepared.problem;
        } else {
            CapturedStream outStream;
            CapturedStream errStream;
            status = batch::runBatch(prepared.options, *prepared.calibration, decimal, outStream.stream(),
                                     errStream.stream(), &scales);
            out = outStream.take();
            err = errStream.take();
        }
    }
    return {status, toBytes(out), toBytes(err), scales};
}

// What the batch program's run over `path` alone prints on standard output
// when that picture fails for `reason`: its writer's opening, the row it
// writes for a failed picture (none in the table), and its closing. The
// client prints this for a picture no worker could measure, so the row is
// the batch program's own, whatever the format and the options.
py::bytes failureOutput(const std::vector<py::bytes>& arguments, const py::bytes& path, const std::string& reason,
                        const std::tuple<std::string, std::string, std::string>& calibration,
                        const std::string& separator, std::int64_t page)
{
    const QByteArray raw = fromBytes(path);
    const char decimal = decimalSeparator(separator);
    const PreparedRun prepared = prepareRun(argumentTexts(arguments), {raw}, calibration, decimal, page);
    if (!prepared.calibration)
        throw py::value_error(prepared.problem.trimmed().toStdString());
    const std::vector<picture_measurement::PictureEntry> entries{{raw, fromUtf8(reason), {}}};
    const batch::RunDescription run = batch::describeRun(prepared.options, *prepared.calibration, decimal, entries);
    const auto writer = batch::makeRunWriter(prepared.options, run);
    picture_measurement::PictureRow row;
    row.file = picture_measurement::displayName(raw);
    row.failure = fromUtf8(reason);
    row.page = std::max<std::int64_t>(page, 1);
    QByteArray out = writer->begin();
    out += writer->row(row);
    out += writer->end();
    return toBytes(out);
}

// What the batch program refuses before measuring when its run over
// `paths` (the pictures the client listed) would write an output where it
// must not: its lines for standard error, empty when none. The runner
// writes the objects file itself, so it asks first, as the program does.
py::bytes outputRefusals(const std::vector<py::bytes>& arguments, const std::vector<py::bytes>& paths,
                         const std::tuple<std::string, std::string, std::string>& calibration,
                         const std::string& separator)
{
    std::vector<QByteArray> raw;
    std::vector<picture_measurement::PictureEntry> entries;
    for (const py::bytes& path : paths) {
        raw.push_back(fromBytes(path));
        entries.push_back({raw.back(), {}, {}});
    }
    const PreparedRun prepared =
        prepareRun(argumentTexts(arguments), std::move(raw), calibration, decimalSeparator(separator));
    if (!prepared.calibration)
        return toBytes(prepared.problem);
    return toBytes(batch::outputRefusals(prepared.options, *prepared.calibration, entries).toUtf8());
}

// The export files (--labels, --geojson, --imagej-rois) of each picture the
// client lists for `paths` (with `pages`, a picture per page), named as
// skotula-measure names them for the same run, after its own check of every
// output of the run (with the pictures' subfolders and pages) and with the
// folders they go in made: ([(labels, geojson, rois) per picture, b"" for
// none], the refusals or the failure to make a folder for standard error,
// b"" when the run may go on).
std::pair<std::vector<std::tuple<py::bytes, py::bytes, py::bytes>>, py::bytes>
planExports(const std::vector<py::bytes>& arguments, const std::vector<py::bytes>& paths, bool recursive,
            const std::optional<std::string>& pages, const std::tuple<std::string, std::string, std::string>& calibration,
            const std::string& separator)
{
    std::vector<QByteArray> raw;
    for (const py::bytes& path : paths)
        raw.push_back(fromBytes(path));
    std::optional<picture_measurement::PageChoice> choice;
    if (pages) {
        choice = picture_measurement::parsePageChoice(fromUtf8(*pages));
        if (!choice)
            throw py::value_error("not a choice of pages: " + *pages);
    }
    std::vector<picture_measurement::PictureEntry> entries;
    {
        py::gil_scoped_release release;
        entries = picture_measurement::collectPictures(raw, recursive);
        if (choice)
            entries = picture_measurement::entriesPerPage(entries, *choice);
    }
    const PreparedRun prepared = prepareRun(argumentTexts(arguments), {}, calibration, decimalSeparator(separator));
    if (!prepared.calibration)
        return {{}, toBytes(prepared.problem)};
    if (const QString refusals = batch::outputRefusals(prepared.options, *prepared.calibration, entries);
        !refusals.isEmpty())
        return {{}, toBytes(refusals.toUtf8())};
    const std::vector<picture_measurement::ExportTargets> targets = batch::plannedExportTargets(prepared.options,
                                                                                                entries);
    if (const QString failure = batch::prepareExportFolders(entries, targets); !failure.isEmpty())
        return {{}, toBytes(failure.toUtf8())};
    std::vector<std::tuple<py::bytes, py::bytes, py::bytes>> out;
    out.reserve(targets.size());
    for (const picture_measurement::ExportTargets& target : targets)
        out.emplace_back(toBytes(QFile::encodeName(target.labels)), toBytes(QFile::encodeName(target.geojson)),
                         toBytes(QFile::encodeName(target.rois)));
    return {std::move(out), py::bytes()};
}

// The settings file the batch program writes beside its objects CSV, for
// the run of `arguments` (which name one).
py::bytes objectsSettings(const std::vector<py::bytes>& arguments,
                          const std::tuple<std::string, std::string, std::string>& calibration,
                          const std::string& separator)
{
    const PreparedRun prepared = prepareRun(argumentTexts(arguments), {}, calibration, decimalSeparator(separator));
    if (!prepared.calibration)
        throw py::value_error(prepared.problem.trimmed().toStdString());
    if (!prepared.options.objectsFile)
        throw py::value_error("the command line names no objects file");
    return toBytes(batch::objectsSettingsFile(prepared.options, *prepared.calibration));
}

// A file the cluster runner writes on the client (the objects and lesions
// CSVs and the settings beside them), as the batch program writes its
// outputs (picture_measurement::AtomicFile): its name resolved once when opened, never an
// input of the run nor through a link swapped to one, grown under a
// temporary name of this process's own beside it (removed when discarded
// or the process is interrupted; after SIGKILL, by the next run writing
// there) and renamed into place whole by commit().
class ClusterOutputFile {
public:
    // `option` names it in messages ("--objects"); `inputs` the run's pictures.
    ClusterOutputFile(const py::bytes& path, const std::string& option, const std::vector<py::bytes>& inputs)
        : m_option(QString::fromStdString(option))
    {
        for (const py::bytes& input : inputs)
            m_files.addInput(fromBytes(input));
        m_files.addStandardOutput();
        m_file = std::make_unique<picture_measurement::AtomicFile>(picture_measurement::argumentText(fromBytes(path)),
                                                                   &m_files, m_option);
    }

    // An empty text, or why the file cannot be started.
    std::string open() { return m_file ? m_file->open().toStdString() : std::string("discarded"); }
    bool write(const py::bytes& bytes) { return m_file && m_file->write(fromBytes(bytes)); }
    // An empty text once in place, or why not (nothing of it stays then).
    std::string commit()
    {
        if (!m_file)
            return "discarded";
        const QString failure = m_file->commit();
        m_file.reset();
        return failure.toStdString();
    }
    std::string failure() const { return m_file ? m_file->failure().toStdString() : std::string(); }
    // Removes the temporary file, when it was not put in place.
    void discard() { m_file.reset(); }

private:
    QString m_option;
    picture_measurement::RunFiles m_files;
    std::unique_ptr<picture_measurement::AtomicFile> m_file;
};

// The review report of a cluster run, written on the client from the cards
// the workers' runs made: the report library's own writer, so the page is
// the batch program's.
class ClusterReport {
public:
    // `arguments` the batch program's (program name first), with the
    // client's settled `calibration`; `commandLine` as the user typed it.
    ClusterReport(const std::vector<py::bytes>& arguments,
                  const std::tuple<std::string, std::string, std::string>& calibration, const std::string& separator,
                  const std::string& program, const std::string& commandLine)
    {
        const char decimal = decimalSeparator(separator);
        const PreparedRun prepared = prepareRun(argumentTexts(arguments), {}, calibration, decimal);
        if (!prepared.calibration)
            throw py::value_error(prepared.problem.trimmed().toStdString());
        if (!prepared.options.reportFile)
            throw py::value_error("the command line names no --report");
        const batch::RunDescription run = batch::describeRun(prepared.options, *prepared.calibration, decimal, {});
        m_facts = batch::reportFacts(prepared.options, run);
        m_facts.program = fromUtf8(program) + QLatin1Char(' ') + run.version;
        m_facts.commandLine = fromUtf8(commandLine);
        m_options = prepared.options;
        m_calibrationSource = prepared.calibration->source;
        m_writer = std::make_unique<report::ReportWriter>(*prepared.options.reportFile, true);
    }

    // Why the report cannot be written where asked (the batch program's
    // output target check); "" when it can.
    std::string open()
    {
        QString refusal = batch::reportRefusal(m_options, m_calibrationSource, {});
        if (refusal.isEmpty())
            refusal = m_writer->open();
        return refusal.toStdString();
    }

    // The next picture: its row's fields as (name, value) texts, the
    // kept objects touching the edge, their areas in mm2, and its
    // thumbnail. "" or why the thumbnail could not be written.
    std::string add(const std::string& file, const std::string& failure,
                    const std::vector<std::pair<std::string, std::string>>& fields, std::uint64_t touching,
                    const std::vector<double>& areas, const py::bytes& thumbnail, const std::string& suffix,
                    int width, int height)
    {
        report::Card card;
        card.file = fromUtf8(file);
        card.failure = fromUtf8(failure);
        for (const auto& [name, value] : fields)
            card.fields.push_back({fromUtf8(name), fromUtf8(value)});
        card.extras.objectsTouchingEdge = touching;
        card.extras.objectAreas = areas;
        card.extras.thumbnail = fromBytes(thumbnail);
        card.extras.thumbnailSuffix = fromUtf8(suffix);
        card.extras.thumbnailWidth = width;
        card.extras.thumbnailHeight = height;
        return m_writer->add(std::move(card)).toStdString();
    }

    // Writes the page: "" or why not.
    std::string finish() { return m_writer->finish(m_facts).toStdString(); }
    // The program's summary line, with its "skotula-measure: " and line end.
    std::string summary() const
    {
        return QStringLiteral("skotula-measure: %1\n")
            .arg(picture_measurement::printablePath(m_writer->summary()))
            .toStdString();
    }

private:
    batch::BatchOptions m_options;
    QString m_calibrationSource;
    report::RunFacts m_facts;
    std::unique_ptr<report::ReportWriter> m_writer;
};

// Bytes a worker process may give the pictures one of its threads
// measures at once: half the physical memory, shared by its threads.
std::uint64_t memoryShare(int threads)
{
    return picture_measurement::defaultMemoryBudget(platform::LinuxSystemMemory())
           / static_cast<std::uint64_t>(std::max(threads, 1));
}

} // namespace

PYBIND11_MODULE(_rows, module)
{
    module.doc() = "The batch program's parsing, listing, measuring and row writing, for the cluster runner.";
    module.def("parse", &parse, py::arg("arguments"));
    module.def("settle_calibration", &settle, py::arg("options"), py::arg("application_directory"),
               py::arg("separator"));
    module.def("collect", &collect, py::arg("paths"), py::arg("recursive"));
    module.def("collect_pages", &collectPages, py::arg("paths"), py::arg("recursive"), py::arg("pages"));
    module.def("run_batch", &runBatch, py::arg("arguments"), py::arg("paths"), py::arg("calibration"),
               py::arg("separator"), py::arg("memory_budget") = 0, py::arg("page") = 0);
    module.def("failure_output", &failureOutput, py::arg("arguments"), py::arg("path"), py::arg("reason"),
               py::arg("calibration"), py::arg("separator"), py::arg("page") = 0);
    module.def("output_refusals", &outputRefusals, py::arg("arguments"), py::arg("paths"), py::arg("calibration"),
               py::arg("separator"));
    module.def("plan_exports", &planExports, py::arg("arguments"), py::arg("paths"), py::arg("recursive"),
               py::arg("pages"), py::arg("calibration"), py::arg("separator"));
    module.def("objects_settings", &objectsSettings, py::arg("arguments"), py::arg("calibration"),
               py::arg("separator"));
    module.def("names_standard_output", [](const py::bytes& path) {
        return picture_measurement::namesStandardOutput(picture_measurement::argumentText(fromBytes(path)));
    });
    module.def("memory_share", &memoryShare, py::arg("threads"));
    module.def(
        "scale_run_flags",
        [](std::vector<double> before, double mm2PerPixel) {
            return picture_measurement::ScaleRunCheck(std::move(before)).wouldFlag(mm2PerPixel);
        },
        py::arg("before"), py::arg("mm2_per_pixel"));
    // A name for a temporary of this process's own in `folder`, as the batch
    // program names its own (so a later run removes it once this is gone).
    module.def(
        "own_temporary_name",
        [](const py::bytes& folder, const std::string& suffix) {
            return toBytes(report::ownTemporaryName(fromBytes(folder), suffix.c_str()));
        },
        py::arg("folder"), py::arg("suffix"));
    py::class_<ClusterOutputFile>(module, "OutputFile")
        .def(py::init<const py::bytes&, const std::string&, const std::vector<py::bytes>&>(), py::arg("path"),
             py::arg("option"), py::arg("inputs"))
        .def("open", &ClusterOutputFile::open)
        .def("write", &ClusterOutputFile::write, py::arg("bytes"))
        .def("commit", &ClusterOutputFile::commit)
        .def("failure", &ClusterOutputFile::failure)
        .def("discard", &ClusterOutputFile::discard);
    py::class_<ClusterReport>(module, "Report")
        .def(py::init<const std::vector<py::bytes>&, const std::tuple<std::string, std::string, std::string>&,
                      const std::string&, const std::string&, const std::string&>(),
             py::arg("arguments"), py::arg("calibration"), py::arg("separator"), py::arg("program"),
             py::arg("command_line"))
        .def("open", &ClusterReport::open)
        .def("add", &ClusterReport::add, py::arg("file"), py::arg("failure"), py::arg("fields"), py::arg("touching"),
             py::arg("areas"), py::arg("thumbnail"), py::arg("suffix"), py::arg("width"), py::arg("height"))
        .def("finish", &ClusterReport::finish)
        .def("summary", &ClusterReport::summary);
    module.def("problem_line", [](const std::string& name, const std::string& reason) {
        return batch::problemLine(fromUtf8(name), fromUtf8(reason)).toStdString();
    });
    module.def("locale_decimal_separator", [] { return std::string(1, batch::localeDecimalSeparator()); });
    module.def("program_folder", [] { return python::programFolder().toStdString(); });
    module.attr("version") = versionText();
}
