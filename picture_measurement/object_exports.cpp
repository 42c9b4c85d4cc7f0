/*
 * Turns one picture's labelled objects into up to three files: a label TIFF, a GeoJSON feature
 * collection and an ImageJ ROI zip. While labelling, ObjectExports collects the run log, each
 * object's last row and the split objects. finish() parses the objects CSV lines into JSON
 * properties kept in a temporary spill file, then writeFiles() replays the runs row by row. Each
 * replayed row goes to the TIFF at once, while objects whose last row it is are traced and their
 * feature and ROI bytes appended to a second spill file, indexed by number. Only after the replay
 * are features and regions copied out in number order and each AtomicFile committed.
 */
#include "object_exports.h"

#include "object_output.h"
#include "output_target.h"

#include <QFileInfo>

#include <tiffio.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace picture_measurement {

namespace {

// The fields of one CSV line (quoted fields unquoted).
std::vector<std::string> csvFields(const std::string& line)
{
    // Starts with one empty field, so an empty line yields one empty field and "a,,b" yields
    // three. A doubled quote inside quotes is one literal quote, and carriage returns and newlines
    // outside quotes are dropped.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r' && c != '\n') {
            fields.back() += c;
        }
    }
    return fields;
}

// Accepts only an optional minus, digits with no leading zero ("0" alone is allowed), and an
// optional fraction of at least one digit. "007", "1." and "1e5" are rejected, so such fields are
// written as JSON strings.
bool isJsonNumber(const std::string& text)
{
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == digits || (text[digits] == '0' && i - digits > 1))
        return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == fraction)
            return false;
    }
    return i == text.size();
}

void appendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Writes the corners as [x,y] pairs and repeats the first at the end, since GeoJSON rings must
// close: a square of 4 corners gives 5 positions.
void appendRing(std::string& out, const measure::OutlineRing& ring)
{
    out += '[';
    for (std::size_t i = 0; i <= ring.size(); ++i) {
        const measure::OutlinePoint& p = ring[i % ring.size()];
        if (i > 0)
            out += ',';
        out += '[';
        out += std::to_string(p.x);
        out += ',';
        out += std::to_string(p.y);
        out += ']';
    }
    out += ']';
}

void appendPolygon(std::string& out, const measure::OutlinePolygon& polygon)
{
    out += '[';
    appendRing(out, polygon.outer);
    for (const measure::OutlineRing& hole : polygon.holes) {
        out += ',';
        appendRing(out, hole);
    }
    out += ']';
}

// Big-endian 16-bit write at byte `at`, as the ROI header needs; bits above the low 16 are
// dropped.
void putShort(QByteArray& out, int at, std::uint32_t value)
{
    out[at] = char((value >> 8) & 0xff);
    out[at + 1] = char(value & 0xff);
}

// Big-endian 32-bit write as two shorts, the high one first.
void putInt(QByteArray& out, int at, std::uint32_t value)
{
    putShort(out, at, value >> 16);
    putShort(out, at + 2, value & 0xffff);
}

// Little-endian, `bytes` long, for the zip records.
void appendLittle(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// Where a feature's or a region's bytes are in a temporary file.
struct Piece {
    std::uint64_t at = 0;
    // Size 0 marks a number with nothing written, which both writers skip.
    std::uint64_t size = 0;
    // The CRC-32 of the bytes, which the zip headers need.
    std::uint32_t crc = 0;
};

// Records where the bytes land (the file's size before the append) under number - 1, growing the
// table so numbers traced out of order fit; gaps stay size 0. The CRC is taken here while the
// bytes are in memory, so the zip writer need not read them twice.
bool appendPiece(measure::SpillFile& file, std::vector<Piece>& pieces, std::uint64_t number, const char* bytes,
                 std::size_t size)
{
    if (pieces.size() < number)
        pieces.resize(std::size_t(number));
    Piece& piece = pieces[std::size_t(number - 1)];
    piece.at = file.size();
    piece.size = size;
    piece.crc = std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(bytes), uInt(size)));
    return file.append(bytes, size);
}

// Reads a piece back into the reused buffer and writes it to `out`; an empty piece skips the read.
bool copyPiece(measure::SpillFile& file, const Piece& piece, AtomicFile& out, std::vector<char>& buffer)
{
    buffer.resize(std::size_t(piece.size));
    return (piece.size == 0 || file.read(piece.at, buffer.data(), buffer.size()))
           && out.write(buffer.data(), buffer.size());
}

} // namespace

