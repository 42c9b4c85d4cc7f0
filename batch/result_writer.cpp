/*
 * Picks the writer for each output format and makes the texts that several writers share: the
 * run's scale description, the dark fraction and the machine-readable area. makeResultWriter maps
 * a format onto CsvWriter, JsonWriter or TableWriter, each built from the same RunDescription.
 * TableWriter keeps its own copy of that description, so describeScale has to fill it before
 * makeResultWriter for the table's first line to show the scale.
 */
#include "result_writer.h"

#include "csv_writer.h"
#include "json_writer.h"
#include "table_writer.h"
#include "picture_measurement/picture_scale.h"

#include <array>
#include <charconv>

namespace batch {

using picture_measurement::ReferencePick;
using picture_measurement::ScaleKind;
using picture_measurement::shortestNumberText;

std::unique_ptr<ResultWriter> makeResultWriter(OutputFormat format, const RunDescription& run)
{
    // Table breaks out of the switch so that the return after it also covers any value outside the
    // three named ones, and a writer is always returned.
    switch (format) {
    case OutputFormat::Csv:
        return std::make_unique<CsvWriter>(run);
    case OutputFormat::Json:
        return std::make_unique<JsonWriter>(run);
    case OutputFormat::Table:
        break;
    }
    return std::make_unique<TableWriter>(run);
}

void describeScale(const BatchOptions& options, RunDescription& run)
{
    // Copied even when empty: the rows decide from it whether to carry the scale columns, and
    // without a scale the text fields keep what they held.
    run.scale = options.scale;
    if (!options.scale)
        return;
    switch (*options.scale) {
    case ScaleKind::Calibration:
        run.scaleText = QStringLiteral("the calibration line");
        break;
    case ScaleKind::Dpi:
        run.scaleText = QStringLiteral("each picture's resolution, (25.4 / dpi_x) x (25.4 / dpi_y) mm2 per pixel");
        break;
    case ScaleKind::Reference: {
        // With four marks the reference area is the rectangle's two sides multiplied, e.g. marks
        // of 100 x 50 mm give 5000. Marks are always fitted as an outline, and the break keeps the
        // object-reference text below from replacing this one.
        if (options.marksMm) {
            run.referenceOutline = true;
            run.scaleText = QStringLiteral("four marks at the corners of a %1 mm rectangle, %2: %3 mm2 / "
                                           "the area of their quadrilateral in pixels mm2 per pixel")
                                .arg(options.marksText,
                                     options.marksAt ? QStringLiteral("at %1 pixels").arg(options.marksAtText)
                                                     : QStringLiteral("found in each picture"),
                                     shortestNumberText((*options.marksMm)[0] * (*options.marksMm)[1]));
            break;
        }
        // Outline columns come only from a shaped reference (not Any) measured by its edges.
        run.referenceOutline = options.referenceShape != measure::ReferenceShape::Any
                               && options.referenceMeasure == ReferenceMeasure::Edges;
        QString which;
        switch (options.referencePick) {
        case ReferencePick::Largest: which = QStringLiteral("the largest object"); break;
        case ReferencePick::Smallest: which = QStringLiteral("the smallest object"); break;
        case ReferencePick::Rule:
            which = QStringLiteral("the largest object of the %1 rule at %2")
                        .arg(QString::fromUtf8(measure::ruleName(options.referenceRule)), options.referenceLimitText);
            break;
        }
        // %1 stands twice and both take the area text; %3 is empty for a reference of any shape.
        run.scaleText = QStringLiteral("a reference of %1 mm2 in each picture (%2%3), %1 / its pixels mm2 per pixel")
                            .arg(options.referenceAreaText, which,
                                 options.referenceShape == measure::ReferenceShape::Any
                                     ? QString()
                                     : QStringLiteral(", a %1").arg(scaleSettings(options).reference->shapeText()));
        break;
    }
    }
}

QString darkFractionText(const measure::DarkCounts& counts)
{
    const std::uint64_t total = counts.dark + counts.light;
    // A picture with no pixels returns "0" here rather than dividing 0 by 0.
    if (total == 0)
        return QStringLiteral("0");
    const double fraction = static_cast<double>(counts.dark) / static_cast<double>(total);
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // with "." whatever the locale; 32 bytes hold any double. One dark pixel of four gives "0.25".
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), fraction);
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

QString machineAreaText(const measure::CalibratedArea& area)
{
    // Always "." here, unlike the table, which uses the locale's separator.
    return QString::fromStdString(measure::formatArea(area, '.'));
}

} // namespace batch
