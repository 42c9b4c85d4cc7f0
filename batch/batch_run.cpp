#include "batch_run.h"

#include "marked_pictures.h"
#include "memory_budget.h"
#include "ordered_runner.h"
#include "picture_measurement.h"
#include "picture_paths.h"
#include "progress_bar.h"
#include "result_writer.h"
#include "suggestion_writer.h"
#include "machine_fields.h"

#include "report/report_writer.h"

#include "platform/app_facts.h"
#include "platform/linux_system_memory.h"

#include <QFile>
#include <QSaveFile>
#include <QThread>

namespace batch {

namespace {

void print(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString versionText()
{
    const platform::AppFacts facts;
    return QStringLiteral("%1.%2.%3").arg(facts.major).arg(facts.minor).arg(facts.revision);
}

} // namespace

RunDescription describeRun(const BatchOptions& options, const CalibrationSettings& calibration, char separator,
                           const std::vector<PictureEntry>& entries)
{
    int longestFile = 0;
    for (const PictureEntry& entry : entries)
        longestFile = std::max<int>(longestFile, displayName(entry.path).size());
    return {options.limitText,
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
}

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
    if (options.objectsFile) {
        facts.objects = QStringLiteral("%1-connected").arg(options.connectivity == measure::Connectivity::Four ? 4 : 8);
        if (options.minObjectPixels)
            facts.objects += QStringLiteral(", at least %1 pixels").arg(*options.minObjectPixels);
        if (options.minObjectArea)
            facts.objects += QStringLiteral(", at least %1 mm²").arg(*options.minObjectArea);
        facts.objects += QStringLiteral("; objects file ") + *options.objectsFile;
    }
    return facts;
}

report::Card reportCard(const PictureOutcome& outcome, const RunDescription& run)
{
    report::Card card = reportCard(outcome.row, machineFields(outcome.row, run));
    card.extras = outcome.card;
    return card;
}

std::unique_ptr<ResultWriter> makeRunWriter(const BatchOptions& options, const RunDescription& run)
{
    return options.suggestLimit ? makeSuggestionWriter(options.format, run) : makeResultWriter(options.format, run);
}

ObjectSettings objectSettings(const BatchOptions& options, const measure::Calibration& calibration)
{
    ObjectSettings objects;
    objects.connectivity = options.connectivity;
    objects.minPixels = options.minObjectPixels.value_or(0);
    if (options.minObjectArea)
        objects.minPixels =
            std::max(objects.minPixels, measure::minPixelsForArea(calibration.slope, *options.minObjectArea));
    return objects;
}

QString problemLine(const QString& path, const QString& reason)
{
    // The reason may name files too (a marked picture's name).
    return QStringLiteral("skotula-measure: %1\n").arg(printablePath(shortenedName(path) + QLatin1String(": ") + reason));
}

int runBatch(const BatchOptions& options, const CalibrationSettings& calibration, char localeDecimalSeparator,
             std::FILE* out, std::FILE* err)
{
    const std::vector<PictureEntry> entries = collectPictures(options.paths, options.recursive);

    std::vector<MarkedTarget> marked(entries.size());
    if (options.markedDirectory) {
        if (QString failure = prepareMarkedFolder(*options.markedDirectory); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(failure).toUtf8());
            return kUsageError;
        }
        marked = planMarkedTargets(entries, *options.markedDirectory, options.overwriteMarked);
    }

