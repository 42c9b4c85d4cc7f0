#pragma once

#include "measure/label_runs.h"
#include "measure/object_labelling.h"
#include "measure/object_outline.h"
#include "measure/region.h"
#include "measure/spill_file.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace picture_measurement {

struct PictureEntry;
class SpillBuffer;

// Where one picture's objects go besides the objects CSV: empty where not
// written.
struct ExportTargets {
    QString labels;  // --labels: the label picture (TIFF)
    QString geojson; // --geojson: the outlines as GeoJSON polygons
    QString rois;    // --imagej-rois: ImageJ's RoiSet.zip
    bool any() const { return !labels.isEmpty() || !geojson.isEmpty() || !rois.isEmpty(); }
};

// The export file names of one picture among several: <folder>/<subfolder>/
// <name><suffix>, named after the picture as marked pictures are
// (leaf.jpg's label picture is leaf.jpg.labels.tif).
QString exportFileName(const QString& picture, const QString& suffix);
inline const QString kLabelsSuffix = QStringLiteral(".labels.tif");
inline const QString kGeoJsonSuffix = QStringLiteral(".geojson");
inline const QString kRoisSuffix = QStringLiteral(".rois.zip");

// The objects of one picture written out as a label picture, GeoJSON
// polygons and ImageJ regions once they are numbered. While the picture is
// labelled, the labeller writes its runs to log() (a temporary file); each
// kept object is given to object(); finish() takes the picture's objects
// CSV lines as the run keeps them (after a scale known only at the
// picture's end has made their areas), reads the runs again, row by row,
// and writes the files, each under a temporary name until it is complete
// (AtomicFile), so a failure leaves none of them changed. An object without
// a line (a reference found among the objects) is left out of all three,
// as it is out of the CSV.
//
// With --split-touching, a split object's runs are cut by its parts as
// they are read again (split()), so each part is an object of its own in
// all three files.
//
// Memory: the runs' log's (16 bytes a region the labeller started), one row
// of labels, the runs of the objects open in the row being read (their
// outlines are traced when they end), and 40 bytes an object for its last
// row and the places of its properties, feature and region in temporary
// files; never the picture.
class ObjectExports {
public:
    // `header`: the objects CSV's header line (its names become the
    // GeoJSON properties' names).
    ObjectExports(ExportTargets targets, measure::Connectivity connectivity, QByteArray header);
    ~ObjectExports();
    ObjectExports(const ObjectExports&) = delete;
    ObjectExports& operator=(const ObjectExports&) = delete;

    // The most the exports hold for a picture `width` wide whatever its
    // objects: the temporary files' buffers, a row of labels, libtiff's
    // strip; what grows with the objects (16 bytes a region, 40 an object,
    // an open object's runs) comes on top.
    static std::uint64_t heldBytesFor(int width);

    measure::LabelRunsLog* log() { return &m_log; }
    // The picture's size and the labelled area within it.
    void start(int width, std::int64_t height, const measure::Region& area);
    // A kept object in the picture's coordinates, in number order. A part
    // of a split object (split()) comes with `runsId` 0: only its number
    // and rows are taken, its pixels are its object's runs.
    void object(const measure::LabelledObject& object, std::uint64_t runsId);

    // The object labelled as `runsId` was split (--split-touching): each of
    // its runs is cut by its parts, `partsAt` giving the part (1 ..
    // numbers.size(), 0 outside the object) of `count` pixels of picture
    // row `row` from column `left` (all inside `box`); part k becomes
    // object numbers[k - 1] (0: in none of the files, as an object the
    // floor leaves out). Each part is also given to object() with runsId 0.
    using PartsAt = std::function<bool(std::int64_t row, std::int64_t left, std::int64_t count, std::uint32_t* parts)>;
    void split(std::uint64_t runsId, const measure::Region& box, std::vector<std::uint64_t> numbers, PartsAt partsAt);
    // Writes the files from the picture's objects CSV lines (`lines`, in
    // number order): an empty text, or why one could not be written (none
    // is then put in place).
    QString finish(SpillBuffer& lines);

private:
    bool takeLines(SpillBuffer& lines);
    QString writeFiles();

    ExportTargets m_targets;
    measure::Connectivity m_connectivity;
    std::vector<QByteArray> m_names; // the CSV's column names
    measure::LabelRunsLog m_log;
    int m_width = 0;
    std::int64_t m_height = 0;
    measure::Region m_area;
    // Per object, by number - 1: its last row, and where its properties
    // (a JSON object's text) are in m_properties (size 0: it has no line).
    std::vector<std::int64_t> m_bottom;
    struct Span {
        std::uint64_t at = 0;
        std::uint64_t size = 0;
    };
    std::vector<Span> m_propertiesAt;
    measure::SpillFile m_properties;
    // The split objects, by the number their runs carry less kSplitRuns.
    static constexpr std::uint64_t kSplitRuns = std::uint64_t{1} << 62;
    struct Split {
        measure::Region box;
        std::vector<std::uint64_t> numbers;
        PartsAt partsAt;
    };
    std::vector<Split> m_splits;
};

// Exposed for the tests: one ImageJ ROI (a traced polygon) of `ring` (its
// corners in pixels), named nothing; and the text of a GeoJSON feature.
QByteArray imagejRoi(const measure::OutlineRing& ring);
std::string geoJsonFeature(const std::vector<measure::OutlinePolygon>& polygons, const std::string& properties);

} // namespace picture_measurement
