#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A strict RFC 4180 reader for the tests: CRLF record ends, quoted fields
// with doubled quotes. Returns nothing for text that breaks the rules, so a
// writer that forgets to quote cannot pass.
inline std::optional<QList<QStringList>> readCsv(const QString& text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool fieldWasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            if (!field.isEmpty() || fieldWasQuoted)
                return std::nullopt;
            quoted = fieldWasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            fieldWasQuoted = false;
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('\n'))
                return std::nullopt;
            ++i;
            record << field;
            records << record;
            record.clear();
            field.clear();
            fieldWasQuoted = false;
        } else if (c == QLatin1Char('\n')) {
            return std::nullopt;
        } else {
            if (fieldWasQuoted)
                return std::nullopt;
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !record.isEmpty())
        return std::nullopt; // the last record must end with CRLF
    return records;
}
