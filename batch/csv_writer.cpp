/*
 * Turns each picture row into one CSV line of the fields machineFields gives for the run. The
 * header line is built from an empty row, so its names match the columns of every later row. Every
 * line ends in CRLF and is returned as UTF-8, and end() adds nothing.
 */
#include "csv_writer.h"

#include "machine_fields.h"

namespace batch {

using picture_measurement::PictureRow;

QString csvField(const QString& text)
{
    static const QString needsQuotes = QStringLiteral(",\"\r\n");
    // Only a comma, a quote, CR or LF forces quoting: a,b becomes "a,b" and a"b becomes "a""b",
    // while a plain field is returned as it is.
    const bool quote = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return needsQuotes.contains(c); });
    if (!quote)
        return text;
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

CsvWriter::CsvWriter(const RunDescription& run) : m_run(run) {}

QByteArray CsvWriter::begin()
{
    QStringList names;
    for (const MachineField& field : machineFields(PictureRow{}, m_run))
        names << field.name;
    return (names.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
}

QByteArray CsvWriter::row(const PictureRow& picture)
{
    QStringList values;
    for (const MachineField& field : machineFields(picture, m_run))
        values << csvField(field.value);
    return (values.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
}

QByteArray CsvWriter::end() { return {}; }

} // namespace batch
