#include "suggestion_writer.h"

#include "csv_writer.h"
#include "json_writer.h"

namespace batch {

namespace {

QString limitText(const PictureRow& picture)
{
    return picture.suggestedLimit.value_or(QString());
}

class SuggestionTable : public ResultWriter {
public:
    explicit SuggestionTable(const RunDescription& run) : m_run(run) {}
    QByteArray begin() override
    {
        return line(QStringLiteral("File"), QStringLiteral("Suggested limit (Otsu, %1 rule)").arg(m_run.rule));
    }
    QByteArray row(const PictureRow& picture) override
    {
        const QString file = m_run.pages ? nameWithPage(picture.file, picture.page) : picture.file;
        return line(printablePath(file), picture.suggestedLimit ? limitText(picture) : QStringLiteral("-"));
    }
    QByteArray end() override { return {}; }

private:
    QByteArray line(const QString& file, const QString& limit) const
    {
        return (file.leftJustified(std::max(m_run.fileColumnWidth, 4)) + QLatin1String("  ") + limit
                + QLatin1Char('\n'))
            .toUtf8();
    }
    RunDescription m_run;
};

class SuggestionCsv : public ResultWriter {
public:
    explicit SuggestionCsv(const RunDescription& run) : m_run(run) {}
    QByteArray begin() override { return QByteArrayLiteral("file,rule,region,suggested_limit\r\n"); }
    QByteArray row(const PictureRow& picture) override
    {
        return (QStringList{csvField(picture.file), m_run.rule, csvField(m_run.region), limitText(picture)}.join(
                    QLatin1Char(','))
                + QLatin1String("\r\n"))
            .toUtf8();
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
        const QString limit = picture.suggestedLimit ? limitText(picture) : QStringLiteral("null");
        const QLatin1String lead(m_rows++ == 0 ? "\n" : ",\n");
        return (lead + QStringLiteral("{\"file\": %1, \"rule\": %2, \"region\": %3, \"suggested_limit\": %4}")
                           .arg(jsonString(picture.file), jsonString(m_run.rule), jsonString(m_run.region), limit))
            .toUtf8();
    }
    QByteArray end() override { return m_rows == 0 ? QByteArrayLiteral("]\n") : QByteArrayLiteral("\n]\n"); }

private:
    RunDescription m_run;
    int m_rows = 0;
};

} // namespace

std::unique_ptr<ResultWriter> makeSuggestionWriter(OutputFormat format, const RunDescription& run)
{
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
