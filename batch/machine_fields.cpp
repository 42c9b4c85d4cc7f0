#include "machine_fields.h"

namespace batch {

std::vector<MachineField> machineFields(const PictureRow& picture, const RunDescription& run)
{
    const auto& counts = picture.result.counts;
    return {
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
        {QStringLiteral("rule"), run.rule},
        {QStringLiteral("region"), run.region},
    };
}

} // namespace batch
