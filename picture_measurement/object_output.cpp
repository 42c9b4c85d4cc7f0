/*
 * Turns one picture's measurement into its outputs: objects and lesions CSV lines, a settings JSON
 * record, a marked PNG with an SVG overlay of numbered boxes, and the rows handed to a card and to
 * exports. PictureObjects drives it. After start, each band of rows goes through classify, which
 * fills the band's dark and lesion flags, and then labelBand, which feeds those flags to the
 * labeller. The labeller calls report for each object, and report either holds the object for the
 * splitter or passes it on to the lines, SVG, card and exports. SpillBuffer keeps lines in memory
 * up to a limit, then streams them into the shared ObjectsLane file once this picture's turn
 * comes, or else into a temporary spill file. DroppedObjectPainter holds the most recent rows so
 * that objects the size floor drops can be recoloured before those rows are written. finish
 * releases the split objects and held lesions, flushes the painter, then completes the SVG,
 * finishes the PNG and commits the SVG, in that order.
 */
#include "object_output.h"

#include "classes_in_use.h"
#include "marked_pictures.h"
#include "picture_paths.h"
#include "output_target.h"

#include "measure/calibrated_area.h"
#include "measure/object_csv.h"
#include "measure/reference_geometry.h"
#include "report/card_maker.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace picture_measurement {

namespace {

// SpillBuffer holds up to this many bytes before it streams them to the lane file or moves them
// into a spill file: 1 << 20 is 1,048,576.
constexpr qsizetype kMemoryLimit = 1 << 20; // bytes of lines kept in memory per picture

// `text` as XML character data or an attribute value: markup escaped, and
// every character XML 1.0 forbids (control characters other than tab and
// line breaks, lone surrogates, U+FFFE and U+FFFF) as U+FFFD, so a file name
// holding one still gives a well-formed document.
QString xmlEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Works on UTF-16 code units, so a character outside the BMP arrives as a surrogate pair
        // and is handled below.
        const char16_t c = text[i].unicode();
        switch (c) {
        // Each markup character is replaced and then skips the validity checks below, since none
        // of the five is a forbidden character.
        case '&': out += QLatin1String("&amp;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        case '\'': out += QLatin1String("&apos;"); continue;
        default: break;
        }
        // A well-formed surrogate pair is copied whole and i steps past its low half; U+1F600,
        // held as D83D DE00, survives, while a lone D83D becomes U+FFFD.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += text[i];
            out += text[++i];
        } else if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || QChar::isSurrogate(c) || c == 0xFFFE
                   || c == 0xFFFF) {
            out += QChar(0xFFFD);
        } else {
            out += text[i];
        }
    }
    return out;
}

// The first non-zero flag in [at, end), or end: eight at a time, as most
// of a scan's row is light.
const std::uint8_t* firstDark(const std::uint8_t* at, const std::uint8_t* end)
{
    // memcpy reads eight flags without any alignment requirement, and the word is non-zero as soon
    // as any one of its bytes is. Example: ten zero flags and then a 1 give one zero block (at =
    // 8), and the byte loop then stops at offset 10.
    while (end - at >= 8) {
        std::uint64_t eight;
        std::memcpy(&eight, at, 8);
        if (eight != 0)
            break;
        at += 8;
    }
    // Handles the tail shorter than eight bytes and finds the exact byte inside the first non-zero
    // block.
    while (at < end && *at == 0)
        ++at;
    return at;
}

// A number for an SVG attribute: at most two decimals, "." as decimal point.
QString svgNumber(double value) { return QString::number(std::round(value * 100.0) / 100.0, 'g', 15); }

// Used both for a label's width and for how many characters of the hidden-numbers line fit across
// the picture.
constexpr double kDigitWidth = 0.62; // of the font size, bold sans-serif digits at most
// With a font size of 12 a cell is 48 units wide, so a label of ordinary size touches only one to
// four cells.
constexpr double kCellFonts = 4;     // a grid cell's side, in font sizes

} // namespace

// Copies measure's header view into a QByteArray, since a string_view carries no terminator of its
// own.
QByteArray objectsCsvHeader()
{
    const std::string_view header = measure::objectsCsvHeader();
    return QByteArray(header.data(), qsizetype(header.size()));
}

QByteArray objectsCsvHeader(bool withLesions)
{
    return QByteArray::fromStdString(measure::objectsCsvHeader(withLesions));
}

// Without classes this falls back to the plain header; otherwise the class names go in model
// order, followed by the model's symptom classes.
QByteArray objectsCsvHeader(bool withLesions, const ClassesInUse* classes)
{
    if (!classes)
        return objectsCsvHeader(withLesions);
    std::vector<std::string> names;
    for (const measure::ColourClass& c : classes->model.classes)
        names.push_back(c.name);
    return QByteArray::fromStdString(measure::objectsCsvHeader(withLesions, names, classes->model.symptomClasses()));
}

// The page goes right after the file field. The line must begin with exactly csvField(file), whose
// length is the insertion point. Example: a field of 5 characters and page 3 insert ",3" at offset
// 5. A page of zero or less leaves the line unchanged.
std::string withPageColumn(std::string line, std::string_view file, std::int64_t page)
{
    if (page > 0)
        line.insert(measure::csvField(file).size(), "," + std::to_string(page));
    return line;
}

QByteArray headerWithPageColumn(QByteArray header)
{
    // Offset 4 is the comma after "file", so "file,left,..." becomes "file,page,left,...".
    Q_ASSERT(header.startsWith("file,"));
    return header.insert(4, ",page");
}

QByteArray splitLogHeader(bool withPage)
{
    // Both headers end in CR LF, like the other CSV headers here.
    return withPage ? QByteArrayLiteral("file,page,parent,left,top,width,height,parts\r\n")
                    : QByteArrayLiteral("file,parent,left,top,width,height,parts\r\n");
}

QByteArray lesionsCsvHeader()
{
    const std::string_view header = measure::lesionsCsvHeader();
    return QByteArray(header.data(), qsizetype(header.size()));
}

namespace {

measure::ObjectCsvRow csvRow(const measure::LabelledObject& o) { return measure::objectCsvRow(o); }

} // namespace

// A count of zero or less leaves the row without class columns. Otherwise the object's whole
// classPixels array is copied to the front of the row's array.
void addClassColumns(measure::ObjectCsvRow& row, const measure::ClassedObject& object, const ObjectSettings& settings)
{
    if (settings.classes <= 0)
        return;
    row.classes = settings.classes;
    row.symptomClasses = settings.symptomClasses;
    std::copy(object.classPixels.begin(), object.classPixels.end(), row.classPixels.begin());
}

QByteArray objectsCsvLine(const QString& file, const measure::LabelledObject& o, float slope)
{
    return QByteArray::fromStdString(measure::objectsCsvLine(file.toStdString(), csvRow(o), slope));
}

// Same line as above, but with the leaf's lesion pixels and lesion count added as columns.
QByteArray objectsCsvLine(const QString& file, const measure::LabelledObject& o, float slope,
                          const measure::LeafLesions& lesions)
{
    measure::ObjectCsvRow row = csvRow(o);
    row.withLesions = true;
    row.lesionPixels = lesions.lesionPixels;
    row.lesions = lesions.lesions;
    return QByteArray::fromStdString(measure::objectsCsvLine(file.toStdString(), row, slope));
}

