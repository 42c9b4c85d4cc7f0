#pragma once

#include "measure/object_labelling.h"

#include <QString>
#include <QStringList>

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace batch {

enum class OutputFormat { Table, Csv, Json };

// What the command line asked for, checked for consistency but not yet for
// whether the files it names exist.
struct BatchOptions {
    QString limitText = QStringLiteral("225");
    // Both set, or neither (then --calib or calib.cfg decides).
    std::optional<QString> slopeText;
    std::optional<QString> interceptText;
    std::optional<QString> calibrationFile;
    OutputFormat format = OutputFormat::Table;
    std::optional<QString> markedDirectory;
    int jobs = 0; // 0: one per core
    bool recursive = false;
    // Bytes shared by the parallel jobs for whole-picture decoding; unset:
    // half the physical memory.
    std::optional<std::uint64_t> memoryBudget;
    std::vector<QByteArray> paths; // as the system gave them (see argumentBytes)
    // --fit LIST: fit the calibration to the references of LIST instead of
    // measuring paths; --write-calib FILE then saves it.
    std::optional<QString> fitReferences;
    std::optional<QString> writeCalibration;
    // --objects FILE: one CSV line per object of every picture; the
    // connectivity and the size floors go with it.
    std::optional<QString> objectsFile;
    measure::Connectivity connectivity = measure::Connectivity::Eight;
    std::optional<std::uint64_t> minObjectPixels;
    std::optional<double> minObjectArea; // mm2
};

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

// The two-line synopsis printed after a usage error.
QString usageText();
// The full text of --help.
QString helpText();

} // namespace batch
