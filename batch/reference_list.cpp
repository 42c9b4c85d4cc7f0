/*
 * Reads a CSV reference list of file names and known areas into a compact ReferenceList.
 * readReferenceList checks the path, caps the size and passes the bytes to referencesFromBytes.
 * That function checks UTF-8, drops a byte-order mark, requires the header file,area_mm2 and then
 * takes records from CsvSplitter one by one. Each problem names the list and the line on which the
 * faulty record starts. ReferenceListBuilder fills ReferenceList's private members: the names are
 * joined into one byte array addressed by offset and length, and at() rebuilds an entry from them.
 */
#include "reference_list.h"

#include "result_writer.h"

#include "measure/calibration_fit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace batch {

using picture_measurement::printablePath;
using picture_measurement::shortenedName;

namespace {

ReferenceListProblem problemAt(const QString& listPath, int line, const QString& reason)
{
    return {QStringLiteral("%1: line %2: %3").arg(printablePath(shortenedName(listPath))).arg(line).arg(reason)};
}

// Splits RFC 4180 bytes into records, one at a time: commas, quotes and line
// ends are ASCII, so UTF-8 text splits byte by byte, and no record is kept
// beyond its turn.
class CsvSplitter {
public:
    explicit CsvSplitter(const QByteArray& bytes) : m_bytes(bytes) {}

    // The next record that is not blank, its fields in `fields` (reused) and
    // the line it starts on in `line`; false at the end or on a fault (then
    // `badLine` is set and `badReason` says what).
    bool next(std::vector<QByteArray>& fields, int& line)
    {
        for (;;) {
            // Reaching the end between records is a clean end; badLine stays 0, which is how the
            // callers tell it from a fault.
            if (m_at >= m_bytes.size())
                return false;
            fields.clear();
            line = m_line;
            if (!readRecord(fields))
                return false;
            // A record of one empty field is a blank line and is skipped, so a line holding only
            // "" is skipped as well.
            if (!(fields.size() == 1 && fields.front().isEmpty()))
                return true;
        }
    }

    int badLine = 0;
    QString badReason;

private:
    bool readRecord(std::vector<QByteArray>& fields)
    {
        const qsizetype size = m_bytes.size();
        QByteArray field;
        for (;;) {
            // A quote opens a field only at its very start; a quote inside an unquoted field is
            // kept as an ordinary byte.
            if (m_at < size && m_bytes[m_at] == '"') {
                const int quoteLine = m_line;
                ++m_at;
                bool closed = false;
                while (m_at < size) {
                    const char q = m_bytes[m_at];
                    if (q == '"') {
                        // A doubled quote inside a quoted field is one literal quote: "a""b" gives
                        // a"b.
                        if (m_at + 1 < size && m_bytes[m_at + 1] == '"') {
                            field += '"';
                            m_at += 2;
                            continue;
                        }
                        ++m_at;
                        closed = true;
                        break;
                    }
                    // A line end inside quotes belongs to the field, but it still advances m_line
                    // so later line numbers stay right. quoteLine keeps the line where the field
                    // opened for the unclosed-quote report.
                    if (q == '\n')
                        ++m_line;
                    field += q;
                    ++m_at;
                }
                if (!closed) {
                    badLine = quoteLine;
                    badReason = QStringLiteral("a quoted field is never closed");
                    return false;
                }
                // After a closing quote, only a comma, a line end or the end of the data may
                // follow; "a"b is refused.
                if (m_at < size && m_bytes[m_at] != ',' && m_bytes[m_at] != '\r' && m_bytes[m_at] != '\n') {
                    badLine = m_line;
                    badReason = QStringLiteral("text follows a closing quote");
                    return false;
                }
            } else {
                while (m_at < size && m_bytes[m_at] != ',' && m_bytes[m_at] != '\r' && m_bytes[m_at] != '\n')
                    field += m_bytes[m_at++];
            }
            // Empty fields are kept, so "a," gives two fields, the second empty.
            fields.push_back(field);
            field.clear();
            // Data without a final line end still closes its last record normally.
            if (m_at >= size)
                return true;
            const char c = m_bytes[m_at];
            if (c == ',') {
                ++m_at;
                continue;
            }
            // CRLF counts as one line end; a lone CR or a lone LF counts as one each.
            m_at += (c == '\r' && m_at + 1 < size && m_bytes[m_at + 1] == '\n') ? 2 : 1;
            ++m_line;
            return true;
        }
    }

    // Only a reference is held, so the bytes must outlive the splitter.
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
    int m_line = 1;
};

} // namespace

class ReferenceListBuilder {
public:
    static void add(ReferenceList& list, const QByteArray& name, double area, int line)
    {
        // Adding "a.bmp" and then "b.jpg" gives rows (0,5) and (5,5) over the names "a.bmpb.jpg";
        // at() depends on this layout.
        list.m_rows.push_back({std::uint32_t(list.m_names.size()), std::uint32_t(name.size()), area, line});
        list.m_names += name;
    }
    static void setFolder(ReferenceList& list, const QString& folder) { list.m_folder = folder; }
    static void fit(ReferenceList& list)
    {
        // Releases spare capacity once the last row is in.
        list.m_rows.shrink_to_fit();
        list.m_names.squeeze();
    }
};