// The JSON record opens with this line; objectsSettingsJson then appends its members after it.
QByteArray objectsSettingsFirstLine() { return QByteArrayLiteral("{\"settings_of\": \"skotula-measure --objects\",\n"); }

QString jsonString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QByteArray objectsSettingsJson(const ObjectsSettingsRecord& s)
{
    // An empty text stands for a setting that was not given and is written as JSON null rather
    // than "".
    const auto textOrNull = [](const QString& text) { return text.isEmpty() ? QStringLiteral("null") : jsonString(text); };
    QStringList members;
    // Numeric members (connectivity and floor_pixels) go in bare; the texts the user typed stay
    // quoted strings, exactly as given.
    members << QStringLiteral("\"objects_file\": %1").arg(jsonString(s.objectsFile))
            << QStringLiteral("\"version\": %1").arg(jsonString(s.version))
            << QStringLiteral("\"limit\": %1").arg(jsonString(s.limitText))
            << QStringLiteral("\"rule\": %1").arg(jsonString(s.rule))
            << QStringLiteral("\"region\": %1").arg(textOrNull(s.region))
            << QStringLiteral("\"connectivity\": %1").arg(s.connectivity)
            << QStringLiteral("\"min_object_pixels\": %1").arg(textOrNull(s.minPixelsText))
            << QStringLiteral("\"min_object_area_mm2\": %1").arg(textOrNull(s.minAreaText))
            << QStringLiteral("\"floor_pixels\": %1").arg(s.minPixels)
            << QStringLiteral("\"slope\": %1").arg(jsonString(s.slopeText))
            << QStringLiteral("\"intercept\": %1").arg(jsonString(s.interceptText))
            << QStringLiteral("\"calibration\": %1").arg(jsonString(s.calibrationSource));
    // The scale, lesion and split groups appear only when set, so a record written without them
    // has fewer members.
    if (!s.scale.isEmpty())
        members << QStringLiteral("\"scale\": %1").arg(jsonString(s.scale));
    if (!s.lesionRule.isEmpty())
        members << QStringLiteral("\"lesion_rule\": %1").arg(jsonString(s.lesionRule))
                << QStringLiteral("\"lesion_limit\": %1").arg(jsonString(s.lesionLimitText))
                << QStringLiteral("\"min_lesion_pixels\": %1").arg(textOrNull(s.minLesionPixelsText))
                << QStringLiteral("\"min_lesion_area_mm2\": %1").arg(textOrNull(s.minLesionAreaText))
                << QStringLiteral("\"lesion_floor_pixels\": %1").arg(s.lesionFloorPixels)
                << QStringLiteral("\"lesions_file\": %1").arg(textOrNull(s.lesionsFile));
    if (s.split) {
        // The shortest text that reads back as the same number ("0.95").
        const auto shortest = [](double value) {
            // std::to_chars with no format gives the shortest text that round-trips, and 32
            // characters is more than any double needs.
            std::array<char, 32> text{};
            const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
            return QString::fromLatin1(text.data(), written.ptr - text.data());
        };
        members << QStringLiteral("\"split_solidity\": %1").arg(shortest(s.splitSolidity))
                << QStringLiteral("\"split_depth_px\": %1").arg(shortest(s.splitDepthPx));
    }
    // Members are joined by ",\n" and the record ends with "\n}\n", so each member sits on a line
    // of its own.
    return objectsSettingsFirstLine() + members.join(QStringLiteral(",\n")).toUtf8() + "\n}\n";
}

SpillBuffer::~SpillBuffer() = default;

bool SpillBuffer::append(const QByteArray& bytes) { return append(std::string_view(bytes.constData(), std::size_t(bytes.size()))); }

// Has three states, checked in order: streaming into the lane's file, holding in memory, and
// appending to a spill file. Only the spill file's append can return false.
bool SpillBuffer::append(std::string_view bytes)
{
    // Even while streaming, bytes gather until they pass the limit, so the shared file gets writes
    // of about a megabyte rather than one per line.
    if (m_through) {
        m_memory.append(bytes.data(), qsizetype(bytes.size()));
        if (m_memory.size() > kMemoryLimit) {
            m_through->write(m_memory);
            m_memory.resize(0); // its capacity kept for the next megabyte
        }
        return true;
    }
    if (!m_file) {
        m_memory.append(bytes.data(), qsizetype(bytes.size()));
        if (m_memory.size() <= kMemoryLimit)
            return true;
        // The lane is asked only once: exchange clears m_lane, so a picture whose turn has not
        // come goes straight to the spill file and never asks again.
        if (m_lane)
            m_through = std::exchange(m_lane, nullptr)->claim(m_turn);
        if (m_through) {
            m_through->write(m_memory);
            m_memory.resize(0); // its capacity kept for the next megabyte
            return true;
        }
        m_file = std::make_unique<measure::SpillFile>();
        // Moving the bytes out frees the memory buffer, and the bytes held so far become the start
        // of the spill file.
        const QByteArray held = std::exchange(m_memory, QByteArray());
        return m_file->append(held.constData(), std::size_t(held.size()));
    }
    return m_file->append(bytes.data(), bytes.size());
}

// A short write counts as failure, since fewer bytes than asked means the copy is incomplete.
bool SpillBuffer::copyTo(QIODevice& out)
{
    return copyTo([&out](const char* bytes, std::size_t count) { return out.write(bytes, qint64(count)) == qint64(count); });
}

bool SpillBuffer::copyTo(const std::function<bool(const char* bytes, std::size_t count)>& out)
{
    // Without a spill file, everything still held in memory goes out in one call.
    if (!m_file)
        return out(m_memory.constData(), std::size_t(m_memory.size()));
    // Reads the spill file in 64 KiB chunks, so 150 KiB goes out as 64, 64 and 22 KiB. A failed
    // read, or an out that returns false, stops the copy with false.
    std::vector<char> chunk(1 << 16);
    for (std::uint64_t at = 0; at < m_file->size();) {
        const std::size_t count = std::size_t(std::min<std::uint64_t>(chunk.size(), m_file->size() - at));
        if (!m_file->read(at, chunk.data(), count) || !out(chunk.data(), count))
            return false;
        at += count;
    }
    return true;
}

AtomicFile* ObjectsLane::claim(std::size_t turn)
{
    // Only the picture whose turn equals m_next may write directly; the acquire load pairs with
    // the release store in delivered.
    if (m_next.load(std::memory_order_acquire) != turn)
        return nullptr;
    // The file's length before this picture writes lets delivered cut its lines off again; a
    // negative length means the length could not be read, and the claim is refused.
    m_start = m_file.length();
    if (m_start < 0)
        return nullptr;
    m_claimed = true;
    return &m_file;
}

// Must be called for every turn, claimed or not: only then does m_next move on and let the next
// picture claim.
void ObjectsLane::delivered(std::size_t turn, bool kept)
{
    // A picture that wrote into the file but whose output is not kept is truncated back to where
    // it began.
    if (m_claimed && !kept)
        m_file.cutBackTo(m_start);
    m_claimed = false;
    m_next.store(turn + 1, std::memory_order_release);
}

// "scan.png" gives "scan.svg". The test is case-sensitive, so "scan.PNG" gives "scan.PNG.svg".
QString MarkedSvgWriter::svgPathFor(const QString& pngTarget)
{
    QString base = pngTarget;
    if (base.endsWith(QLatin1String(".png")))
        base.chop(4);
    return base + QStringLiteral(".svg");
}

