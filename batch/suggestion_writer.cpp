/*
 * Writes the output of --suggest-limit in the table, CSV and JSON formats, one ResultWriter class
 * per format that makeSuggestionWriter chooses. Each writer keeps its own copy of the
 * RunDescription, which supplies the rule, the region, whether pages are shown and the table's
 * file column width. Only the JSON writer has state of its own, a count of rows written, which
 * sets the separators between rows and how the array closes, so all rows must go between one begin
 * and one end.
 */
#include "suggestion_writer.h"

#include "csv_writer.h"
#include "json_writer.h"

namespace batch {

using picture_measurement::PictureRow;
using picture_measurement::jsonString;
using picture_measurement::nameWithPage;
using picture_measurement::printablePath;

namespace {

QString limitText(const PictureRow& picture)
{
    // An empty string when no limit was suggested: the CSV writes it as an empty field, while the
    // table and JSON put "-" and null in its place before calling.
    return picture.suggestedLimit.value_or(QString());
}

class SuggestionTable : public ResultWriter {
public:
    explicit SuggestionTable(const RunDescription& run) : m_run(run) {}
    QByteArray begin() override
    {
        // The header goes through the same padding as the rows so the limit column lines up under
        // it.
        return line(QStringLiteral("File"), QStringLiteral("Suggested limit (Otsu, %1 rule)").arg(m_run.rule));
    }
    QByteArray row(const PictureRow& picture) override
    {
        const QString file = m_run.pages ? nameWithPage(picture.file, picture.page) : picture.file;
        // printablePath turns the name into text fit for a terminal; with --pages the page is
        // joined to the name.
        return line(printablePath(file), picture.suggestedLimit ? limitText(picture) : QStringLiteral("-"));
    }
    QByteArray end() override { return {}; }

private:
    QByteArray line(const QString& file, const QString& limit) const
    {
        // The file column is at least 4 wide so "File" fits; a longer name is not cut and pushes
        // the limit right.
        return (file.leftJustified(std::max(m_run.fileColumnWidth, 4)) + QLatin1String("  ") + limit
                + QLatin1Char('\n'))
            .toUtf8();
    }
    RunDescription m_run;
};

class SuggestionCsv : public ResultWriter {
public:
    explicit SuggestionCsv(const RunDescription& run) : m_run(run) {}
    // With --pages, the page after the file, as in the objects and lesions files.
    QByteArray begin() override
    {
        return m_run.pages ? QByteArrayLiteral("file,page,rule,region,suggested_limit\r\n")
                           : QByteArrayLiteral("file,rule,region,suggested_limit\r\n");
    }
    QByteArray row(const PictureRow& picture) override
    {
        // The file and region go through csvField since a path or region may hold commas or
        // quotes; with --pages the page goes in at index 1, right after the file, matching the
        // header.
        QStringList fields{csvField(picture.file), m_run.rule, csvField(m_run.region), limitText(picture)};
        if (m_run.pages)
            fields.insert(1, QString::number(picture.page));
        return (fields.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
    }
    QByteArray end() override { return {}; }

private:
    RunDescription m_run;
};

class SuggestionJson : public ResultWriter {
public:
    explicit SuggestionJson(const RunDescription& run) : m_run(run) {}
    QByteArray begin() override { return QByteArrayLiteral("["); }
    QByteArray row(const PictureRow& picture) override
    {
        // The limit goes in unquoted, as a JSON number, or the literal null.
        const QString limit = picture.suggestedLimit ? limitText(picture) : QStringLiteral("null");
        // The first row follows the "[" on a new line; each later row is led by a comma, so no
        // comma trails the last one.
        const QLatin1String lead(m_rows++ == 0 ? "\n" : ",\n");
        // Ends in ", " so the key sits before "rule"; empty without --pages, leaving %2 as
        // nothing.
        const QString page = m_run.pages ? QStringLiteral("\"page\": %1, ").arg(picture.page) : QString();
        return (lead
                + QStringLiteral("{\"file\": %1, %2\"rule\": %3, \"region\": %4, \"suggested_limit\": %5}")
                      .arg(jsonString(picture.file), page, jsonString(m_run.rule), jsonString(m_run.region), limit))
            .toUtf8();
    }
    // No rows give "[]\n"; two rows give "[\n{...},\n{...}\n]\n".
    QByteArray end() override { return m_rows == 0 ? QByteArrayLiteral("]\n") : QByteArrayLiteral("\n]\n"); }

private:
    RunDescription m_run;
    int m_rows = 0;
};

} // namespace

std::unique_ptr<ResultWriter> makeSuggestionWriter(OutputFormat format, const RunDescription& run)
{
    // As in makeResultWriter, Table and any other value fall through to the table writer.
    switch (format) {
    case OutputFormat::Csv:
        return std::make_unique<SuggestionCsv>(run);
    case OutputFormat::Json:
        return std::make_unique<SuggestionJson>(run);
    case OutputFormat::Table:
        break;
    }
    return std::make_unique<SuggestionTable>(run);
}

} // namespace batch
