#include "reference_list.h"

#include "result_writer.h"

#include "measure/calibration_fit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace batch {

namespace {

struct CsvRecord {
    QStringList fields;
    int line = 0; // of its first character, from 1
};

// Splits RFC 4180 text into records. Returns the line of a quote that is
// never closed, or of a character after a closing quote, in `badLine`.
std::vector<CsvRecord> splitCsv(const QString& text, int& badLine, QString& badReason)
{
    std::vector<CsvRecord> records;
    CsvRecord record{{}, 1};
    QString field;
    int line = 1;
    qsizetype i = 0;
    const qsizetype size = text.size();
    bool fieldStarted = false;
    auto endRecord = [&] {
        record.fields << field;
        field.clear();
        fieldStarted = false;
        const bool blank = record.fields.size() == 1 && record.fields.front().isEmpty();
        if (!blank)
            records.push_back(record);
        record = CsvRecord{{}, line};
    };
    while (i < size) {
        const QChar c = text.at(i);
        if (c == u'"' && !fieldStarted && field.isEmpty()) {
            const int quoteLine = line;
            ++i;
            bool closed = false;
            while (i < size) {
                const QChar q = text.at(i);
                if (q == u'"') {
                    if (i + 1 < size && text.at(i + 1) == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (q == u'\n')
                    ++line;
                field += q;
                ++i;
            }
            if (!closed) {
                badLine = quoteLine;
                badReason = QStringLiteral("a quoted field is never closed");
                return {};
            }
            fieldStarted = true;
            if (i < size && text.at(i) != u',' && text.at(i) != u'\r' && text.at(i) != u'\n') {
                badLine = line;
                badReason = QStringLiteral("text follows a closing quote");
                return {};
            }
            continue;
        }
        if (c == u',') {
            record.fields << field;
            field.clear();
            fieldStarted = false;
            ++i;
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            i += (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') ? 2 : 1;
            ++line;
            endRecord();
            continue;
        }
        field += c;
        fieldStarted = true;
        ++i;
    }
    if (!field.isEmpty() || fieldStarted || !record.fields.isEmpty())
        endRecord();
    return records;
}

ReferenceListProblem problemAt(const QString& listPath, int line, const QString& reason)
{
    return {QStringLiteral("%1: line %2: %3").arg(printablePath(listPath)).arg(line).arg(reason)};
}

} // namespace

std::variant<std::vector<ReferenceEntry>, ReferenceListProblem> readReferenceList(const QString& listPath)
{
    QFile file(listPath);
    const QFileInfo info(listPath);
    if (info.exists() && !info.isFile())
        return ReferenceListProblem{QStringLiteral("%1: not a regular file").arg(printablePath(listPath))};
    if (!file.open(QIODevice::ReadOnly)) {
        return ReferenceListProblem{
            QStringLiteral("%1: cannot open the reference list: %2").arg(printablePath(listPath), file.errorString())};
    }
    const QByteArray bytes = file.read(kReferenceListSizeLimit + 1);
    if (bytes.size() > kReferenceListSizeLimit) {
        return ReferenceListProblem{QStringLiteral("%1: the reference list is larger than %2 MiB")
                                        .arg(printablePath(listPath))
                                        .arg(kReferenceListSizeLimit / (1024 * 1024))};
    }
    if (file.error() != QFileDevice::NoError) {
        return ReferenceListProblem{
            QStringLiteral("%1: cannot read the reference list: %2").arg(printablePath(listPath), file.errorString())};
    }
    return referencesFromBytes(bytes, listPath);
}

std::variant<std::vector<ReferenceEntry>, ReferenceListProblem> referencesFromBytes(const QByteArray& bytes,
                                                                                      const QString& listPath)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return ReferenceListProblem{
            QStringLiteral("%1: the reference list is not UTF-8 text").arg(printablePath(listPath))};

    int badLine = 0;
    QString badReason;
    std::vector<CsvRecord> records = splitCsv(text, badLine, badReason);
    if (badLine > 0)
        return problemAt(listPath, badLine, badReason);
    if (records.empty())
        return ReferenceListProblem{
            QStringLiteral("%1: the reference list is empty; it needs the header line file,area_mm2")
                .arg(printablePath(listPath))};
    QStringList header = records.front().fields;
    for (QString& name : header)
        name = name.trimmed();
    if (header != QStringList{QStringLiteral("file"), QStringLiteral("area_mm2")}) {
        return problemAt(listPath, records.front().line,
                         QStringLiteral("the header must be file,area_mm2, not '%1'")
                             .arg(printablePath(records.front().fields.join(u','))));
    }

    const QDir folder = QFileInfo(listPath).absoluteDir();
    std::vector<ReferenceEntry> entries;
    for (std::size_t k = 1; k < records.size(); ++k) {
        const CsvRecord& record = records[k];
        if (record.fields.size() != 2) {
            return problemAt(listPath, record.line,
                             QStringLiteral("%1 fields instead of 2 (file,area_mm2)").arg(record.fields.size()));
        }
        ReferenceEntry entry;
        entry.file = record.fields.at(0);
        entry.areaText = record.fields.at(1);
        entry.line = record.line;
        if (entry.file.isEmpty())
            return problemAt(listPath, record.line, QStringLiteral("no file named"));
        const auto area = measure::readKnownArea(entry.areaText.toStdString(), '.');
        if (!area) {
            return problemAt(listPath, record.line,
                             QStringLiteral("the area '%1' is not a number written with '.'")
                                 .arg(printablePath(entry.areaText)));
        }
        entry.area = *area;
        // Qt reads a name starting with ':' as one of its embedded resources,
        // which QDir::filePath keeps as it stands; in the list it is a file.
        const bool absolute = QDir::isAbsolutePath(entry.file) && !entry.file.startsWith(u':');
        entry.path = QDir::cleanPath(absolute ? entry.file : folder.absolutePath() + u'/' + entry.file);
        entries.push_back(entry);
    }
    return entries;
}

} // namespace batch