QString MarkedSvgWriter::start(const QString& pngTarget, std::int64_t width, std::int64_t height)
{
    m_target = svgPathFor(pngTarget);
    m_width = width;
    m_height = height;
    // Refused before anything is opened, so an existing file is never touched when overwriting is
    // off.
    if (QString refusal = refusalOfExisting(); !refusal.isEmpty())
        return refusal;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so the SVG
    // appears only once it is complete.
    m_file = std::make_unique<QSaveFile>(m_target);
    if (!m_file->open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(shortenedName(m_target), m_file->errorString());
    // Numbers a person can read on the whole picture shown on a screen.
    m_fontSize = std::max(12.0, double(std::max(width, height)) / 80.0);
    const double stroke = std::max(1.0, m_fontSize / 8.0);
    // A reference to a file beside it: the name percent-encoded, as a URI
    // wants it ('#', '%', '?' and control characters would cut it short).
    const QString png = QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(pngTarget).fileName()));
    const QString head =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">\n"
            "<image href=\"%3\" xlink:href=\"%3\" x=\"0\" y=\"0\" width=\"%1\" height=\"%2\"/>\n"
            "<g stroke-width=\"%4\" font-family=\"sans-serif\" font-size=\"%5\" font-weight=\"bold\">\n")
            .arg(QString::number(width), QString::number(height), xmlEscaped(png), svgNumber(stroke),
                 svgNumber(m_fontSize)); // in one call: the name's '%' must not be taken for a place
    // A failed write is not checked here; complete checks the file's error state before flushing.
    m_file->write(head.toUtf8());
    return QString();
}

// Labels are indexed in square cells kCellFonts font sizes wide. Only the labels listed in the
// cells this box touches are compared, and an overlap must be strict, so boxes that merely share
// an edge do not count. Example: a font of 12 gives 48-unit cells, and a box from x 100 to 130
// lies in column 2 alone.
bool MarkedSvgWriter::coversAPlacedNumber(const Box& box) const
{
    const double cell = m_fontSize * kCellFonts;
    // The row index goes in the high 32 bits and the column in the low 32, so each cell gets one
    // key; boxes start at or after zero because add rejects anything outside the picture.
    const auto key = [](std::int64_t cx, std::int64_t cy) { return (std::uint64_t(cy) << 32) | std::uint64_t(cx); };
    for (auto cy = std::int64_t(box.top / cell); cy <= std::int64_t(box.bottom / cell); ++cy)
        for (auto cx = std::int64_t(box.left / cell); cx <= std::int64_t(box.right / cell); ++cx) {
            const auto found = m_cells.find(key(cx, cy));
            if (found == m_cells.end())
                continue;
            for (const std::uint32_t i : found->second) {
                const Box& other = m_placed[i];
                if (box.left < other.right && other.left < box.right && box.top < other.bottom
                    && other.top < box.bottom)
                    return true;
            }
        }
    return false;
}

// Registers the label in every cell its box touches, over the same range coversAPlacedNumber
// scans, so any two overlapping labels share at least one cell.
void MarkedSvgWriter::place(const Box& box)
{
    const double cell = m_fontSize * kCellFonts;
    const auto index = std::uint32_t(m_placed.size());
    m_placed.push_back(box);
    for (auto cy = std::int64_t(box.top / cell); cy <= std::int64_t(box.bottom / cell); ++cy)
        for (auto cx = std::int64_t(box.left / cell); cx <= std::int64_t(box.right / cell); ++cx)
            m_cells[(std::uint64_t(cy) << 32) | std::uint64_t(cx)].push_back(index);
}

// The label is the object's number, followed by its lesion percentage when there are lesions; the
// title carries the severity as a fraction. The first candidate position that lies inside the
// picture and covers no earlier label wins. When none qualifies, the object's box is still drawn
// and its number joins the hidden list.
void MarkedSvgWriter::add(const measure::LabelledObject& o, const measure::LeafLesions* lesions)
{
    // Does nothing before start has opened a file, or after the SVG was given up.
    if (!m_file)
        return;
    QString number = QString::number(o.number);
    QString title = number;
    if (lesions) {
        number += QStringLiteral(": %1%").arg(
            QString::fromStdString(measure::percentText(lesions->lesionPixels, o.pixels, 1)));
        title += QStringLiteral(", severity %1")
                     .arg(QString::fromStdString(measure::fractionText(lesions->lesionPixels, o.pixels)));
    }
    const double f = m_fontSize;
    // Example: "12" at font 12 is 2 × 0.62 × 12 + 3.6 = 18.48 wide and 14.4 high.
    const double w = double(number.size()) * kDigitWidth * f + 0.3 * f;
    const double h = 1.2 * f;
    const double left = double(o.left), top = double(o.top);
    const double right = double(o.left + o.width), bottom = double(o.top + o.height);
    // Where the label's box may go (its top-left corner), by preference.
    const std::pair<double, double> candidates[] = {
        {left, top - h - 1}, {left, bottom + 1}, {left + 1, top + 1}, {right + 1, top}, {left - w - 1, top},
        {right - w, top - h - 1}, {right - w, bottom + 1}};
    std::optional<Box> chosen;
    for (const auto& [x, y] : candidates) {
        const Box box{x, y, x + w, y + h};
        if (box.left < 0 || box.top < 0 || box.right > double(m_width) || box.bottom > double(m_height))
            continue;
        if (!coversAPlacedNumber(box)) {
            chosen = box;
            break;
        }
    }
    QString out = QStringLiteral("<g><title>object %1%2</title><rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" "
                                 "fill=\"none\" stroke=\"#0050ff\"/>")
                      .arg(title, chosen ? QString() : QStringLiteral(" (number hidden: it would cover another)"))
                      .arg(o.left)
                      .arg(o.top)
                      .arg(o.width)
                      .arg(o.height);
    if (chosen) {
        place(*chosen);
        // A white backing at 80% opacity keeps the number readable; the text sits 0.15 font sizes
        // in from the left and its baseline 0.95 font sizes below the top.
        out += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#ffffff\" "
                              "fill-opacity=\"0.8\"/><text x=\"%5\" y=\"%6\" fill=\"#0050ff\">%7</text>")
                   .arg(svgNumber(chosen->left), svgNumber(chosen->top), svgNumber(w), svgNumber(h),
                        svgNumber(chosen->left + 0.15 * f), svgNumber(chosen->top + 0.95 * f), number);
    } else {
        m_hidden.push_back(o.number);
    }
    out += QLatin1String("</g>\n");
    m_file->write(out.toUtf8());
}

// Used at start and again at commit. A missing target, or a dangling link, is fine. An existing
// target is refused unless overwriting is on, and even then only a regular file that is not a
// symbolic link may be replaced.
QString MarkedSvgWriter::refusalOfExisting() const
{
    const QFileInfo existing(m_target);
    if (!existing.exists() && !existing.isSymLink())
        return QString();
    if (!m_overwrite)
        return QStringLiteral("%1 already exists; not overwritten (see --overwrite)").arg(shortenedName(m_target));
    if (!existing.isFile() || existing.isSymLink())
        return QStringLiteral("%1 is not a regular file; not replaced").arg(shortenedName(m_target));
    return QString();
}