    // The table shows no digest, so its runs compute none.
    MemoryBudget budget(options.memoryBudget ? *options.memoryBudget
                                             : defaultMemoryBudget(platform::LinuxSystemMemory()));
    MeasuringSettings settings{calibration.calibration, options.limitText.toStdString(), options.rule,
                               options.region, options.suggestLimit,
                               options.format != OutputFormat::Table && !options.suggestLimit, &budget};
    // The objects file grows under a temporary name and replaces FILE when
    // the run ends, so a reader never sees half of it.
    std::unique_ptr<QSaveFile> objectsFile;
    if (options.objectsFile) {
        settings.objects = objectSettings(options, calibration.calibration);
        objectsFile = std::make_unique<QSaveFile>(*options.objectsFile);
        if (!objectsFile->open(QIODevice::WriteOnly) || objectsFile->write(objectsCsvHeader()) < 0) {
            print(err, QStringLiteral("skotula-measure: cannot write %1: %2\n")
                           .arg(*options.objectsFile, objectsFile->errorString())
                           .toUtf8());
            return kUsageError;
        }
    }
    settings.cards = options.reportFile.has_value();
    std::unique_ptr<report::ReportWriter> reportWriter;
    if (options.reportFile) {
        reportWriter = std::make_unique<report::ReportWriter>(*options.reportFile);
        if (QString failure = reportWriter->open(); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(failure)).toUtf8());
            return kUsageError;
        }
    }
    const RunDescription run = describeRun(options, calibration, localeDecimalSeparator, entries);
    const auto writer = makeRunWriter(options, run);
    ProgressBar progress(err, static_cast<int>(entries.size()), ProgressBar::isTerminal(err));
    // Rows going to a pipe or file do not disturb the bar on the terminal.
    const bool rowsShareTheTerminal = ProgressBar::isTerminal(out);
    int failures = 0;
    int done = 0;

    print(out, writer->begin());
    const std::function<PictureOutcome(std::size_t)> work = [&](std::size_t i) -> PictureOutcome {
        if (!entries[i].ok())
            return {{}, entries[i].failure};
        return measurePicture(entries[i].path, settings, marked[i]);
    };
    const std::function<void(std::size_t, PictureOutcome&)> deliver = [&](std::size_t i, PictureOutcome& outcome) {
        if (!outcome.ok()) {
            outcome.row = PictureRow();
            outcome.row.file = displayName(entries[i].path);
            outcome.row.failure = outcome.failure;
        }
        if (rowsShareTheTerminal)
            progress.clear();
        print(out, writer->row(outcome.row));
        if (objectsFile && outcome.ok() && outcome.objectLines && !outcome.objectLines->copyTo(*objectsFile))
            objectsFile->cancelWriting();
        QString reportFailure;
        if (reportWriter)
            reportFailure = reportWriter->add(reportCard(outcome, run));
        for (const QString* problem : {&outcome.failure, &outcome.markedFailure, &reportFailure}) {
            if (problem->isEmpty())
                continue;
            ++failures;
            progress.clear();
            print(err, problemLine(displayName(entries[i].path), *problem).toUtf8());
        }
        progress.draw(++done);
    };
    const int threads = options.jobs > 0 ? options.jobs : std::max(QThread::idealThreadCount(), 1);
    progress.draw(0);
    runInOrder<PictureOutcome>(entries.size(), threads, work, deliver, [&] { progress.draw(done); },
                               std::chrono::milliseconds(250));
    progress.clear();
    print(out, writer->end());

    // A full disk must not pass for a complete set of results.
    if (std::ferror(out) != 0) {
        print(err, QByteArrayLiteral("skotula-measure: cannot write the results to standard output\n"));
        return kSomeFailed;
    }
    if (objectsFile && !objectsFile->commit()) {
        print(err, QStringLiteral("skotula-measure: cannot write %1: %2\n")
                       .arg(*options.objectsFile, objectsFile->errorString())
                       .toUtf8());
        return kSomeFailed;
    }
    if (reportWriter) {
        if (QString failure = reportWriter->finish(reportFacts(options, run)); !failure.isEmpty()) {
            print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(failure)).toUtf8());
            return kSomeFailed;
        }
        print(err, QStringLiteral("skotula-measure: %1\n").arg(printablePath(reportWriter->summary())).toUtf8());
    }
    return failures > 0 ? kSomeFailed : kAllMeasured;
}

} // namespace batch
