#pragma once

#include "batch_options.h"
#include "picture_measurement/picture_measurement.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace batch {

// The settings of a run, written into every machine-readable row.
struct RunDescription {
    QString limitText;
    QString slopeText;
    QString interceptText;
    QString calibrationSource;
    QString version;
    QString rule;   // "packed" or "brightness"
    QString region; // LEFT,TOP,WIDTH,HEIGHT; empty without one
    char localeDecimalSeparator = '.'; // for the table only
    int fileColumnWidth = 0;           // the longest file name of the run, for the table
    bool objects = false;              // the rows carry the object columns (--objects)
    bool report = false;               // the rows carry the flags column (--report)
    // --scale or a reference was given: the rows carry the scale columns.
    std::optional<picture_measurement::ScaleKind> scale;
    QString scaleText; // the scale as the table's first line tells it
    float calibrationSlope = 0; // mm2_per_pixel under --scale calibration
    // A reference measured by its outline (a square or disc, by its edges):
    // the rows carry its fitted sides, tilt, scale at the centre and perspective.
    bool referenceOutline = false;
    // With a lesion rule (not empty): the rows carry the lesion columns.
    QString lesionRule;
    QString lesionLimitText;
    // With taught classes: the rows carry classes_file, classes_hash and
    // each class's pixels and share.
    std::shared_ptr<const picture_measurement::ClassesInUse> classes;
    // --pages: the rows carry the page column, the table and report show
    // each picture's page with its name.
    bool pages = false;
};

// Fills the run's scale fields from the options.
void describeScale(const BatchOptions& options, RunDescription& run);

// Turns measured pictures into the bytes of one output format (UTF-8), piece
// by piece, so each row can be printed as soon as it is known.
class ResultWriter {
public:
    virtual ~ResultWriter() = default;
    virtual QByteArray begin() = 0;
    virtual QByteArray row(const picture_measurement::PictureRow& picture) = 0;
    virtual QByteArray end() = 0;
};

std::unique_ptr<ResultWriter> makeResultWriter(OutputFormat format, const RunDescription& run);

// dark / (dark + light) in the shortest form that reads back as the same
// double, "." as decimal point; "0" for a picture without pixels.
QString darkFractionText(const measure::DarkCounts& counts);

// An area with two decimals and "." as decimal point.
QString machineAreaText(const measure::CalibratedArea& area);

} // namespace batch