// Closes the label group and adds the hidden numbers, sorted: all of them in the description, and
// as many as fit on the visible line at the foot of the picture. It flushes but does not commit,
// because the SVG must wait for the PNG.
QString MarkedSvgWriter::complete()
{
    if (!m_file)
        return QString();
    QByteArray end = QByteArrayLiteral("</g>\n");
    if (!m_hidden.empty()) {
        std::sort(m_hidden.begin(), m_hidden.end());
        QStringList all;
        for (const std::uint64_t n : m_hidden)
            all << QString::number(n);
        // The visible line lists what fits across the picture; the
        // description lists every one.
        // "Numbers hidden: 6, 57", as many as fit, "and N more" for the rest.
        const QString lead = QStringLiteral("Numbers hidden: ");
        // Example: a width of 800 at font 12 fits 800 / 7.44, which truncates to 107 characters.
        const auto fits = qsizetype(double(m_width) / (kDigitWidth * m_fontSize));
        QString line = lead + all.join(QStringLiteral(", "));
        if (line.size() > fits) {
            QString listed;
            qsizetype count = 0;
            for (; count < all.size(); ++count) {
                const QString next = listed + (count ? QStringLiteral(", ") : QString()) + all[count];
                // The "and K more" tail is measured as if this number were the last one listed, so
                // the line never grows wider than fits.
                const QString more = QStringLiteral(" and %1 more").arg(all.size() - count - 1);
                if (lead.size() + next.size() + more.size() > fits)
                    break;
                listed = next;
            }
            // If not even the first number fits with its tail, only the count remains, as in "3
            // numbers hidden".
            line = count > 0 ? lead + listed + QStringLiteral(" and %1 more").arg(all.size() - count)
                             : QStringLiteral("%1 numbers hidden").arg(all.size());
        }
        const double h = 1.2 * m_fontSize;
        end += QStringLiteral("<desc>Numbers hidden: %1</desc>\n"
                              "<g font-family=\"sans-serif\" font-size=\"%2\"><rect x=\"0\" y=\"%3\" width=\"%4\" "
                              "height=\"%5\" fill=\"#ffffff\" fill-opacity=\"0.85\"/>"
                              "<text x=\"%6\" y=\"%7\" fill=\"#000000\">%8</text></g>\n")
                   .arg(all.join(QStringLiteral(", ")), svgNumber(m_fontSize), svgNumber(double(m_height) - h))
                   .arg(m_width)
                   .arg(svgNumber(h), svgNumber(0.2 * m_fontSize), svgNumber(double(m_height) - 0.25 * h),
                        xmlEscaped(line))
                   .toUtf8();
    }
    end += QByteArrayLiteral("</svg>\n");
    m_file->write(end);
    // Catches write errors from any earlier write as well as from the flush itself.
    if (m_file->error() != QFileDevice::NoError || !m_file->flush())
        return QStringLiteral("cannot write %1: %2").arg(shortenedName(m_target), m_file->errorString());
    return QString();
}

QString MarkedSvgWriter::commit()
{
    if (!m_file)
        return QString();
    // A file that appeared there while the picture was measured.
    if (QString refusal = refusalOfExisting(); !refusal.isEmpty())
        return refusal;
    if (!m_file->commit())
        return QStringLiteral("cannot write %1: %2").arg(shortenedName(m_target), m_file->errorString());
    // Once committed the file is dropped, so any later complete or commit returns with nothing to
    // do.
    m_file.reset();
    return QString();
}

// Keeps a ring of at least one row, with one flag byte and one four-byte pixel per column of each
// row.
DroppedObjectPainter::DroppedObjectPainter(int width, std::int64_t height, measure::RowOrder order,
                                           measure::Connectivity connectivity, std::int64_t heldRows, RowOut out)
    : m_width(width), m_height(height), m_order(order), m_connectivity(connectivity),
      m_slots(std::max<std::int64_t>(heldRows, 1)), m_out(std::move(out)),
      m_flags(std::size_t(m_slots) * std::size_t(width)), m_pixels(std::size_t(m_slots) * std::size_t(width))
{
}

// Five bytes per pixel for each held row, one flag and four of colour. Example: width 4000 and 100
// rows need 2,000,000 bytes.
std::uint64_t DroppedObjectPainter::bytesFor(int width, std::int64_t heldRows)
{
    return std::uint64_t(std::max<std::int64_t>(heldRows, 1)) * std::uint64_t(width) * 5u;
}

std::uint8_t* DroppedObjectPainter::flagsAt(std::int64_t scanIndex)
{
    // A scan index maps to a ring slot by its remainder, so it only addresses a row still between
    // m_passed and m_fed.
    return m_flags.data() + std::size_t(scanIndex % m_slots) * std::size_t(m_width);
}

std::uint32_t* DroppedObjectPainter::pixelsAt(std::int64_t scanIndex)
{
    return m_pixels.data() + std::size_t(scanIndex % m_slots) * std::size_t(m_width);
}

QString DroppedObjectPainter::release(std::int64_t scanIndex)
{
    // Scan order to picture row: in a bottom-up picture scan 0 is row height − 1.
    const std::int64_t row = m_order == measure::RowOrder::TopDown ? scanIndex : m_height - 1 - scanIndex;
    ++m_passed;
    return m_out(row, pixelsAt(scanIndex));
}

QString DroppedObjectPainter::hold(const std::uint8_t* flags, const std::uint32_t* pixels)
{
    QString failure;
    // When the ring is full, the oldest row is written out before its slot is overwritten, and
    // that write's failure is returned.
    if (m_fed - m_passed == m_slots)
        failure = release(m_passed);
    std::copy(flags, flags + m_width, flagsAt(m_fed));
    std::copy(pixels, pixels + m_width, pixelsAt(m_fed));
    ++m_fed;
    return failure;
}

// Flood-fills one object from its first pixel, through held rows only, over pixels carrying the
// given flag. Parts already released are left as they were. An object whose first row has gone, or
// whose first pixel is already painted, is skipped entirely.
void DroppedObjectPainter::paint(const measure::LabelledObject& object, std::uint8_t flag, std::uint32_t argb)
{
    // Each flag's own "painted" mark, so that a leaf and a lesion in it are
    // each painted once.
    const auto painted = std::uint8_t(flag << 4);
    const auto unpainted = [&](std::uint8_t flags) { return (flags & flag) && !(flags & painted); };
    const auto scanOf = [&](std::int64_t row) {
        return m_order == measure::RowOrder::TopDown ? row : m_height - 1 - row;
    };
    const auto held = [&](std::int64_t row) {
        const std::int64_t s = scanOf(row);
        return row >= 0 && row < m_height && s >= m_passed && s < m_fed;
    };
    if (!held(object.firstY) || !unpainted(flagsAt(scanOf(object.firstY))[object.firstX]))
        return;
    const bool corners = m_connectivity == measure::Connectivity::Eight;
    // An explicit stack instead of recursion, so a large object cannot overflow the call stack.
    std::vector<std::pair<int, std::int64_t>> todo{{int(object.firstX), object.firstY}};
    // Each pixel is marked when it is pushed, not when it is popped, so no pixel is pushed twice.
    flagsAt(scanOf(object.firstY))[object.firstX] |= painted;
    while (!todo.empty()) {
        const auto [x, row] = todo.back();
        todo.pop_back();
        pixelsAt(scanOf(row))[x] = argb;
        for (int dy = -1; dy <= 1; ++dy) {
            const std::int64_t ny = row + dy;
            if (!held(ny))
                continue;
            std::uint8_t* flags = flagsAt(scanOf(ny));
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                // With four-connectivity diagonal steps are skipped, matching how the labeller
                // joined the object's pixels.
                if ((dx == 0 && dy == 0) || (!corners && dx != 0 && dy != 0) || nx < 0 || nx >= m_width)
                    continue;
                if (unpainted(flags[nx])) {
                    flags[nx] |= painted;
                    todo.emplace_back(nx, ny);
                }
            }
        }
    }
}