// Keeps only the picture's file name: "/data/leaf.jpg" with ".geojson" gives "leaf.jpg.geojson".
QString exportFileName(const QString& picture, const QString& suffix)
{
    return QFileInfo(picture).fileName() + suffix;
}

QByteArray imagejRoi(const measure::OutlineRing& ring)
{
    // The header of 64 bytes, big-endian: "Iout", version, type (traced),
    // the box (top, left, bottom, right), the number of corners (0 and the
    // count at 18 past 65,535), then the corners' x and y, each a short
    // from the box's left or top.
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    // The box is the corners' minimum and maximum; an empty ring leaves it at zero and the ROI has
    // no corners.
    if (!ring.empty()) {
        left = right = ring[0].x;
        top = bottom = ring[0].y;
    }
    for (const measure::OutlinePoint& p : ring) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // The size is 64 header bytes plus 2 for each x and 2 for each y: a 3-corner ring takes 76
    // bytes.
    const auto n = std::uint32_t(ring.size());
    QByteArray out(64 + 4 * int(n), '\0');
    std::memcpy(out.data(), "Iout", 4);
    putShort(out, 4, 228);
    out[6] = char(8); // traced
    putShort(out, 8, std::uint32_t(top));
    putShort(out, 10, std::uint32_t(left));
    putShort(out, 12, std::uint32_t(bottom));
    putShort(out, 14, std::uint32_t(right));
    if (n <= 0xffff) {
        putShort(out, 16, n);
    } else {
        putShort(out, 16, 0);
        putInt(out, 18, n);
    }
    // All x offsets come first from byte 64, then all y offsets from 64 + 2n. For corners (10,5),
    // (12,5), (12,8), left is 10 and top 5, so x is 0,2,2 and y is 0,0,3.
    for (std::uint32_t i = 0; i < n; ++i) {
        putShort(out, 64 + 2 * int(i), std::uint32_t(ring[i].x - left));
        putShort(out, 64 + 2 * int(n + i), std::uint32_t(ring[i].y - top));
    }
    return out;
}

std::string geoJsonFeature(const std::vector<measure::OutlinePolygon>& polygons, const std::string& properties)
{
    std::string out = "{\"type\": \"Feature\", \"geometry\": {\"type\": ";
    // One polygon gives a GeoJSON Polygon; any other count, zero included, gives a MultiPolygon.
    // `properties` is pasted unchanged, so it must already be a JSON object's text.
    if (polygons.size() == 1) {
        out += "\"Polygon\", \"coordinates\": ";
        appendPolygon(out, polygons[0]);
    } else {
        out += "\"MultiPolygon\", \"coordinates\": [";
        for (std::size_t i = 0; i < polygons.size(); ++i) {
            if (i > 0)
                out += ',';
            appendPolygon(out, polygons[i]);
        }
        out += ']';
    }
    out += "}, \"properties\": ";
    out += properties;
    out += '}';
    return out;
}

ObjectExports::ObjectExports(ExportTargets targets, measure::Connectivity connectivity, QByteArray header)
    : m_targets(std::move(targets)), m_connectivity(connectivity)
{
    // The header's fields, unquoted, become the property names in column order.
    for (const std::string& name : csvFields(header.toStdString()))
        m_names.push_back(QByteArray::fromStdString(name));
}

ObjectExports::~ObjectExports() = default;

void ObjectExports::start(int width, std::int64_t height, const measure::Region& area)
{
    m_width = width;
    m_height = height;
    m_area = area;
}

// Three spill-file buffers, a row of labels of at most 4 bytes each and 64 KiB for libtiff's
// strip; a negative width counts as 0. Width 1,000 gives 3 × kBufferBytes + 4,000 + 65,536 bytes.
std::uint64_t ObjectExports::heldBytesFor(int width)
{
    return 3 * std::uint64_t(measure::SpillFile::kBufferBytes) + 4 * std::uint64_t(std::max(width, 0))
           + (std::uint64_t{64} << 10);
}

void ObjectExports::split(std::uint64_t runsId, const measure::Region& box, std::vector<std::uint64_t> numbers,
                          PartsAt partsAt)
{
    // The runs logged under `runsId` are replayed with number kSplitRuns + this split's index.
    // That is far above any object number, and writeFiles() uses it to find the entry; the index
    // is the split's place in call order.
    m_log.numbered(runsId, kSplitRuns + m_splits.size());
    m_splits.push_back({box, std::move(numbers), std::move(partsAt)});
}