ReferenceEntry ReferenceList::at(std::size_t index) const
{
    const Row& row = m_rows[index];
    ReferenceEntry entry;
    entry.file = QString::fromUtf8(m_names.constData() + row.nameStart, row.nameLength);
    entry.area = row.area;
    entry.line = row.line;
    // Qt reads a name starting with ':' as one of its embedded resources,
    // which QDir::filePath keeps as it stands; in the list it is a file.
    const bool absolute = QDir::isAbsolutePath(entry.file) && !entry.file.startsWith(u':');
    // A relative name is joined to the list's folder, so it does not depend on the working
    // directory. cleanPath folds "." and "..": folder /data with "sub/../x.bmp" gives /data/x.bmp.
    entry.path = QDir::cleanPath(absolute ? entry.file : m_folder + u'/' + entry.file);
    return entry;
}

std::variant<ReferenceList, ReferenceListProblem> readReferenceList(const QString& listPath)
{
    QFile file(listPath);
    const QFileInfo info(listPath);
    // Only an existing non-file is refused here; a missing file falls through to open, whose error
    // string explains it.
    if (info.exists() && !info.isFile())
        return ReferenceListProblem{QStringLiteral("%1: not a regular file").arg(printablePath(shortenedName(listPath)))};
    if (!file.open(QIODevice::ReadOnly)) {
        return ReferenceListProblem{
            QStringLiteral("%1: cannot open the reference list: %2").arg(printablePath(shortenedName(listPath)), file.errorString())};
    }
    // Reading one byte past the limit tells a file over the limit from one exactly at it, without
    // reading more.
    const QByteArray bytes = file.read(kReferenceListSizeLimit + 1);
    if (bytes.size() > kReferenceListSizeLimit) {
        return ReferenceListProblem{QStringLiteral("%1: the reference list is larger than %2 MiB")
                                        .arg(printablePath(shortenedName(listPath)))
                                        .arg(kReferenceListSizeLimit / (1024 * 1024))};
    }
    // A read that stopped on an error must not pass as the whole list.
    if (file.error() != QFileDevice::NoError) {
        return ReferenceListProblem{
            QStringLiteral("%1: cannot read the reference list: %2").arg(printablePath(shortenedName(listPath)), file.errorString())};
    }
    return referencesFromBytes(bytes, listPath);
}

std::variant<ReferenceList, ReferenceListProblem> referencesFromBytes(const QByteArray& bytes, const QString& listPath)
{
    // Checking the whole text first means that each later fromUtf8 conversion gets valid input.
    if (!QByteArrayView(bytes).isValidUtf8())
        return ReferenceListProblem{
            QStringLiteral("%1: the reference list is not UTF-8 text").arg(printablePath(shortenedName(listPath)))};
    // The byte-order mark, which the UTF-8 decoder used to drop.
    const QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;

    CsvSplitter splitter(text);
    std::vector<QByteArray> fields;
    int line = 0;
    // The first non-blank record is the header. A false result with badLine 0 means the text holds
    // only blank lines or nothing.
    if (!splitter.next(fields, line)) {
        if (splitter.badLine > 0)
            return problemAt(listPath, splitter.badLine, splitter.badReason);
        return ReferenceListProblem{
            QStringLiteral("%1: the reference list is empty; it needs the header line file,area_mm2")
                .arg(printablePath(shortenedName(listPath)))};
    }
    QStringList header;
    for (const QByteArray& name : fields)
        header << QString::fromUtf8(name).trimmed();
    // Names are trimmed before comparing, so " file , area_mm2" passes; the count and the order
    // must match exactly, and the message shows the fields untrimmed.
    if (header != QStringList{QStringLiteral("file"), QStringLiteral("area_mm2")}) {
        QStringList raw;
        for (const QByteArray& name : fields)
            raw << QString::fromUtf8(name);
        return problemAt(listPath, line,
                         QStringLiteral("the header must be file,area_mm2, not '%1'")
                             .arg(printablePath(shortenedName(raw.join(u',')))));
    }

    ReferenceList list;
    ReferenceListBuilder::setFolder(list, QFileInfo(listPath).absoluteDir().absolutePath());
    while (splitter.next(fields, line)) {
        // A name that contains a comma must be quoted to stay within two fields.
        if (fields.size() != 2) {
            return problemAt(listPath, line,
                             QStringLiteral("%1 fields instead of 2 (file,area_mm2)").arg(fields.size()));
        }
        const QByteArray& name = fields[0];
        if (name.isEmpty())
            return problemAt(listPath, line, QStringLiteral("no file named"));
        if (name.contains('\0'))
            return problemAt(listPath, line, QStringLiteral("the file name holds a NUL byte, which no file name can"));
        // '.' is passed as the decimal mark, which matches the message below.
        const auto area = measure::readKnownArea(std::string_view(fields[1].constData(), fields[1].size()), '.');
        if (!area) {
            return problemAt(listPath, line,
                             QStringLiteral("the area '%1' is not a number written with '.'")
                                 .arg(printablePath(shortenedName(QString::fromUtf8(fields[1])))));
        }
        ReferenceListBuilder::add(list, name, *area, line);
    }
    // next returns false both at the end and on a fault, and badLine tells the two apart.
    if (splitter.badLine > 0)
        return problemAt(listPath, splitter.badLine, splitter.badReason);
    ReferenceListBuilder::fit(list);
    return list;
}

} // namespace batch