// Writes every remaining row in order; only the first failure is returned, but the rest are still
// written.
QString DroppedObjectPainter::flush()
{
    QString failure;
    while (m_passed < m_fed) {
        QString f = release(m_passed);
        if (failure.isEmpty())
            failure = f;
    }
    return failure;
}

// The minimum area becomes a pixel count at this picture's scale, and it only ever raises the
// floor given in pixels. The same is done for the lesion floor. The settings are a copy, so the
// caller's are unchanged.
ObjectSettings atPictureScale(ObjectSettings settings, double mm2PerPixel)
{
    if (settings.minAreaAtPictureScale)
        settings.minPixels =
            std::max(settings.minPixels, measure::minPixelsForScaledArea(mm2PerPixel, *settings.minAreaAtPictureScale));
    if (settings.lesions && settings.minLesionAreaAtPictureScale)
        settings.lesions->minPixels = std::max(
            settings.lesions->minPixels, measure::minPixelsForScaledArea(mm2PerPixel, *settings.minLesionAreaAtPictureScale));
    return settings;
}

PictureObjects::PictureObjects(const ObjectSettings& settings, float slope, float intercept, QString file)
    : m_settings(settings), m_slope(slope), m_intercept(intercept), m_file(std::move(file))
{
}

PictureObjects::~PictureObjects() = default;

std::int64_t PictureObjects::heldRows(const ObjectSettings& settings, int width, std::int64_t height, bool marked,
                                      bool card)
{
    // An object below a floor of N pixels spans fewer than N rows; so does
    // a speck below the lesions' floor.
    const std::uint64_t floor = std::max(settings.minPixels, settings.lesions ? settings.lesions->minPixels : 0);
    // Nothing is repainted without a marked copy or a card, and nothing is dropped when the floor
    // is zero, so no rows are held then.
    if ((!marked && !card) || floor == 0)
        return 0;
    // Example: a floor of 500 on a picture 300 rows high holds all 300 rows.
    std::uint64_t rows = std::min<std::uint64_t>(floor, std::uint64_t(height));
    // For a card alone the held rows are also capped by kCardHeldBytes at five bytes per pixel,
    // with never fewer than one row.
    if (!marked)
        rows = std::min(rows, std::max<std::uint64_t>(
                                  1, kCardHeldBytes / DroppedObjectPainter::bytesFor(std::max(width, 1), 1)));
    return std::int64_t(rows);
}

void PictureObjects::start(int width, std::int64_t height, const measure::Region& area, MarkedPngWriter* marked,
                           const QString& markedTarget)
{
    // Exports and a card must already be in place, since m_coloursAside and the exports' start are
    // decided here.
    m_width = width;
    m_height = height;
    m_area = area;
    m_marked = marked;
    // The scan paints the bands only for a marked copy or a card: then the
    // colours are kept aside before it.
    m_coloursAside = marked != nullptr || m_card != nullptr;
    m_markedTarget = markedTarget;
    if (m_exports)
        m_exports->start(width, height, area);
    // The splitter gets the lesion test and floor only when lesions are measured.
    if (m_settings.split)
        m_splitter = std::make_unique<ObjectSplitter>(
            *m_settings.split, m_settings.connectivity, area,
            m_settings.lesions ? std::optional<measure::DarkTest>(m_settings.lesions->test) : std::nullopt,
            m_settings.lesions ? m_settings.lesions->minPixels : 0, m_settings.secondMoments, m_settings.classes);
    // The splitter keeps only what the outputs will ask for: cut lines for the card, part maps for
    // the exports, lesion pieces for the lesion lines.
    if (m_splitter && m_card)
        m_splitter->keepCuts();
    if (m_splitter && m_exports)
        m_splitter->keepPartMaps();
    if (m_splitter && m_settings.lesions && m_settings.lesions->rows)
        m_splitter->keepLesionPieces();
    if (marked) {
        m_svg = std::make_unique<MarkedSvgWriter>(marked->overwrites());
        // An SVG that cannot be started abandons the marked PNG as well, so the two are always
        // produced together.
        if (QString failure = m_svg->start(markedTarget, width, height); !failure.isEmpty())
            giveUpMarked(failure);
    }
}

void PictureObjects::setExports(const ExportTargets& targets, const ClassesInUse* classes)
{
    if (!targets.any())
        return;
    // The objects CSV's header, as the run writes it: the properties' names.
    QByteArray header = objectsCsvHeader(m_settings.lesions.has_value(), classes);
    // The split columns go before the header's last two bytes, its line end.
    if (m_settings.split)
        header.insert(header.size() - 2,
                      QByteArray(measure::splitCsvColumns().data(), qsizetype(measure::splitCsvColumns().size())));
    if (m_settings.pageColumn)
        header = headerWithPageColumn(header);
    // The exports receive the header exactly as the objects CSV is written, page column included.
    m_exports = std::make_unique<ObjectExports>(targets, m_settings.connectivity, header);
}

// Only the first failure is kept: after it m_marked is null and later calls return at once.
// Dropping the uncommitted QSaveFile discards its temporary file.
void PictureObjects::giveUpMarked(const QString& failure)
{
    if (!m_marked)
        return;
    m_markedFailure = failure;
    m_marked->abandon();
    m_marked = nullptr;
    m_svg.reset();
}

// Fills the band's dark flags, row by row at the picture's width. Rows and columns outside the
// area stay zero, and pixels marked in excluded are cleared. The return value is the band's dark
// pixel count net of those exclusions. With lesions, m_lesionFlags gets the lesion test's result
// on dark pixels.
std::uint64_t PictureObjects::classify(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                                       std::ptrdiff_t stride, const measure::DarkTest& test,
                                       const std::uint8_t* excluded)
{
    std::uint64_t darkPixels = 0;
    m_flags.resize(std::size_t(count) * std::size_t(m_width));
    // The bits while the flags stay as classified, for the leaves' labeller.
    m_bitWords = excluded ? 0 : (std::size_t(m_area.width) + 63) / 64;
    m_bits.resize(std::size_t(count) * m_bitWords);
    // The area's pixels as decoded, for the objects' mean colours, when the
    // dark scan paints the band before it is labelled.
    if (m_coloursAside)
        m_colours.resize(std::size_t(count) * std::size_t(m_area.width));
    // Outside the area nothing is dark: the painter's fills stay inside it.
    for (std::int64_t r = 0; r < count; ++r) {
        std::uint8_t* flags = m_flags.data() + r * m_width;
        const std::int64_t row = firstRow + r;
        if (row < m_area.top || row >= m_area.bottom()) {
            std::fill(flags, flags + m_width, std::uint8_t(0));
            continue;
        }
        std::fill(flags, flags + m_area.left, std::uint8_t(0));
        std::fill(flags + m_area.right(), flags + m_width, std::uint8_t(0));
        if (m_bitWords)
            darkPixels += measure::classifyDarkRow(pixels + r * stride + m_area.left, int(m_area.width), test,
                                                   flags + m_area.left, m_bits.data() + std::size_t(r) * m_bitWords);
        else
            darkPixels += measure::classifyDarkRow(pixels + r * stride + m_area.left, int(m_area.width), test,
                                                   flags + m_area.left);
        if (m_coloursAside)
            std::copy(pixels + r * stride + m_area.left, pixels + r * stride + m_area.right(),
                      m_colours.data() + r * m_area.width);
        if (excluded) {
            const std::uint8_t* out = excluded + r * m_width;
            for (std::int64_t x = m_area.left; x < m_area.right(); ++x) {
                // Subtracts before clearing, so the count drops by what the flag held.
                darkPixels -= out[x] ? flags[x] : 0;
                flags[x] = out[x] ? 0 : flags[x];
            }
        }
    }
    if (!m_settings.lesions)
        return darkPixels;
    // The lesion rule over the dark runs of the area's rows alone: a lesion
    // pixel is dark, and on a scan most pixels are paper.
    m_lesionFlags.assign(std::size_t(count) * std::size_t(m_width), 0);
    for (std::int64_t r = 0; r < count; ++r) {
        const std::int64_t row = firstRow + r;
        if (row < m_area.top || row >= m_area.bottom())
            continue;
        const std::uint8_t* dark = m_flags.data() + r * m_width;
        const std::uint8_t* end = dark + m_area.right();
        const std::uint8_t* at = dark + m_area.left;
        while (at < end) {
            // A run of dark pixels ends at the first zero flag, which memchr finds. Example: flags
            // 0 0 1 1 1 0 give one run from 2 to 5, and only its 3 pixels are tested.
            const std::uint8_t* start = firstDark(at, end);
            if (start == end)
                break;
            const auto left = static_cast<std::size_t>(end - start);
            at = static_cast<const std::uint8_t*>(std::memchr(start, 0, left));
            if (!at)
                at = end;
            measure::classifyDarkRow(pixels + r * stride + (start - dark), int(at - start), m_settings.lesions->test,
                                     m_lesionFlags.data() + r * m_width + (start - dark));
        }
    }
    return darkPixels;
}

