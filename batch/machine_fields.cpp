/*
 * Turns one picture's results and the run's settings into the ordered list of named fields that
 * the CSV, JSON and report outputs share. The base columns come first. Optional groups follow in a
 * fixed order: page, objects, scale, lesions, classes and flags, each only when the run asks for
 * it. The error comes last. Each field says whether it is a number. Later steps blank values
 * already pushed, so the flags are judged from the fields as they stand before a failed picture's
 * values are cleared.
 */
#include "machine_fields.h"

#include "report/flags.h"
#include "picture_measurement/picture_scale.h"

#include "measure/object_csv.h"

#include <cmath>

namespace batch {

using picture_measurement::ObjectSummary;
using picture_measurement::PictureRow;
using picture_measurement::PictureScale;
using picture_measurement::ReferenceOutline;
using picture_measurement::ScaleKind;
using picture_measurement::boxText;
using picture_measurement::shortestNumberText;

namespace {

// Dots per inch with at most two decimals ("300", "72.01"); empty for none.
QString dpiText(double dpi)
{
    // NaN, infinity, zero and negatives give an empty field; 72.014 gives "72.01" and 300 gives
    // "300".
    if (!(dpi > 0) || !std::isfinite(dpi))
        return QString();
    QString text = QString::number(std::round(dpi * 100) / 100, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

} // namespace

// The card copies every field by name and value, and adds what the fields lack: the objects
// touching the edge, and the lesion count, 0 when no objects were counted.
report::Card reportCard(const PictureRow& picture, const std::vector<MachineField>& fields)
{
    report::Card card;
    card.file = picture.file;
    card.failure = picture.failure;
    card.fields.reserve(fields.size());
    for (const MachineField& field : fields)
        card.fields.push_back({field.name, field.value});
    card.extras.objectsTouchingEdge = picture.objectsTouchingEdge;
    card.extras.lesions = picture.objects ? picture.objects->lesions : 0;
    return card;
}

std::vector<MachineField> machineFields(const PictureRow& picture, const RunDescription& run)
{
    const auto& counts = picture.result.counts;
    // This order is the column order of the CSV header and of every JSON object.
    std::vector<MachineField> fields{
        {QStringLiteral("file"), picture.file},
        {QStringLiteral("sha256"), picture.sha256},
        {QStringLiteral("width"), QString::number(picture.width), true},
        {QStringLiteral("height"), QString::number(picture.height), true},
        {QStringLiteral("pages"), QString::number(picture.pages), true},
        // With --limit otsu, the limit chosen on the picture.
        {QStringLiteral("limit"), picture.limitChosen.value_or(run.limitText)},
        {QStringLiteral("slope"), run.slopeText},
        {QStringLiteral("intercept"), run.interceptText},
        {QStringLiteral("calibration"), run.calibrationSource},
        {QStringLiteral("dark_pixels"), QString::number(counts.dark), true},
        {QStringLiteral("light_pixels"), QString::number(counts.light), true},
        {QStringLiteral("picture_area_mm2"), machineAreaText(picture.result.pictureArea), true},
        {QStringLiteral("dark_area_mm2"), machineAreaText(picture.result.darkArea), true},
        {QStringLiteral("dark_fraction"), darkFractionText(counts), true},
        {QStringLiteral("version"), run.version},
        {QStringLiteral("dpi_x"), dpiText(picture.dpiX), true},
        {QStringLiteral("dpi_y"), dpiText(picture.dpiY), true},
        {QStringLiteral("rule"), run.rule},
        {QStringLiteral("region"), run.region},
    };
    // A group is added only when the run enables it, so every row of one run has the same columns.
    if (run.pages)
        fields.push_back({QStringLiteral("page"), QString::number(picture.page), true});
    if (run.objects) {
        // A picture with no object summary still fills these columns, with the default summary's
        // numbers.
        const ObjectSummary objects = picture.objects.value_or(ObjectSummary{});
        fields.push_back({QStringLiteral("objects"), QString::number(objects.objects), true});
        fields.push_back({QStringLiteral("object_pixels"), QString::number(objects.pixels), true});
        fields.push_back({QStringLiteral("object_area_mm2"), machineAreaText(objects.area), true});
    }
    if (run.scale) {
        static const QString kNames[] = {QStringLiteral("calibration"), QStringLiteral("dpi"),
                                         QStringLiteral("reference")};
        // A null pointer when the picture has no scale, so the checks below test only this
        // pointer.
        const PictureScale* scale = picture.scale ? &*picture.scale : nullptr;
        QString slope;
        // With the calibration scale the slope is the run's, the same on every row. Otherwise it
        // is the picture's own mm2 per pixel, empty when it has none.
        if (*run.scale == ScaleKind::Calibration)
            slope = shortestNumberText(double(run.calibrationSlope));
        else if (scale && scale->mm2PerPixel)
            slope = shortestNumberText(*scale->mm2PerPixel);
        // kNames is indexed by the ScaleKind value, so its order must match the enum's values.
        fields.push_back({QStringLiteral("scale"), kNames[int(*run.scale)]});
        fields.push_back({QStringLiteral("mm2_per_pixel"), slope, true});
        if (*run.scale == ScaleKind::Reference) {
            // Under the reference scale these columns are always present and stay empty when no
            // reference was found. scale_flag needs only a scale.
            const bool found = scale && scale->reference;
            fields.push_back({QStringLiteral("reference_pixels"),
                              found ? QString::number(scale->reference->pixels) : QString(), true});
            fields.push_back({QStringLiteral("reference_box"), found ? boxText(*scale->reference) : QString()});
            fields.push_back({QStringLiteral("scale_flag"), scale ? scale->flags.join(u';') : QString()});
            if (run.referenceOutline) {
                const ReferenceOutline* outline = scale && scale->outline ? &*scale->outline : nullptr;
                QStringList sides;
                if (outline) {
                    // Each side gets two decimals, joined by commas: 10 and 12.5 give
                    // "10.00,12.50". The field is text, so the CSV writer quotes it.
                    for (const double side : outline->sides)
                        sides << QString::number(side, 'f', 2);
                }
                fields.push_back({QStringLiteral("reference_sides"), sides.join(u',')});
                fields.push_back({QStringLiteral("tilt_deg"),
                                  outline && outline->tiltKnown ? QString::number(outline->tiltDeg, 'f', 2) : QString(),
                                  true});
                fields.push_back({QStringLiteral("scale_mm2_per_pixel"),
                                  outline ? shortestNumberText(outline->centreMm2PerPixel) : QString(), true});
                // The outline's own perspective text when one was fitted; otherwise why none was,
                // when a reference was found; otherwise empty.
                QString perspective;
                if (outline)
                    perspective = outline->perspective;
                else if (scale && scale->reference)
                    perspective = scale->reference->touchesEdge
                                      ? QStringLiteral("none: the reference touches the edge")
                                      : QStringLiteral("none: the reference's outline was not fitted");
                fields.push_back({QStringLiteral("perspective"), perspective});
            }
        }
        // Another scale than the calibration: the line's texts were not used.
        if (*run.scale != ScaleKind::Calibration) {
            // The fields are blanked rather than removed, so the columns stay the same.
            for (MachineField& field : fields) {
                if (field.name == QLatin1String("slope") || field.name == QLatin1String("intercept")
                    || field.name == QLatin1String("calibration"))
                    field.value.clear();
            }
        }
        // The area fields are cleared by their name suffix: every field ending in area_mm2 that
        // was pushed so far.
        if (!picture.hasAreas()) {
            for (MachineField& field : fields) {
                if (field.name.endsWith(QLatin1String("area_mm2")))
                    field.value.clear();
            }
        }
    }
    if (!run.lesionRule.isEmpty()) {
        // Severity over the leaves' pixels: the dark pixels, or the kept
        // objects' under an objects floor (the same number without one).
        const ObjectSummary objects = picture.objects.value_or(ObjectSummary{});
        fields.push_back({QStringLiteral("lesion_pixels"), QString::number(objects.lesionPixels), true});
        fields.push_back({QStringLiteral("lesion_area_mm2"), machineAreaText(objects.lesionArea), true});
        fields.push_back({QStringLiteral("severity"),
                          QString::fromStdString(measure::fractionText(objects.lesionPixels, objects.pixels)), true});
        fields.push_back({QStringLiteral("lesion_rule"), run.lesionRule});
        // A lesion limit chosen on the picture replaces the run's text, as the limit does above.
        fields.push_back({QStringLiteral("lesion_limit"), picture.lesionLimitChosen.value_or(run.lesionLimitText)});
    }
    if (run.classes) {
        // A class's share is of the leaf: its pixels over those of every
        // class not background, in the region, before any floor.
        const std::vector<measure::ColourClass>& classes = run.classes->model.classes;
        // The counts are used only when there is one per class of the model; otherwise every class
        // column is empty.
        const bool counted = picture.classPixels.size() == classes.size();
        // With a leaf class of 300 pixels, a symptom class of 100 and a background of 600, the
        // leaf is 400, so the symptom's share is 100 over 400.
        std::uint64_t leaf = 0;
        for (std::size_t k = 0; counted && k < classes.size(); ++k) {
            if (classes[k].kind != measure::ClassKind::Background)
                leaf += picture.classPixels[k];
        }
        fields.push_back({QStringLiteral("classes_file"), run.classes->file});
        fields.push_back({QStringLiteral("classes_hash"), run.classes->sha256});
        // One pixel column per class in model order, then one share column per symptom class. The
        // names come from the model, so two models give different columns.
        for (std::size_t k = 0; k < classes.size(); ++k) {
            const QString name = QString::fromStdString(classes[k].name);
            fields.push_back({QStringLiteral("class_%1_pixels").arg(name),
                              counted ? QString::number(picture.classPixels[k]) : QString(), true});
        }
        for (std::size_t k = 0; k < classes.size(); ++k) {
            if (classes[k].kind != measure::ClassKind::Symptom)
                continue;
            const QString name = QString::fromStdString(classes[k].name);
            fields.push_back({QStringLiteral("class_%1_share").arg(name),
                              counted ? QString::fromStdString(measure::fractionText(picture.classPixels[k], leaf))
                                      : QString(),
                              true});
        }
    }
    // The flags are judged from the fields built so far: after the scale blanking, but before the
    // error and the clearing for a failed picture.
    if (run.report)
        fields.push_back({QStringLiteral("flags"), report::flagsText(report::pictureFlags(reportCard(picture, fields)))});
    fields.push_back({QStringLiteral("error"), picture.failure});
    // A picture that failed keeps its row, with only the file and the run's
    // settings: a script joining the rows to its list sees the gap.
    if (!picture.failure.isEmpty()) {
        // For a failed picture, every field not in this list keeps its column but loses its value.
        static const QStringList kRunFields{QStringLiteral("file"),    QStringLiteral("limit"),
                                            QStringLiteral("slope"),   QStringLiteral("intercept"),
                                            QStringLiteral("calibration"), QStringLiteral("version"),
                                            QStringLiteral("rule"),    QStringLiteral("region"),
                                            QStringLiteral("scale"),   QStringLiteral("error"),
                                            QStringLiteral("lesion_rule"), QStringLiteral("lesion_limit"),
                                            QStringLiteral("classes_file"), QStringLiteral("classes_hash"),
                                            QStringLiteral("page")};
        for (MachineField& field : fields) {
            if (!kRunFields.contains(field.name))
                field.value.clear();
        }
    }
    return fields;
}

} // namespace batch
