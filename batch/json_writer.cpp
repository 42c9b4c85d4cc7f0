#include "json_writer.h"

#include "machine_fields.h"

#include <QRegularExpression>

namespace batch {

bool isJsonNumber(const QString& text)
{
    static const QRegularExpression grammar(
        QStringLiteral(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$)"));
    return grammar.match(text).hasMatch();
}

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

JsonWriter::JsonWriter(const RunDescription& run) : m_run(run) {}

QByteArray JsonWriter::begin() { return QByteArrayLiteral("["); }

QByteArray JsonWriter::row(const PictureRow& picture)
{
    QStringList members;
    for (const MachineField& field : machineFields(picture, m_run)) {
        QString value = field.isNumber ? field.value : jsonString(field.value);
        if (field.isNumber && !isJsonNumber(value))
            value = QStringLiteral("null");
        members << jsonString(field.name) + QLatin1String(": ") + value;
    }
    const QLatin1String lead(m_rows++ == 0 ? "\n" : ",\n");
    return (lead + QLatin1Char('{') + members.join(QLatin1String(", ")) + QLatin1Char('}')).toUtf8();
}

QByteArray JsonWriter::end() { return m_rows == 0 ? QByteArrayLiteral("]\n") : QByteArrayLiteral("\n]\n"); }

} // namespace batch
