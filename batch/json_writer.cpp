/*
 * Writes the rows as one JSON array. begin() gives the opening bracket and each row() one object
 * on its own line; end() closes the array. m_rows decides whether a comma comes before an object
 * and how the last line ends.
 */
#include "json_writer.h"

#include "machine_fields.h"

#include <QRegularExpression>

namespace batch {

using picture_measurement::PictureRow;
using picture_measurement::jsonString;

bool isJsonNumber(const QString& text)
{
    // An anchored JSON number: no leading zero or plus sign, and digits after any point. "1.5e3"
    // matches; "01", ".5" and "inf" do not.
    static const QRegularExpression grammar(
        QStringLiteral(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$)"));
    return grammar.match(text).hasMatch();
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
