#include "machine_fields.h"

namespace batch {

std::vector<MachineField> machineFields(const PictureRow& picture, const RunDescription& run)
{
    const auto& counts = picture.result.counts;
    std::vector<MachineField> fields{
        {QStringLiteral("file"), picture.file},
        {QStringLiteral("sha256"), picture.sha256},
        {QStringLiteral("width"), QString::number(picture.width), true},
        {QStringLiteral("height"), QString::number(picture.height), true},
        {QStringLiteral("pages"), QString::number(picture.pages), true},
        {QStringLiteral("limit"), run.limitText},
        {QStringLiteral("slope"), run.slopeText},
        {QStringLiteral("intercept"), run.interceptText},
        {QStringLiteral("calibration"), run.calibrationSource},
        {QStringLiteral("dark_pixels"), QString::number(counts.dark), true},
        {QStringLiteral("light_pixels"), QString::number(counts.light), true},
        {QStringLiteral("picture_area_mm2"), machineAreaText(picture.result.pictureArea), true},
        {QStringLiteral("dark_area_mm2"), machineAreaText(picture.result.darkArea), true},
        {QStringLiteral("dark_fraction"), darkFractionText(counts), true},
        {QStringLiteral("version"), run.version},
    };
    if (run.objects) {
        const ObjectSummary objects = picture.objects.value_or(ObjectSummary{});
        fields.push_back({QStringLiteral("objects"), QString::number(objects.objects), true});
        fields.push_back({QStringLiteral("object_pixels"), QString::number(objects.pixels), true});
        fields.push_back({QStringLiteral("object_area_mm2"), machineAreaText(objects.area), true});
    }
    return fields;
}

} // namespace batch