void ObjectExports::object(const measure::LabelledObject& object, std::uint64_t runsId)
{
    // runsId 0 logs nothing: a part's pixels come from its split object's runs.
    if (runsId != 0)
        m_log.numbered(runsId, object.number);
    // Number 0 gets no row entry; exported() rejects 0, so such runs reach no file.
    if (object.number == 0)
        return;
    const std::size_t index = std::size_t(object.number - 1);
    // Numbers may skip; rows for the missing numbers are filled with -1. The last row is top +
    // height - 1: top 10 with height 3 gives 12.
    if (m_bottom.size() <= index)
        m_bottom.resize(index + 1, -1);
    m_bottom[index] = object.top + object.height - 1;
}

bool ObjectExports::takeLines(SpillBuffer& lines)
{
    // One span per number known from object(); a line whose number is 0 or above that count is
    // dropped.
    m_propertiesAt.assign(m_bottom.size(), Span{});
    std::string pending;
    bool ok = true;
    // The object's number is in the column named "object" (the second, or
    // the third after a page column).
    std::size_t numberColumn = 1;
    // When several columns are named "object", the last one wins.
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == "object")
            numberColumn = i;
    const auto line = [&](const std::string& text) {
        const std::vector<std::string> fields = csvFields(text);
        // Lines without a numeric number field, such as the header, are skipped.
        if (fields.size() <= numberColumn || !isJsonNumber(fields[numberColumn]))
            return;
        const std::uint64_t number = std::strtoull(fields[numberColumn].c_str(), nullptr, 10);
        if (number == 0 || number > m_propertiesAt.size())
            return;
        std::string json = "{";
        // Fields beyond the header's names are dropped. Empty fields become null, numeric ones
        // bare numbers and all else strings; the first column is always a string.
        for (std::size_t i = 0; i < fields.size() && i < m_names.size(); ++i) {
            if (i > 0)
                json += ", ";
            appendJsonString(json, m_names[i].toStdString());
            json += ": ";
            if (fields[i].empty())
                json += "null";
            else if (i > 0 && isJsonNumber(fields[i]))
                json += fields[i];
            else
                appendJsonString(json, fields[i]);
        }
        json += '}';
        // The span is taken at the file's size before the append; a later line with the same
        // number replaces it.
        m_propertiesAt[std::size_t(number - 1)] = {m_properties.size(), json.size()};
        // Once an append fails, ok stays false and nothing more is appended.
        ok = ok && m_properties.append(json.data(), json.size());
    };
    // Bytes arrive in chunks of any size, so a line is gathered across chunks in `pending` until
    // its newline. Returning ok stops the copy after a failed append.
    const bool copied = lines.copyTo([&](const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (bytes[i] != '\n') {
                pending += bytes[i];
                continue;
            }
            line(pending);
            pending.clear();
        }
        return ok;
    });
    return copied && ok;
}

QString ObjectExports::finish(SpillBuffer& lines)
{
    QString failure;
    // The failure named is the properties file's if it failed, else the lines' own.
    if (!takeLines(lines))
        failure = QStringLiteral("cannot write the objects' exports: %1")
                      .arg(QString::fromStdString(m_properties.failed() ? m_properties.failure() : lines.failure()));
    else
        failure = writeFiles();
    // Closed on both paths: only writeFiles() reads the properties back.
    m_properties.close();
    return failure;
}

