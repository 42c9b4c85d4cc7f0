#pragma once

#include "batch_options.h"
#include "calibration_settings.h"
#include "picture_measurement/object_output.h"
#include "picture_measurement/picture_measurement.h"
#include "picture_measurement/picture_paths.h"
#include "result_writer.h"

#include "report/report_writer.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace batch {

enum ExitStatus { kAllMeasured = 0, kSomeFailed = 1, kUsageError = 2 };

// Measures every picture the options name with `calibration` and prints the
// rows to `out` in input order and one line per failed path to `err`.
// Returns kSomeFailed when any path failed or `out` could not be written,
// kUsageError when the marked folder cannot be used (nothing measured then),
// else kAllMeasured.
// `scales`, when given, receives each picture's mm² per pixel from its
// reference in input order (nothing for a picture without one), for the
// cluster runner's check against the run.
int runBatch(const BatchOptions& options, const CalibrationSettings& calibration, char localeDecimalSeparator,
             std::FILE* out, std::FILE* err, std::vector<std::optional<double>>* scales = nullptr);

// The settings every row of a run over `entries` names, and the width of
// the table's file column: what the writers of each format are made with.
RunDescription describeRun(const BatchOptions& options, const CalibrationSettings& calibration, char separator,
                           const std::vector<picture_measurement::PictureEntry>& entries);

// Why --report may not write its page where the options say (the output
// target check, against the run's pictures, calibration file and other
// outputs); empty when it may. For the routes that make a report without
// runBatch.
QString reportRefusal(const BatchOptions& options, const QString& calibrationSource,
                      const std::vector<picture_measurement::PictureEntry>& entries);

// How the run was made, for the top of its report.
report::RunFacts reportFacts(const BatchOptions& options, const RunDescription& run);

// A delivered picture as its report card: its row's fields and its extras.
report::Card reportCard(const picture_measurement::PictureOutcome& outcome, const RunDescription& run);

// The writer of the run's standard output: the rows, or the suggested limits.
std::unique_ptr<ResultWriter> makeRunWriter(const BatchOptions& options, const RunDescription& run);

// How a run with --objects finds them: the connectivity, and the floor of
// --min-object-pixels and --min-object-area (as pixels at the calibration's
// slope), whichever is higher.
picture_measurement::ObjectSettings objectSettings(const BatchOptions& options,
                                                   const measure::Calibration& calibration);

// A measured picture's scale against the run's pictures before it (given
// in input order), then its flags: under `strict` a flagged picture becomes
// a failure; otherwise the reason for the warning line on standard error is
// returned (empty when its scale is trusted or it has none of its own).
QString settleScaleFlags(picture_measurement::ScaleRunCheck& check, bool strict,
                         picture_measurement::PictureOutcome& outcome);
// The settings file beside an objects CSV: its name with ".json" added.
QString objectsSettingsPath(const QString& objectsFile);

// What runBatch refuses before measuring anything when a run over `entries`
// (as collectPictures lists them) would write an output where it must not
// (see checkOutputTarget): one line for standard error per refusal, empty
// when every output may be written. For a runner that writes the outputs
// itself, such as the cluster runner.
QString outputRefusals(const BatchOptions& options, const CalibrationSettings& calibration,
                       const std::vector<picture_measurement::PictureEntry>& entries);

// Each of `entries`' export files (--labels, --geojson, --imagej-rois) as a
// run over them names them: the file named for one picture; with several,
// <folder>/<subfolder>/<picture's name>[.page-N]<suffix>, as its marked
// copy is named. Empty names where an option is not given or the entry
// failed. For a runner that measures each picture in a run of its own,
// such as the cluster runner.
std::vector<picture_measurement::ExportTargets>
plannedExportTargets(const BatchOptions& options, const std::vector<picture_measurement::PictureEntry>& entries);
// Makes the folders `targets` (one per entry) write into, with several
// pictures, as runBatch makes them before measuring: an empty text, or the
// line for standard error saying why not.
QString prepareExportFolders(const std::vector<picture_measurement::PictureEntry>& entries,
                             const std::vector<picture_measurement::ExportTargets>& targets);

// The bytes runBatch writes to objectsSettingsPath() beside the objects CSV
// of options.objectsFile (which must be set).
QByteArray objectsSettingsFile(const BatchOptions& options, const CalibrationSettings& calibration);

// One line for standard error: the program, the path (see printablePath)
// and the reason.
QString problemLine(const QString& path, const QString& reason);

} // namespace batch