// Moves an object from area coordinates to picture coordinates. The sums grow by the offset times
// the pixel count, so sum / pixels moves by the offset. Example: 10 pixels with left 50 add 500 to
// sumX.
measure::LabelledObject PictureObjects::inPicture(measure::LabelledObject o) const
{
    o.left += m_area.left;
    o.top += m_area.top;
    o.firstX += m_area.left;
    o.firstY += m_area.top;
    measure::moveSecondMoments(o, m_area.left, m_area.top);
    o.sumX += std::uint64_t(m_area.left) * o.pixels;
    o.sumY += std::uint64_t(m_area.top) * o.pixels;
    return o;
}

// Objects go to the splitter or straight on. Once the splitter holds one object, every later
// object is held too, so they come out in number order.
void PictureObjects::report(const measure::LabelledObject& labelled, const measure::LeafLesions* lesions)
{
    // With classes the labeller reports ClassedObjects, and so does this to its hook.
    measure::ClassedObject object;
    // Only the LabelledObject part is copied from the labelled object; classPixels come over only
    // when classes are on, when the labeller's objects carry them.
    static_cast<measure::LabelledObject&>(object) = inPicture(labelled);
    if (m_settings.classes > 0)
        object.classPixels = static_cast<const measure::ClassedObject&>(labelled).classPixels;
    if (m_splitter) {
        // Its number before splitting, and it waits from the first object to split on.
        object.parent = object.number;
        if (m_splitter->isHolding() || m_splitter->isCandidate(object)) {
            m_splitter->hold(object, lesions);
            return;
        }
    }
    pass(object, lesions);
}

// A hook takes the place of the CSV line, but the SVG, the card and the exports still receive
// every object.
void PictureObjects::pass(const measure::ClassedObject& object, const measure::LeafLesions* lesions)
{
    if (m_hook)
        m_hook(object, lesions);
    else if (m_settings.lines && !m_linesFailed) {
        measure::ObjectCsvRow row = csvRow(object);
        if (lesions) {
            row.withLesions = true;
            row.lesionPixels = lesions->lesionPixels;
            row.lesions = lesions->lesions;
        }
        addClassColumns(row, object, m_settings);
        // The file field, and with it the page, is quoted once per picture and then reused for
        // every line.
        if (m_fileField.empty()) {
            m_fileField = measure::csvField(m_file.toStdString());
            if (m_settings.pageColumn)
                m_fileField += "," + std::to_string(m_page);
        }
        m_line.clear();
        // As appendObjectsCsvLine(m_line, m_fileField, row, m_slope) makes it.
        measure::appendObjectsCsvLine(m_line, m_fileField, row, areaText(row.pixels), double(m_slope),
                                      row.withLesions ? std::string_view(areaText(row.lesionPixels, true))
                                                      : std::string_view());
        // After the first failed append nothing more is appended, and keepingFailure reports the
        // failure.
        if (!m_lines->append(m_line))
            m_linesFailed = true;
    }
    if (m_svg)
        m_svg->add(object, lesions);
    if (m_card)
        m_card->addObject(object, lesions);
    if (m_exports)
        m_exports->object(object, object.runsId);
}

// Per-object areas use the slope alone, with an intercept of 0. Below kAreaTexts the text is
// cached per pixel count. Above it, the leaf and the lesion use separate buffers, so both
// references stay valid through a single line's call.
const std::string& PictureObjects::areaText(std::uint64_t pixels, bool second)
{
    // Most objects of a grainy picture are a few pixels: their area texts
    // (a float's shortest digits, then two decimals) are made once each.
    if (pixels < kAreaTexts) {
        if (m_areaTexts.empty())
            m_areaTexts.resize(kAreaTexts);
        std::string& text = m_areaTexts[std::size_t(pixels)];
        if (text.empty())
            text = measure::formatArea(measure::calibratedArea(m_slope, 0.0f, pixels), '.');
        return text;
    }
    std::string& text = second ? m_secondAreaText : m_areaText;
    text = measure::formatArea(measure::calibratedArea(m_slope, 0.0f, pixels), '.');
    return text;
}

void PictureObjects::reportLesion(const measure::LabelledLesion& labelled)
{
    // Copied as raw bytes while the splitter runs, and read back in the same order in
    // releaseLesions.
    const measure::LabelledLesion lesion{inPicture(labelled.lesion), labelled.leaf};
    if (m_splitter) {
        // Its leaf's number is known once the objects are split: it waits.
        if (!m_linesFailed && !m_heldLesions.append(&lesion, sizeof lesion))
            m_linesFailed = true;
        return;
    }
    writeLesion(lesion);
}

// Runs only after the splitter has released, so every leaf's final number or split is known by
// then.
void PictureObjects::releaseLesions()
{
    // In lesion number order, as they came: each with its leaf's number
    // after splitting; a lesion of a split leaf as its pieces in the parts.
    std::unordered_map<std::ptrdiff_t, std::uint64_t> seen; // lesions so far of each split leaf
    measure::LabelledLesion lesion;
    for (std::uint64_t at = 0; !m_linesFailed && at < m_heldLesions.size(); at += sizeof lesion) {
        if (!m_heldLesions.read(at, &lesion, sizeof lesion)) {
            m_linesFailed = true;
            break;
        }
        // A negative split means the leaf was not split and keeps to.number; otherwise seen counts
        // that leaf's lesions so far, 0 for its first.
        const ObjectSplitter::Destination to = m_splitter->destination(lesion.leaf);
        if (to.split < 0) {
            lesion.leaf = to.number;
            writeLesion(lesion);
            continue;
        }
        for (const measure::LabelledLesion& piece :
             m_splitter->lesionPieces(std::size_t(to.split), seen[to.split]++, lesion.lesion))
            writeLesion(piece);
    }
    // The held bytes are no longer needed once every lesion has been written.
    m_heldLesions.close();
}