QString ObjectExports::writeFiles()
{
    // This is the highest number given to object(), not the count exported; it picks the label
    // width and bounds the ROI set.
    const std::uint64_t objects = m_bottom.size();
    std::unique_ptr<AtomicFile> labels, geojson, rois;
    // Every non-empty target is opened before anything is written, so a path that cannot be opened
    // fails before any work.
    for (auto [target, file] : {std::pair{&m_targets.labels, &labels}, std::pair{&m_targets.geojson, &geojson},
                                std::pair{&m_targets.rois, &rois}}) {
        if (target->isEmpty())
            continue;
        *file = std::make_unique<AtomicFile>(*target);
        if (QString failure = (*file)->open(); !failure.isEmpty())
            return failure;
    }
    // The zip's entry counts are 16-bit, so more than 65,535 numbers cannot fit in one ROI set.
    if (rois && objects > 0xffff)
        return QStringLiteral("cannot write %1: a ROI set holds at most 65,535 regions, and the picture has %2 objects")
            .arg(m_targets.rois)
            .arg(objects);

    // The label picture: 16-bit up to 65,535 objects, else 32-bit, in
    // strips of about 64 KiB, deflated at the fastest level: a label
    // picture is long runs of one value, which deflate keeps small even
    // then (PackBits, working on bytes, cannot: 16-bit labels alternate).
    TIFF* tiff = nullptr;
    const int bytesPerLabel = objects <= 0xffff ? 2 : 4;
    if (labels) {
        // TIFFClose closes the descriptor it was given, so libtiff gets a duplicate and the
        // AtomicFile keeps its own for commit().
        const int fd = ::dup(labels->descriptor());
        tiff = fd >= 0 ? TIFFFdOpen(fd, "labels", "w") : nullptr;
        if (!tiff) {
            if (fd >= 0)
                ::close(fd);
            return QStringLiteral("cannot write %1: the TIFF writer cannot start").arg(m_targets.labels);
        }
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(m_width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(m_height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8 * bytesPerLabel));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, std::uint16_t(SAMPLEFORMAT_UINT));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_ADOBE_DEFLATE));
        TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "skotula object labels: 0 background, n the object numbered n");
        // Rows per strip fit 64 KiB, with at least one. Width 1,000 with 16-bit labels is 2,000
        // bytes a row, so 32 rows a strip; width 0 counts as 1.
        const std::uint32_t rowBytes = std::uint32_t(std::max(m_width, 1)) * std::uint32_t(bytesPerLabel);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::max<std::uint32_t>(1, (64u << 10) / rowBytes));
    }
    // Resets the pointer, so every error path may call it.
    const auto closeTiff = [&]() {
        if (tiff)
            TIFFClose(tiff);
        tiff = nullptr;
    };

    const bool outlines = geojson || rois;
    // An object without a line (a reference found among the objects) is
    // in none of the files.
    const auto exported = [&](std::uint64_t number) {
        return number > 0 && number <= m_propertiesAt.size() && m_propertiesAt[std::size_t(number - 1)].size > 0;
    };
    // Runs of each object seen but not yet at its last row, keyed by number. An entry is erased
    // once traced, so only objects crossing the current row are held.
    std::unordered_map<std::uint64_t, measure::ObjectOutline> open;
    std::vector<std::uint64_t> touched;
    // Features and regions are made in last-row order but written in number order, so their bytes
    // wait in this file, found by number - 1.
    measure::SpillFile pieces;
    std::vector<Piece> features, regions;
    // Only the buffer of the chosen label width gets a size; both start zeroed.
    std::vector<std::uint16_t> row16(labels && bytesPerLabel == 2 ? std::size_t(m_width) : 0);
    std::vector<std::uint32_t> row32(labels && bytesPerLabel == 4 ? std::size_t(m_width) : 0);
    std::vector<char> buffer;
    QString failure;
    // Counts label rows written, so rows above and below the area can be filled with zeros.
    std::int64_t written = 0;
    const auto writeLabelRow = [&](std::int64_t row) {
        void* data = bytesPerLabel == 2 ? static_cast<void*>(row16.data()) : static_cast<void*>(row32.data());
        if (TIFFWriteScanline(tiff, data, std::uint32_t(row), 0) < 0) {
            failure = QStringLiteral("cannot write %1: the TIFF writer failed").arg(m_targets.labels);
            return false;
        }
        return true;
    };
    // Rows above the area hold no object.
    for (; labels && written < m_area.top && written < m_height; ++written)
        if (!writeLabelRow(written)) {
            closeTiff();
            return failure;
        }
    // A split object's runs cut by its parts, each piece numbered as its part.
    std::vector<measure::NumberedRun> cut;
    std::vector<std::uint32_t> partsOfRun;
    // Each call is one row of the area, with run columns relative to the area's left; returning
    // false stops the replay.
    const bool replayed = m_log.replay([&](std::int64_t areaRow, const std::vector<measure::NumberedRun>& logged) {
        const std::int64_t row = m_area.top + areaRow;
        const std::vector<measure::NumberedRun>* cutRuns = &logged;
        if (!m_splits.empty()) {
            cut.clear();
            for (const measure::NumberedRun& run : logged) {
                // Runs of ordinary objects, and numbers in the split range that have no entry,
                // pass through unchanged.
                if (run.number < kSplitRuns || run.number - kSplitRuns >= m_splits.size()) {
                    cut.push_back(run);
                    continue;
                }
                const Split& split = m_splits[std::size_t(run.number - kSplitRuns)];
                partsOfRun.resize(std::size_t(run.end - run.start));
                if (!split.partsAt(row, m_area.left + run.start, run.end - run.start, partsOfRun.data())) {
                    failure = QStringLiteral("cannot write the objects' exports: the split objects' parts cannot be "
                                             "read back");
                    return false;
                }
                // Adjacent pixels of one part become one run. A run over columns 3 to 7 with parts
                // 1,1,2,2 becomes 3–5 as numbers[0] and 5–7 as numbers[1]. Part 0, or one above
                // numbers.size(), gives number 0, which no file takes.
                for (std::int64_t x = run.start; x < run.end;) {
                    const std::uint32_t part = partsOfRun[std::size_t(x - run.start)];
                    std::int64_t end = x + 1;
                    while (end < run.end && partsOfRun[std::size_t(end - run.start)] == part)
                        ++end;
                    const std::uint64_t number =
                        part >= 1 && part <= split.numbers.size() ? split.numbers[part - 1] : 0;
                    cut.push_back({x, end, number});
                    x = end;
                }
            }
            cutRuns = &cut;
        }
        const std::vector<measure::NumberedRun>& runs = *cutRuns;
        if (labels) {
            // Cleared each row, so a row holds only its own runs.
            std::fill(row16.begin(), row16.end(), 0);
            std::fill(row32.begin(), row32.end(), 0);
            for (const measure::NumberedRun& run : runs) {
                if (!exported(run.number))
                    continue;
                // 16-bit labels are chosen only when every exportable number fits, so the cast
                // loses nothing.
                if (bytesPerLabel == 2)
                    std::fill(row16.begin() + m_area.left + run.start, row16.begin() + m_area.left + run.end,
                              std::uint16_t(run.number));
                else
                    std::fill(row32.begin() + m_area.left + run.start, row32.begin() + m_area.left + run.end,
                              std::uint32_t(run.number));
            }
            if (!writeLabelRow(row))
                return false;
            ++written;
        }
        if (!outlines)
            return true;
        touched.clear();
        for (const measure::NumberedRun& run : runs) {
            if (!exported(run.number))
                continue;
            open[run.number].addRun(row, m_area.left + run.start, m_area.left + run.end);
            if (m_bottom[std::size_t(run.number - 1)] == row)
                touched.push_back(run.number);
        }
        // Objects whose last row this is: traced now, their runs let go.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (const std::uint64_t number : touched) {
            // The entry exists: the object had a run in this very row.
            const auto it = open.find(number);
            if (geojson) {
                const Span& properties = m_propertiesAt[std::size_t(number - 1)];
                buffer.resize(std::size_t(properties.size));
                // A false return leaves `failure` empty; the message is then taken from the spill
                // files after the replay.
                if (!m_properties.read(properties.at, buffer.data(), buffer.size()))
                    return false;
                const std::string feature =
                    geoJsonFeature(it->second.polygons(), std::string(buffer.data(), buffer.size()));
                if (!appendPiece(pieces, features, number, feature.data(), feature.size()))
                    return false;
            }
            if (rois) {
                // ImageJ gets only the outer ring, traced with the labelling's connectivity; holes
                // are left out.
                const QByteArray roi = imagejRoi(it->second.outerRing(m_connectivity));
                if (!appendPiece(pieces, regions, number, roi.constData(), std::size_t(roi.size())))
                    return false;
            }
            // Erasing frees the runs, so memory follows only the objects still open.
            open.erase(it);
        }
        return true;
    });
    if (!replayed) {
        closeTiff();
        // Messages are tried in order: one set during the replay, then the log's, the pieces' and
        // the properties' own failures, else a general one.
        if (!failure.isEmpty())
            return failure;
        for (const std::string& why : {m_log.failure(), pieces.failure(), m_properties.failure()})
            if (!why.empty())
                return QStringLiteral("cannot write the objects' exports: %1").arg(QString::fromStdString(why));
        return QStringLiteral("cannot write the objects' exports: the temporary folder cannot be read");
    }
    if (labels) {
        std::fill(row16.begin(), row16.end(), 0);
        std::fill(row32.begin(), row32.end(), 0);
        // Rows below the area, or not reached by the replay, are written as zeros up to the
        // picture's height.
        for (; written < m_height; ++written)
            if (!writeLabelRow(written)) {
                closeTiff();
                return failure;
            }
        // Closed before commit, so libtiff has written its last strip and directory.
        closeTiff();
    }

    if (geojson) {
        const QByteArray begin = QByteArrayLiteral("{\"type\": \"FeatureCollection\", \"features\": [\n");
        bool ok = geojson->write(begin);
        bool first = true;
        // Index i is number - 1, so features come out in number order, joined by commas, skipping
        // numbers with no feature.
        for (std::size_t i = 0; ok && i < features.size(); ++i) {
            if (features[i].size == 0)
                continue;
            if (!first)
                ok = geojson->write(",\n", 2);
            first = false;
            ok = ok && copyPiece(pieces, features[i], *geojson, buffer);
        }
        if (ok)
            ok = geojson->write(QByteArrayLiteral("\n]}\n"));
        // A failed copy may come from the pieces file or from the output; the pieces' failure is
        // checked first.
        if (!ok)
            return pieces.failed() ? QString::fromStdString(pieces.failure()) : geojson->failure();
    }
    if (rois) {
        // A zip of stored (uncompressed) entries: each region's local
        // header and bytes, then the central directory and its end.
        QByteArray directory;
        std::uint64_t offset = 0;
        bool ok = true;
        std::uint32_t entries = 0;
        // Each entry is named after its object number, such as 17.roi; skipped numbers leave no
        // entry.
        for (std::size_t i = 0; ok && i < regions.size(); ++i) {
            const Piece& piece = regions[i];
            if (piece.size == 0)
                continue;
            ++entries;
            const QByteArray name = QByteArray::number(qulonglong(i + 1)) + ".roi";
            QByteArray local;
            // The 30-byte local header holds, in order: signature, version, flags, method, time,
            // date, CRC, and both sizes (equal, as stored). Then come the name length, the extra
            // length and the name.
            appendLittle(local, 0x04034b50, 4);
            appendLittle(local, 20, 2); // version needed
            appendLittle(local, 0, 2);  // flags
            appendLittle(local, 0, 2);  // stored
            appendLittle(local, 0, 2);  // time
            appendLittle(local, 0x21, 2); // date: 1980-01-01
            appendLittle(local, piece.crc, 4);
            appendLittle(local, std::uint32_t(piece.size), 4);
            appendLittle(local, std::uint32_t(piece.size), 4);
            appendLittle(local, std::uint32_t(name.size()), 2);
            appendLittle(local, 0, 2);
            local += name;
            appendLittle(directory, 0x02014b50, 4);
            appendLittle(directory, 20, 2); // made by
            // Bytes 4 to 29 of the local header, from version needed to extra length, are the
            // central directory's matching fields in the same order.
            directory += local.mid(4, 26);
            appendLittle(directory, 0, 2); // comment
            appendLittle(directory, 0, 2); // disk
            appendLittle(directory, 0, 2); // internal attributes
            appendLittle(directory, 0, 4); // external attributes
            // Where this entry's local header starts, counted from the file's start.
            appendLittle(directory, std::uint32_t(offset), 4);
            directory += name;
            ok = rois->write(local) && copyPiece(pieces, piece, *rois, buffer);
            // Kept in 64 bits, so a set past 4 GiB is caught below before the 32-bit fields are
            // written.
            offset += std::uint64_t(local.size()) + piece.size;
        }
        if (ok && offset > 0xffffffffu)
            return QStringLiteral("cannot write %1: a ROI set larger than 4 GiB").arg(m_targets.rois);
        QByteArray end;
        // The end record holds the signature, two disk numbers, the entries on this disk and in
        // all, the directory's size, its offset (just after the last entry) and the comment
        // length.
        appendLittle(end, 0x06054b50, 4);
        appendLittle(end, 0, 2);
        appendLittle(end, 0, 2);
        appendLittle(end, entries, 2);
        appendLittle(end, entries, 2);
        appendLittle(end, std::uint32_t(directory.size()), 4);
        appendLittle(end, std::uint32_t(offset), 4);
        appendLittle(end, 0, 2);
        if (ok)
            ok = rois->write(directory) && rois->write(end);
        if (!ok)
            return pieces.failed() ? QString::fromStdString(pieces.failure()) : rois->failure();
    }
    // Commits happen only after every file is fully written; the first commit that fails returns
    // its reason.
    for (AtomicFile* file : {labels.get(), geojson.get(), rois.get()})
        if (file)
            if (QString why = file->commit(); !why.isEmpty())
                return why;
    return QString();
}

} // namespace picture_measurement
