#pragma once

#include "found_objects.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace objects_window {

// What "Save exports…" writes, chosen by the file's suffix.
enum class ExportKind {
    None,    // a suffix of none of them
    Labels,  // .tif, .tiff: the label picture, as skotula-measure --labels
    GeoJson, // .geojson, .json: the outlines, as --geojson
    Rois,    // .zip: ImageJ's regions, as --imagej-rois
};
ExportKind exportKindOf(const QString& path);

// Writes the objects a table shows (`kept`, numbered by `numbering`) of
// `found`, labelled again from `dark` with the batch program's labeller and
// exports (picture_measurement::ObjectExports), so the file holds the bytes skotula-measure
// writes for the same picture and settings; `csv` is the table as
// objectsCsv() gives it (its header and lines become the GeoJSON's
// properties). The file is written aside and put in place whole. Refuses
// `picture` (the open picture, by device and inode) and any other picture,
// as the batch program's outputs do. An empty text, or why nothing was
// written.
QString saveObjectExport(const QString& path, ExportKind kind, const QString& picture, const PixelFlags& dark,
                         const FoundObjects& found, const std::vector<std::uint32_t>& kept,
                         const ObjectNumbering& numbering, const QByteArray& csv);

} // namespace objects_window
