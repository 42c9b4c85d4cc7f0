#include "batch_options.h"
#include "batch_run.h"
#include "calibration_settings.h"
#include "fit_run.h"
#include "picture_measurement/picture_paths.h"

#include "platform/app_facts.h"
#include "report/own_temporaries.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void printText(std::FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

} // namespace

// QCoreApplication and no more: decoding, measuring and writing PNG need no
// window system, so the program runs on a server without a display.
int main(int argc, char* argv[])
{
    // Before any thread starts: an interrupt removes the run's temporaries.
    report::removeTemporariesOnInterrupt();
    QCoreApplication application(argc, argv);
    const platform::AppFacts facts;

    // From argv rather than QCoreApplication::arguments(), which decodes each
    // argument as UTF-8 and so loses the bytes of a name that is not.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << picture_measurement::argumentText(QByteArray(argv[i]));
    const batch::ParsedCommandLine parsed = batch::parseCommandLine(arguments);
    if (std::holds_alternative<batch::HelpRequested>(parsed)) {
        printText(stdout, batch::helpText());
        return batch::kAllMeasured;
    }
    if (std::holds_alternative<batch::VersionRequested>(parsed)) {
        printText(stdout, QStringLiteral("skotula-measure %1.%2.%3\n").arg(facts.major).arg(facts.minor).arg(facts.revision));
        return batch::kAllMeasured;
    }
    if (const auto* error = std::get_if<batch::UsageError>(&parsed)) {
        printText(stderr, QStringLiteral("skotula-measure: %1\n").arg(error->reason) + batch::usageText());
        return batch::kUsageError;
    }
    auto options = std::get<batch::BatchOptions>(parsed);

    const char separator = batch::localeDecimalSeparator();
    if (options.fitReferences)
        return batch::runFit(options, separator, stdout, stderr);
    const auto calibration = batch::settleCalibration(options, QCoreApplication::applicationDirPath(), separator);
    if (const auto* problem = std::get_if<batch::CalibrationProblem>(&calibration)) {
        printText(stderr, QStringLiteral("skotula-measure: %1\n").arg(problem->reason));
        return batch::kUsageError;
    }
    // A model that cannot be read or taught is a calibration error: nothing is measured.
    if (const QString problem = batch::settleClasses(options); !problem.isEmpty()) {
        printText(stderr, QStringLiteral("skotula-measure: %1\n").arg(problem));
        return batch::kUsageError;
    }
    if (options.paths.empty())
        return batch::kAllMeasured;
    return batch::runBatch(options, std::get<batch::CalibrationSettings>(calibration), separator, stdout, stderr);
}
