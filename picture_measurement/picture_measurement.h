#pragma once

#include "classes_in_use.h"
#include "marked_pictures.h"
#include "object_output.h"
#include "picture_scale.h"

#include "measure/measurement.h"
#include "report/card.h"
#include "measure/region.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace picture_measurement {

class MemoryBudget;

class MemoryReservation;

// What every picture of a run is measured with.
struct MeasuringSettings {
    measure::Calibration calibration;
    std::string limitText;
    measure::DarkRule rule = measure::DarkRule::Packed;
    // Only this rectangle is marked and counted; it must lie inside each
    // picture, or that picture fails.
    std::optional<measure::Region> region;
    // Instead of measuring: the limit Otsu's method suggests (suggestedLimit).
    bool suggestOnly = false;
    // Whether the rows record each file's SHA-256 (csv and json); the table
    // shows none, and its runs do not pay for it.
    bool hashFiles = true;
    // Shared by the parallel jobs for the memory a picture needs whole; none:
    // no limit beyond what the machine gives.
    MemoryBudget* memoryBudget = nullptr;
    // With a value, each picture's objects are labelled too (--objects).
    std::optional<ObjectSettings> objects;
    // The objects file, when the run delivers its pictures in order to it:
    // a picture's lines may go straight there (see ObjectsLane).
    ObjectsLane* objectsLane = nullptr;
    // Whether each picture's card for the report is made (--report): its
    // thumbnail from the marked rows and its objects' facts.
    bool cards = false;
    // Where each picture's mm² per pixel comes from (the calibration by default).
    ScaleSettings scale;
    // When set (by another thread), the picture being measured stops at its
    // next band and fails with kStoppedReason, and no other one starts: an
    // interrupted Python call. None: every picture runs to its end.
    const std::atomic<bool>* stop = nullptr;
    // The rule "stain" (a lab's own vectors): its weights (see
    // withStainWeights); unused by the other rules.
    measure::StainWeights stainWeights{};
    // Taught colour classes (--classes, --sample): each pixel's class number
    // is written into its alpha byte before anything reads the band, so the
    // class rules (the rule and lesion rule DarkRule::Class) find leaves and
    // lesions; the rows count each class's pixels.
    std::shared_ptr<const ClassesInUse> classes;
    // --limit otsu, --lesion-limit otsu: each picture's own limit (limitText
    // and the lesion test's are then chosen on it); --above: the rule
    // selects the pixels at or above its limit (the lesion rule's own in
    // objects->lesions->test).
    bool limitOtsu = false;
    bool lesionLimitOtsu = false;
    bool above = false;
};

// Why a picture failed when MeasuringSettings::stop was set.
inline constexpr char kStoppedReason[] = "the run was interrupted";

// One measured picture: enough to write any output row.
struct PictureRow {
    QString file; // as displayName shows it
    // Why the picture could not be measured; then only `file` is set, and
    // the machine formats write a row with the measured fields empty.
    QString failure;
    QString sha256; // lower-case hex of the file's bytes; empty when not asked for
    std::int64_t width = 0;
    std::int64_t height = 0;
    int pages = 1; // pages in the file (a TIFF may have several; the first is measured)
    std::int64_t page = 1; // the page measured, from 1 (--pages)
    double dpiX = 0; // from the file's resolution tags; 0 when it has none
    double dpiY = 0;
    measure::MeasurementResult result;
    // With suggestOnly: the suggested limit as a limit text in the rule's
    // units (an edge of the rule's histogram), nothing for a picture whose
    // values cannot be split (one colour).
    std::optional<QString> suggestedLimit;
    std::optional<ObjectSummary> objects; // when the run labels objects
    // Kept objects reaching the edge (of the region, with one); counted
    // when the run labels objects and makes cards.
    std::uint64_t objectsTouchingEdge = 0;
    // How the picture was scaled, unless by the calibration. Without a scale
    // (a reference missing) the areas are unknown and shown empty.
    std::optional<PictureScale> scale;
    // With taught classes: the pixels of each class (in the model's order)
    // inside the region (the picture without one).
    std::vector<std::uint64_t> classPixels;
    // With --limit otsu, --lesion-limit otsu: the limits chosen on this
    // picture (empty where Otsu's method found no split).
    std::optional<QString> limitChosen;
    std::optional<QString> lesionLimitChosen;
    bool hasAreas() const { return !scale || scale->kind == ScaleKind::Calibration || scale->mm2PerPixel; }
};

struct PictureOutcome {
    PictureRow row;
    QString failure; // empty when measured
    // The picture is measured, but its marked copy could not be written.
    QString markedFailure;
    // The picture's lines of the objects CSV, when the run labels objects.
    std::shared_ptr<SpillBuffer> objectLines;
    // With settings.cards: the thumbnail and objects' facts for the report.
    report::CardExtras card;
    // The picture's lines of the lesions CSV, when the run writes one.
    std::shared_ptr<SpillBuffer> lesionLines;
    // The picture is measured, but its objects' exports could not be written.
    QString exportFailure;
    // With --split-touching: the picture's lines of the split log (CR LF each).
    std::string splitLog;
    bool ok() const { return failure.isEmpty(); }
};

// Decodes, measures and (when settings.hashFiles) hashes one picture with the
// same decoding and counts as the desktop program, reading the file once:
// the rows are scanned band by band as they are decoded and forgotten, so
// memory follows the picture's width, not its height, and no picture is
// too large. `path` is the file's name as the system gave it (bytes, any
// encoding). With a non-empty `marked.path`, the picture with its dark
// pixels green is written there as PNG, row by row; a failure to write it
// is the outcome's markedFailure, and the measurement stands. With
// settings.objects, the objects (of the region alone, when there is one)
// the floor leaves out are painted kDroppedArgb on it and an SVG beside it
// shows the kept objects' numbers and boxes; a failure to write either gives
// both up as the marked copy's failure. Safe to call from several threads at once; each
// thread reuses its band buffer from one picture to the next.
// `page` (from 1) is the page of a multi-page TIFF to measure; a page the
// file does not have fails the picture with how many it has. `turn`: the
// picture's place in settings.objectsLane's order.
PictureOutcome measurePicture(const QByteArray& path, const MeasuringSettings& settings,
                              const MarkedTarget& marked = {}, std::int64_t page = 1, std::size_t turn = 0);

// Why `region` cannot be measured on a picture of width x height pixels,
// for the user; empty when it lies inside.
std::string regionOutsideReason(const measure::Region& region, std::int64_t width, std::int64_t height);

// Takes `bytes` of the run's memory budget for as long as the result lives,
// waiting while the other jobs hold too much; the reason, for the user, when
// the picture alone needs more than the budget. For decoding a picture whole.
std::variant<MemoryReservation, QString> reserveWholePicture(const MeasuringSettings& settings, std::uint64_t bytes);

} // namespace picture_measurement
