#include "objects_csv.h"

#include "measure/calibrated_area.h"
#include "measure/object_csv.h"

namespace objects_window {

std::string objectAreaText(float slope, std::uint64_t pixels, char decimalSeparator)
{
    return measure::formatArea(measure::calibratedArea(slope, 0.0f, pixels), decimalSeparator);
}

QByteArray objectsCsv(const QString& file, const FoundObjects& found, const std::vector<std::uint32_t>& kept,
                      float slope)
{
    // The lines come from the code the batch program writes them with.
    const std::string fileText = file.toStdString();
    std::string csv(measure::objectsCsvHeader(found.withLesions));
    std::uint64_t number = 0;
    for (const std::uint32_t index : kept) {
        const FoundObject& object = found.objects[index];
        measure::ObjectCsvRow row{++number,       object.pixels,    object.left,      object.top,
                                        object.width,   object.height,    object.centroidX, object.centroidY,
                                        object.touchesEdge, object.holePixels, object.shape};
        row.withLesions = found.withLesions;
        row.lesionPixels = object.lesionPixels;
        row.lesions = object.lesions;
        csv += measure::objectsCsvLine(fileText, row, slope);
    }
    return QByteArray::fromStdString(csv);
}

} // namespace objects_window