void PictureObjects::writeLesion(const measure::LabelledLesion& labelled)
{
    const measure::LabelledObject& lesion = labelled.lesion;
    // A hook replaces the lesion line entirely.
    if (m_lesionHook) {
        m_lesionHook(labelled);
        return;
    }
    const measure::LesionCsvRow row{labelled.leaf, lesion.number,     lesion.pixels,      lesion.left,
                                    lesion.top,    lesion.width,      lesion.height,      lesion.centroidX(),
                                    lesion.centroidY(), lesion.touchesEdge};
    const std::string area = measure::formatArea(measure::calibratedArea(m_slope, 0.0f, lesion.pixels), '.');
    // A page of 0 leaves the line without a page column, so only pictures with pageColumn set get
    // one.
    if (!m_linesFailed
        && !m_lesionLines->append(QByteArray::fromStdString(
            withPageColumn(measure::lesionsCsvLine(m_file.toStdString(), row, area), m_file.toStdString(),
                           m_settings.pageColumn ? m_page : 0))))
        m_linesFailed = true;
}

// Null until the first labelBand builds a labeller; with lesions, it is the leaves' labeller
// inside the lesion labeller.
const measure::ObjectLabeller* PictureObjects::leafLabeller() const
{
    if (m_lesionLabeller)
        return &m_lesionLabeller->leaves();
    return m_labeller.get();
}

// Can be called twice: when the area's last row is fed, and again in finish, which then has
// nothing left to do.
void PictureObjects::finishLabelling()
{
    if (!m_labellingFinished) {
        if (m_labeller)
            m_labeller->finish();
        if (m_lesionLabeller)
            m_lesionLabeller->finish();
    }
    m_labellingFinished = true;
}

// Colours lesion pixels in place for the marked copy and the card. It reads the flags classify
// left for this same band, so it must follow that band's classify.
void PictureObjects::paintLesions(std::int64_t firstRow, std::int64_t count, std::uint32_t* pixels,
                                  std::ptrdiff_t stride) const
{
    if (!m_settings.lesions || (!m_marked && !m_card))
        return;
    for (std::int64_t r = 0; r < count; ++r) {
        const std::int64_t row = firstRow + r;
        if (row < m_area.top || row >= m_area.bottom())
            continue;
        const std::uint8_t* dark = m_flags.data() + r * m_width;
        const std::uint8_t* lesion = m_lesionFlags.data() + r * m_width;
        std::uint32_t* out = pixels + r * stride;
        for (std::int64_t x = m_area.left; x < m_area.right(); ++x)
            if (dark[x] && lesion[x])
                out[x] = kLesionArgb;
    }
}

// The first band builds the labellers and, when rows are held, the painter. Bands must then follow
// each other with no gap: top-down bands start where the last one ended, and bottom-up bands end
// where the last one began. Example: 1000 rows bottom-up in bands of 100 come as 900–999, then
// 800–899.
QString PictureObjects::labelBand(std::int64_t firstRow, std::int64_t count, const std::uint32_t* pixels,
                                  std::ptrdiff_t stride)
{
    if (!leafLabeller()) {
        // A picture stored bottom-up gives its last band first.
        const bool bottomUp = firstRow > 0;
        m_bottomUp = bottomUp;
        measure::LabellingOptions options;
        options.connectivity = m_settings.connectivity;
        options.minPixels = m_settings.minPixels;
        options.order = bottomUp ? measure::RowOrder::BottomUp : measure::RowOrder::TopDown;
        options.measureShape = true;
        options.secondMoments = m_settings.secondMoments;
        options.classes = m_settings.classes;
        if (m_exports)
            options.runs = m_exports->log();
        if (m_settings.lesions) {
            measure::LesionOptions lesionOptions;
            lesionOptions.connectivity = options.connectivity;
            lesionOptions.order = options.order;
            lesionOptions.minLeafPixels = options.minPixels;
            lesionOptions.minLesionPixels = m_settings.lesions->minPixels;
            lesionOptions.measureShape = true;
            lesionOptions.secondMoments = m_settings.secondMoments;
            lesionOptions.classes = m_settings.classes;
            lesionOptions.leafRuns = options.runs;
            measure::LesionSink lesionSink;
            if (m_settings.lesions->rows) {
                m_lesionLines = std::make_shared<SpillBuffer>();
                lesionSink = [this](const measure::LabelledLesion& lesion) { reportLesion(lesion); };
            }
            m_lesionLabeller = std::make_unique<measure::LesionLabeller>(
                int(m_area.width), m_area.height, lesionOptions,
                [this](const measure::LabelledObject& o, const measure::LeafLesions& lesions) { report(o, &lesions); },
                measure::LeafSink(), std::move(lesionSink));
        } else {
            m_labeller = std::make_unique<measure::ObjectLabeller>(
                int(m_area.width), m_area.height, options, [this](const measure::LabelledObject& o) { report(o); });
        }
        m_nextBottom = m_height;
        const std::int64_t held = heldRows(m_settings, m_width, m_height, m_marked != nullptr, m_card != nullptr);
        if (held > 0) {
            // Whole rows of the picture, held in step with the area's rows.
            m_painter = std::make_unique<DroppedObjectPainter>(
                m_width, m_height, options.order, m_settings.connectivity, held,
                [this](std::int64_t row, const std::uint32_t* rowPixels) {
                    if (m_card)
                        m_card->addRows(row, 1, rowPixels, m_width);
                    return m_marked ? m_marked->writeRows(row, 1, rowPixels, m_width) : QString();
                });
            // The ended sink also sees kept objects; only those below the floor are painted, in
            // the dropped colour.
            measure::ObjectSink paintDropped = [this](const measure::LabelledObject& o) {
                if ((m_marked || m_card) && o.pixels < m_settings.minPixels)
                    m_painter->paint(inPicture(o), DroppedObjectPainter::kDarkFlag, kDroppedArgb);
            };
            if (m_lesionLabeller) {
                m_lesionLabeller->setLeafEndedSink(std::move(paintDropped));
                // A speck is no lesion: back to the marking green. It ends
                // no later than its leaf, so a leaf the floor drops is
                // painted over it.
                m_lesionLabeller->setLesionEndedSink([this](const measure::LabelledObject& o) {
                    if ((m_marked || m_card) && o.pixels < m_settings.lesions->minPixels)
                        m_painter->paint(inPicture(o), DroppedObjectPainter::kLesionFlag,
                                         measure::argbFromPacked(measure::kMarkGreen));
                });
            } else {
                m_labeller->setEndedSink(std::move(paintDropped));
            }
        }
    }
    const bool topDown = !m_bottomUp;
    if (topDown ? firstRow != m_nextTop : firstRow + count != m_nextBottom)
        return QStringLiteral("the picture's rows came out of order");
    if (topDown)
        m_nextTop += count;
    else
        m_nextBottom = firstRow;

    for (std::int64_t i = 0; i < count; ++i) {
        // Rows are fed in scan order, so a bottom-up band is walked from its last row to its
        // first.
        const std::int64_t r = topDown ? i : count - 1 - i;
        const std::uint8_t* flags = m_flags.data() + r * m_width;
        if (m_painter && (m_marked || m_card)) {
            const std::uint8_t* held = flags;
            if (m_lesionLabeller) {
                // The leaf and lesion flags of the row, one byte a pixel.
                m_heldFlags.resize(std::size_t(m_width));
                const std::uint8_t* lesion = m_lesionFlags.data() + r * m_width;
                // Combines the dark flag and the lesion flag into one byte per pixel, so the
                // painter can fill leaves and lesions separately.
                for (int x = 0; x < m_width; ++x)
                    m_heldFlags[std::size_t(x)] =
                        std::uint8_t((flags[x] ? DroppedObjectPainter::kDarkFlag : 0) | (flags[x] && lesion[x] ? DroppedObjectPainter::kLesionFlag : 0));
                held = m_heldFlags.data();
            }
            if (QString failure = m_painter->hold(held, pixels + r * stride); !failure.isEmpty())
                giveUpMarked(failure);
        }
        const std::int64_t row = firstRow + r;
        if (row >= m_area.top && row < m_area.bottom()) {
            // Once the band is painted the colours set aside in classify are used, so mean colours
            // come from the decoded pixels rather than the paint.
            const std::uint32_t* colours =
                m_coloursAside ? m_colours.data() + r * m_area.width : pixels + r * stride + m_area.left;
            if (m_lesionLabeller)
                m_lesionLabeller->addRow(flags + m_area.left, m_lesionFlags.data() + r * m_width + m_area.left,
                                         colours, m_bitWords ? m_bits.data() + std::size_t(r) * m_bitWords : nullptr);
            else if (m_bitWords)
                m_labeller->addRow(flags + m_area.left, colours, m_bits.data() + std::size_t(r) * m_bitWords);
            else
                m_labeller->addRow(flags + m_area.left, colours);
            // The area's objects end with its last row: those the floor
            // drops are painted while their rows are still held.
            if (leafLabeller()->rowsFed() == m_area.height)
                finishLabelling();
        }
    }
    // Without a painter the whole band goes to the card and the PNG at once, since no row has to
    // wait.
    if (m_card && !m_painter)
        m_card->addRows(firstRow, count, pixels, stride);
    if (m_marked && !m_painter) {
        if (QString failure = m_marked->writeRows(firstRow, count, pixels, stride); !failure.isEmpty())
            giveUpMarked(failure);
    }
    // A temporary file that cannot be written stops the picture now, before
    // what would have waited in it fills the memory.
    return keepingFailure();
}

