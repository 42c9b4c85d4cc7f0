/*
 * Saves one export of the objects window (a label picture, GeoJSON outlines or a region archive)
 * by labelling the dark-pixel mask again with the batch labeller and passing each object to
 * ObjectExports under the number the table gives it. The suffix picks the kind and
 * checkOutputTarget vets the destination before any labelling. The labeller's callback must meet
 * objects in the order of found, and any mismatch clears inStep so nothing is written. Split
 * objects are split again by splitTouching and handed over with a lookup into their parts map. The
 * CSV lines go into a SpillBuffer that finish() uses to write the file.
 */
#include "exports_saving.h"

#include "picture_measurement/object_exports.h"
#include "picture_measurement/object_output.h"
#include "picture_measurement/output_target.h"

#include "measure/object_labelling.h"
#include "measure/object_split.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace objects_window {

namespace {

// Whether `path` and `other` are one existing file (a link or another
// spelling of the same path included).
bool sameFile(const QString& path, const QString& other)
{
    // Device and inode match for hard links, symbolic links and other spellings of one path; if
    // either path cannot be stat'ed the two count as different.
    struct stat a {}, b {};
    return ::stat(QFile::encodeName(path).constData(), &a) == 0
           && ::stat(QFile::encodeName(other).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

ExportKind exportKindOf(const QString& path)
{
    // Compared in lower case, so "cells.TIFF" is a label picture.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return ExportKind::Labels;
    if (suffix == QLatin1String("geojson") || suffix == QLatin1String("json"))
        return ExportKind::GeoJson;
    if (suffix == QLatin1String("zip"))
        return ExportKind::Rois;
    return ExportKind::None;
}

QString saveObjectExport(const QString& path, ExportKind kind, const QString& picture, const PixelFlags& dark,
                         const FoundObjects& found, const std::vector<std::uint32_t>& kept,
                         const ObjectNumbering& numbering, const QByteArray& csv)
{
    if (sameFile(path, picture))
        return QStringLiteral("%1 is the picture that is open; it is never replaced.").arg(path);
    picture_measurement::ExportTargets targets;
    QString option;
    // Labels is the default; only GeoJson and Rois change it below.
    picture_measurement::OutputKind outputKind = picture_measurement::OutputKind::LabelPicture;
    switch (kind) {
    case ExportKind::Labels:
        targets.labels = path;
        option = QStringLiteral("The label picture");
        break;
    case ExportKind::GeoJson:
        targets.geojson = path;
        option = QStringLiteral("The GeoJSON file");
        outputKind = picture_measurement::OutputKind::GeoJson;
        break;
    case ExportKind::Rois:
        targets.rois = path;
        option = QStringLiteral("The ImageJ regions");
        outputKind = picture_measurement::OutputKind::RoiSet;
        break;
    case ExportKind::None:
        return QStringLiteral("%1 is named for none of the exports: end its name in .tif for the label picture, "
                              ".geojson for the outlines or .zip for ImageJ's regions.")
            .arg(path);
    }
    // As the batch program checks its outputs; the save dialog has already
    // asked about replacing a file, so an earlier export of the kind is
    // replaced, never a picture or a file that is not a regular one.
    picture_measurement::RunFiles files;
    // Registering the open picture as an input lets the target check refuse the same file as an
    // output.
    files.addInput(QFile::encodeName(picture));
    const picture_measurement::OutputVerdict verdict =
        picture_measurement::checkOutputTarget(option, QFile::encodeName(path), outputKind, true, files);
    if (!verdict.ok())
        return verdict.reason + QLatin1Char('.');

    // Example: "a,b\n1,2\n" gives headerEnd 4, so the header is "a,b\n" and the lines start at
    // "1,2". Without a newline indexOf gives -1 and headerEnd 0: an empty header and every byte as
    // lines.
    const qsizetype headerEnd = csv.indexOf('\n') + 1;
    picture_measurement::ObjectExports exports(targets, found.eightConnected ? measure::Connectivity::Eight
                                                               : measure::Connectivity::Four,
                                 csv.left(headerEnd));
    exports.start(dark.width(), dark.height(), measure::Region{0, 0, dark.width(), dark.height()});

    // Labelled again with no floor, the labeller reports the objects in the
    // order of `found` (by their first pixels); those the table shows get
    // its numbers, the others none, as the batch program's floor and
    // reference leave them out.
    std::vector<std::uint64_t> numberOf(found.objects.size(), 0);
    // numberOf maps an index in found to the table's number, 0 meaning not shown; kept indices
    // beyond found are skipped.
    for (std::size_t position = 0; position < kept.size(); ++position)
        if (kept[position] < numberOf.size())
            numberOf[kept[position]] = numbering.numberAt(position);
    std::size_t index = 0;
    bool inStep = true;
    measure::LabellingOptions options;
    options.connectivity = found.eightConnected ? measure::Connectivity::Eight : measure::Connectivity::Four;
    options.runs = exports.log();
    // Split: the objects before splitting are found's entries by parent;
    // one split in two or more has its parts' map made again by the same
    // split, each part matched to its entry by its first pixel.
    std::vector<std::vector<std::size_t>> entriesOf;
    if (found.split)
        for (std::size_t i = 0; i < found.objects.size(); ++i) {
            const std::uint64_t parent = found.objects[i].parent;
            if (parent == 0)
                continue;
            if (entriesOf.size() < parent)
                entriesOf.resize(std::size_t(parent));
            entriesOf[std::size_t(parent - 1)].push_back(i);
        }
    struct PartsMap {
        measure::Region box;
        std::vector<std::uint32_t> parts;
    };
    std::vector<std::unique_ptr<PartsMap>> maps;
    PixelFlags visited;
    const auto splitObject = [&](const measure::LabelledObject& object, const std::vector<std::size_t>& entries) {
        auto map = std::make_unique<PartsMap>();
        map->box = {object.left, object.top, object.width, object.height};
        const int w = int(object.width);
        const int h = int(object.height);
        std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h), 0);
        // One visited mask, made on the first split and shared by all later ones, so it is
        // allocated at most once per save.
        if (visited.isEmpty())
            visited = PixelFlags(dark.width(), dark.height());
        visitConnected(dark, int(object.firstX), int(object.firstY), found.eightConnected, visited,
                       [&](int y, int left, int right) {
                           // The run from left to right on row y is marked in the box's mask; with
                           // box top 3, left 8, a run on row 5 from 10 to 12 fills offsets 2w+2 to
                           // 2w+4.
                           std::fill(mask.begin() + std::ptrdiff_t(y - object.top) * w + (left - object.left),
                                     mask.begin() + std::ptrdiff_t(y - object.top) * w + (right - object.left) + 1,
                                     std::uint8_t(1));
                       });
        const std::uint32_t parts =
            measure::splitTouching(mask.data(), w, h, options.connectivity, found.splitDepthPx, map->parts);
        // A part count different from found's entries for this parent means the split no longer
        // matches; the caller treats it as out of step.
        if (parts != entries.size())
            return false;
        std::vector<std::uint64_t> numbers(parts, 0);
        std::vector<bool> seen(parts, false);
        // In a raster scan the first pixel met of each part is that part's first pixel in reading
        // order, which is what found's firstX and firstY hold.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t part = map->parts[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                if (part == 0 || part > parts || seen[part - 1])
                    continue;
                seen[part - 1] = true;
                const auto entry = std::find_if(entries.begin(), entries.end(), [&](std::size_t e) {
                    return found.objects[e].firstX == object.left + x && found.objects[e].firstY == object.top + y;
                });
                if (entry == entries.end())
                    return false;
                numbers[part - 1] = numberOf[*entry];
                if (numbers[part - 1] == 0)
                    continue;
                // Each numbered part is announced with runs id 0 and only its number, top and
                // height set.
                measure::LabelledObject numbered;
                numbered.number = numbers[part - 1];
                numbered.top = found.objects[*entry].top;
                numbered.height = found.objects[*entry].height;
                exports.object(numbered, 0);
            }
        // Each PartsMap lives on the heap and maps owns it until the function returns, after
        // exports.finish(); moving the unique_ptr does not move the map, so this pointer stays
        // valid for the lookup.
        const PartsMap* kept = map.get();
        exports.split(object.runsId, map->box, std::move(numbers),
                      [kept](std::int64_t row, std::int64_t left, std::int64_t count, std::uint32_t* out) {
                          const measure::Region& box = kept->box;
                          // Any request outside the box is answered false with nothing copied.
                          if (row < box.top || row >= box.bottom() || left < box.left || left + count > box.right())
                              return false;
                          std::copy_n(kept->parts.begin()
                                          + std::ptrdiff_t((row - box.top) * box.width + (left - box.left)),
                                      count, out);
                          return true;
                      });
        maps.push_back(std::move(map));
        return true;
    };
    measure::ObjectLabeller labeller(dark.width(), dark.height(), options, [&](const measure::LabelledObject& object) {
        const std::size_t at = index++;
        if (found.split) {
            // With splitting, the labeller reports objects before splitting, so the running index
            // is a parent number minus 1; a parent with no entries means the objects have changed.
            if (at >= entriesOf.size() || entriesOf[at].empty()) {
                inStep = false;
                return;
            }
            const std::vector<std::size_t>& entries = entriesOf[at];
            if (entries.size() > 1) {
                if (!splitObject(object, entries))
                    inStep = false;
                return;
            }
            const FoundObject& whole = found.objects[entries.front()];
            // An unsplit object must start at the same pixel as its one entry, or found no longer
            // matches the mask.
            if (whole.firstX != int(object.firstX) || whole.firstY != int(object.firstY)) {
                inStep = false;
                return;
            }
            if (numberOf[entries.front()] == 0)
                return;
            measure::LabelledObject numbered = object;
            numbered.number = numberOf[entries.front()];
            exports.object(numbered, object.runsId);
            return;
        }
        if (at >= found.objects.size() || found.objects[at].firstX != int(object.firstX)
            || found.objects[at].firstY != int(object.firstY)) {
            inStep = false;
            return;
        }
        if (numberOf[at] == 0)
            return;
        measure::LabelledObject numbered = object;
        numbered.number = numberOf[at];
        exports.object(numbered, object.runsId);
    });
    // std::max keeps a negative width from becoming a huge size.
    std::vector<std::uint8_t> row(std::size_t(std::max(dark.width(), 0)));
    for (int y = 0; y < dark.height(); ++y) {
        dark.expandRow(y, row.data());
        labeller.addRow(row.data());
    }
    labeller.finish();
    // Every object must have matched and the count must equal found's (or the parents'), otherwise
    // the file would mislabel objects.
    if (!inStep || index != (found.split ? entriesOf.size() : found.objects.size()))
        return QStringLiteral("The objects changed while they were saved; calculate the area again and save anew.");

    picture_measurement::SpillBuffer lines;
    if (!lines.append(csv.mid(headerEnd)))
        return QStringLiteral("The objects could not be kept aside: %1.").arg(QString::fromStdString(lines.failure()));
    QString failure = exports.finish(lines);
    // The message from finish() gets a final period and a capital first letter, like the messages
    // above.
    if (!failure.isEmpty() && !failure.endsWith(QLatin1Char('.')))
        failure += QLatin1Char('.');
    if (!failure.isEmpty())
        failure[0] = failure[0].toUpper();
    return failure;
}

} // namespace objects_window
