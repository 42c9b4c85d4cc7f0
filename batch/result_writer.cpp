#include "result_writer.h"

#include "csv_writer.h"
#include "json_writer.h"
#include "table_writer.h"

#include <array>
#include <charconv>

namespace batch {

std::unique_ptr<ResultWriter> makeResultWriter(OutputFormat format, const RunDescription& run)
{
    switch (format) {
    case OutputFormat::Csv:
        return std::make_unique<CsvWriter>(run);
    case OutputFormat::Json:
        return std::make_unique<JsonWriter>(run);
    case OutputFormat::Table:
        break;
    }
    return std::make_unique<TableWriter>(run);
}

QString darkFractionText(const measure::DarkCounts& counts)
{
    const std::uint64_t total = counts.dark + counts.light;
    if (total == 0)
        return QStringLiteral("0");
    const double fraction = static_cast<double>(counts.dark) / static_cast<double>(total);
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), fraction);
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

QString printablePath(const QString& path)
{
    QString shown = path;
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return shown;
}

QString shortenedName(const QString& name, qsizetype maxLength)
{
    if (name.size() <= maxLength)
        return name;
    qsizetype head = (maxLength - 1) / 2;
    qsizetype tail = maxLength - 1 - head;
    // Never split a surrogate pair.
    if (head > 0 && name.at(head - 1).isHighSurrogate())
        --head;
    if (name.at(name.size() - tail).isLowSurrogate())
        --tail;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

QString machineAreaText(const measure::CalibratedArea& area)
{
    return QString::fromStdString(measure::formatArea(area, '.'));
}

} // namespace batch