// Reports one failure, checked in order: kept lines, where the reason comes from the objects'
// lines, then the lesions' lines, then the held lesions; then the labeller, the splitter and the
// lesion labeller.
QString PictureObjects::keepingFailure() const
{
    if (m_linesFailed) {
        std::string why;
        for (const auto* lines : {m_lines.get(), m_lesionLines.get()})
            if (lines && why.empty())
                why = lines->failure();
        if (why.empty())
            why = m_heldLesions.failure();
        return QStringLiteral("cannot keep the objects' lines: %1")
            .arg(why.empty() ? QStringLiteral("the temporary folder cannot be written") : QString::fromStdString(why));
    }
    if (m_labeller && !m_labeller->failure().empty())
        return QString::fromStdString(m_labeller->failure());
    if (m_splitter && !m_splitter->failure().empty())
        return QStringLiteral("cannot keep the split objects' parts: %1").arg(QString::fromStdString(m_splitter->failure()));
    if (m_lesionLabeller) {
        if (std::string failure = m_lesionLabeller->failure(); !failure.empty())
            return QString::fromStdString(failure);
    }
    return QString();
}

QString PictureObjects::finish()
{
    // Objects still open are reported first, so the splitter has them all before it releases.
    finishLabelling();
    if (m_splitter) {
        std::string fileFields = measure::csvField(m_file.toStdString());
        if (m_settings.pageColumn)
            fileFields += "," + std::to_string(m_page);
        // The splitter's released objects go through pass like any other; its split drawings go to
        // the card, and its part maps to the exports.
        m_splitter->release(
            [this](const measure::LabelledObject& o, const measure::LeafLesions* lesions) {
                pass(static_cast<const measure::ClassedObject&>(o), lesions);
            },
            fileFields, m_splitLog,
            [this](const report::SplitDrawing& split) {
                if (m_card)
                    m_card->addSplit(split);
            },
            [this](std::uint64_t runsId, const measure::Region& box, const std::vector<std::uint64_t>& numbers,
                   std::size_t split) {
                if (m_exports)
                    m_exports->split(runsId, box, numbers,
                                     [this, split](std::int64_t row, std::int64_t left, std::int64_t count,
                                                   std::uint32_t* parts) {
                                         return m_splitter->partsAt(split, row, left, count, parts);
                                     });
            });
        // Lesions wait until after the objects, because their leaves' numbers are only known now.
        if (m_settings.lesions && m_settings.lesions->rows)
            releaseLesions();
    }
    // The painter is flushed after labelling, so dropped objects in the last held rows are painted
    // before those rows are written.
    if (m_painter && (m_marked || m_card)) {
        if (QString failure = m_painter->flush(); !failure.isEmpty())
            giveUpMarked(failure);
    }
    // A failure to keep lines fails the picture. Failures of the marked copy do not: they end up
    // in m_markedFailure, and the method returns empty.
    if (QString failure = keepingFailure(); !failure.isEmpty())
        return failure;
    if (!m_marked)
        return QString();
    // The SVG waits, complete, until the PNG it shows is in place; the PNG
    // goes again if the SVG cannot follow it.
    if (QString failure = m_svg->complete(); !failure.isEmpty()) {
        giveUpMarked(failure);
        return QString();
    }
    if (QString failure = m_marked->finish(); !failure.isEmpty()) {
        giveUpMarked(failure);
        return QString();
    }
    // If the SVG cannot be committed the PNG just written is removed, so neither is left without
    // the other.
    if (QString failure = m_svg->commit(); !failure.isEmpty()) {
        QFile::remove(m_markedTarget);
        m_markedFailure = failure;
        m_svg.reset();
    }
    m_marked = nullptr;
    return QString();
}

QString PictureObjects::finishExports(SpillBuffer* lines)
{
    if (!m_exports)
        return QString();
    // Without lines, the exports get an empty buffer; they are reset afterwards, so a second call
    // returns empty.
    SpillBuffer none;
    const QString failure = m_exports->finish(lines ? *lines : none);
    m_exports.reset();
    return failure;
}

ObjectSummary PictureObjects::summary() const
{
    ObjectSummary s;
    if (const measure::ObjectLabeller* leaves = leafLabeller()) {
        // Each split adds objects beyond those the labeller kept, while the pixel total stays the
        // labeller's.
        s.objects = leaves->keptObjects() + (m_splitter ? m_splitter->extraObjects() : 0);
        s.pixels = leaves->keptPixels();
    }
    // The picture's total area uses the intercept as well, unlike the per-object and lesion areas,
    // which use the slope alone.
    s.area = measure::calibratedArea(m_slope, m_intercept, s.pixels);
    if (m_settings.lesions) {
        s.hasLesions = true;
        if (m_lesionLabeller) {
            s.lesions = m_lesionLabeller->keptLesions();
            s.lesionPixels = m_lesionLabeller->keptLesionPixels();
        }
        s.lesionArea = measure::calibratedArea(m_slope, 0.0f, s.lesionPixels);
    }
    return s;
}

} // namespace picture_measurement
