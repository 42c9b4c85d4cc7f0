// The batch program's own pieces for the cluster runner: its option parser,
// its calibration rules, its listing of paths, its measuring of one picture
// and its row writers. The runner only moves work and bytes between
// machines, so what it prints is what skotula-measure prints by
// construction, columns added to the batch program included.
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/calibration_settings.h"
#include "batch/memory_budget.h"
#include "batch/picture_measurement.h"
#include "batch/picture_paths.h"
#include "batch/result_writer.h"

#include "platform/app_facts.h"
#include "platform/linux_system_memory.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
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

batch::OutputFormat formatNamed(const std::string& name)
{
    if (name == "csv")
        return batch::OutputFormat::Csv;
    if (name == "json")
        return batch::OutputFormat::Json;
    return batch::OutputFormat::Table;
}

// The settings every row of a run carries, as plain values that travel to
// the workers: limit, slope, intercept, calibration source, version,
// the client's decimal separator and the width of the table's file column.
using RunTuple = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, int>;

batch::RunDescription describe(const RunTuple& run)
{
    const auto& [limit, slope, intercept, source, version, separator, width] = run;
    return {fromUtf8(limit), fromUtf8(slope), fromUtf8(intercept), fromUtf8(source), fromUtf8(version),
            separator.empty() ? '.' : separator.front(), width};
}

std::string versionText()
{
    const platform::AppFacts facts;
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision).toStdString();
}

// One budget per worker process, shared by its threads, as one batch run
// shares one: half the physical memory unless the worker's own setting says
// otherwise.
batch::MemoryBudget& processBudget()
{
    static batch::MemoryBudget budget(batch::defaultMemoryBudget(platform::LinuxSystemMemory()));
    return budget;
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
    py::list paths;
    for (const QByteArray& path : options.paths)
        paths.append(toBytes(path));
    out["paths"] = paths;
    out["fit"] = options.fitReferences ? py::cast(options.fitReferences->toStdString()) : py::none();
    return out;
}

// Exactly what the batch program parses, from the bytes of the arguments
// (program name first). ("options", dict), ("help", None),
// ("version", None) or ("usage", reason).
py::tuple parse(const std::vector<py::bytes>& arguments)
{
    QStringList texts;
    for (const py::bytes& argument : arguments)
        texts << batch::argumentText(fromBytes(argument));
    const batch::ParsedCommandLine parsed = batch::parseCommandLine(texts);
    if (std::holds_alternative<batch::HelpRequested>(parsed))
        return py::make_tuple("help", py::none());
    if (std::holds_alternative<batch::VersionRequested>(parsed))
        return py::make_tuple("version", py::none());
    if (const auto* error = std::get_if<batch::UsageError>(&parsed))
        return py::make_tuple("usage", error->reason.toStdString());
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
std::vector<std::tuple<py::bytes, std::string, std::string>> collect(const std::vector<py::bytes>& paths, bool recursive)
{
    std::vector<QByteArray> raw;
    for (const py::bytes& path : paths)
        raw.push_back(fromBytes(path));
    std::vector<batch::PictureEntry> entries;
    {
        py::gil_scoped_release release;
        entries = batch::collectPictures(raw, recursive);
    }
    std::vector<std::tuple<py::bytes, std::string, std::string>> out;
    out.reserve(entries.size());
    for (const batch::PictureEntry& entry : entries)
        out.emplace_back(toBytes(entry.path), batch::displayName(entry.path).toStdString(),
                         entry.failure.toStdString());
    return out;
}

// Measures each path as the batch program does and returns, per path,
// (True, the row's bytes in `format`) or (False, the reason). A json row
// comes without the line break and comma that lead it in the document: only
// the client knows whether it is the first.
std::vector<std::tuple<bool, py::bytes>> measureRows(const std::vector<py::bytes>& paths, const std::string& format,
                                                     const RunTuple& run)
{
    const batch::RunDescription description = describe(run);
    const auto parsed = measure::parseCalibration(description.slopeText.toStdString(),
                                                  description.interceptText.toStdString(),
                                                  description.localeDecimalSeparator);
    if (!std::holds_alternative<measure::Calibration>(parsed))
        throw py::value_error("the calibration texts do not read as numbers on this worker");
    const batch::OutputFormat chosen = formatNamed(format);
    const batch::MeasuringSettings settings{std::get<measure::Calibration>(parsed), description.limitText.toStdString(),
                                            chosen != batch::OutputFormat::Table, &processBudget()};
    std::vector<QByteArray> raw;
    for (const py::bytes& path : paths)
        raw.push_back(fromBytes(path));

    std::vector<std::pair<bool, QByteArray>> results;
    {
        py::gil_scoped_release release;
        for (const QByteArray& path : raw) {
            const batch::PictureOutcome outcome = batch::measurePicture(path, settings, QString());
            if (!outcome.ok()) {
                results.emplace_back(false, outcome.failure.toUtf8());
                continue;
            }
            const auto writer = batch::makeResultWriter(chosen, description);
            QByteArray row = writer->row(outcome.row);
            if (chosen == batch::OutputFormat::Json && row.startsWith('\n'))
                row.remove(0, 1);
            results.emplace_back(true, row);
        }
    }
    std::vector<std::tuple<bool, py::bytes>> out;
    out.reserve(results.size());
    for (const auto& [ok, bytes] : results)
        out.emplace_back(ok, toBytes(bytes));
    return out;
}

// What the batch program prints before the first row.
py::bytes begin(const std::string& format, const RunTuple& run)
{
    return toBytes(batch::makeResultWriter(formatNamed(format), describe(run))->begin());
}

// What it prints after the last of `rows` rows.
py::bytes end(const std::string& format, const RunTuple& run, int rows)
{
    const auto writer = batch::makeResultWriter(formatNamed(format), describe(run));
    if (rows > 0)
        writer->row(batch::PictureRow{});
    return toBytes(writer->end());
}

} // namespace

PYBIND11_MODULE(_rows, module)
{
    module.doc() = "The batch program's parsing, listing, measuring and row writing, for the cluster runner.";
    module.def("parse", &parse, py::arg("arguments"));
    module.def("settle_calibration", &settle, py::arg("options"), py::arg("application_directory"),
               py::arg("separator"));
    module.def("collect", &collect, py::arg("paths"), py::arg("recursive"));
    module.def("measure_rows", &measureRows, py::arg("paths"), py::arg("format"), py::arg("run"));
    module.def("begin", &begin, py::arg("format"), py::arg("run"));
    module.def("end", &end, py::arg("format"), py::arg("run"), py::arg("rows"));
    module.def("problem_line", [](const std::string& name, const std::string& reason) {
        return batch::problemLine(fromUtf8(name), fromUtf8(reason)).toStdString();
    });
    module.def("usage_text", [] { return batch::usageText().toStdString(); });
    module.def("locale_decimal_separator", [] { return std::string(1, batch::localeDecimalSeparator()); });
    module.def("display_width", [](const std::string& name) { return fromUtf8(name).size(); });
    module.attr("version") = versionText();
}
