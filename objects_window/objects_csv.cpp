#include "objects_csv.h"

#include "measure/calibrated_area.h"
#include "measure/object_csv.h"

namespace objects_window {

std::string objectAreaText(const AreaScale& scale, std::uint64_t pixels, char decimalSeparator)
{
    return measure::formatArea(scale.area(pixels), decimalSeparator);
}

QByteArray objectsCsv(const QString& file, const FoundObjects& found, const std::vector<std::uint32_t>& kept,
                      const AreaScale& scale, const ObjectNumbering& numbering)
{
    // The lines come from the code the batch program writes them with.
    const std::string fileText = file.toStdString();
    std::string csv(measure::objectsCsvHeader(found.withLesions));
    if (found.split) {
        // The split columns before the header's line end, as the batch program's.
        csv.resize(csv.size() - 2);
        csv += measure::splitCsvColumns();
        csv += "\r\n";
    }
    for (std::size_t position = 0; position < kept.size(); ++position) {
        const FoundObject& object = found.objects[kept[position]];
        measure::ObjectCsvRow row{numbering.numberAt(position),       object.pixels,    object.left,      object.top,
                                        object.width,   object.height,    object.centroidX, object.centroidY,
                                        object.touchesEdge, object.holePixels, object.shape};
        row.withLesions = found.withLesions;
        row.lesionPixels = object.lesionPixels;
        row.lesions = object.lesions;
        row.parent = found.split ? numbering.parentOf(object.parent) : 0;
        // Under the picture's own scale (the object's own under a
        // perspective correction), as skotula-measure writes it then.
        const std::optional<double> perPixel = scale.mm2PerPixelOf(object);
        csv += perPixel ? measure::objectsCsvLine(
                              fileText, row, measure::formatArea(scale.area(object, object.pixels), '.'), *perPixel,
                              measure::formatArea(scale.area(object, object.lesionPixels), '.'))
                        : measure::objectsCsvLine(fileText, row, scale.slope);
    }
    return QByteArray::fromStdString(csv);
}

} // namespace objects_window
