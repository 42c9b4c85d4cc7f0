// The page as text: hostile names stay text, the data block reads back,
// and a report given up leaves nothing behind.
#include "report/report_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

report::Card card(const QString& file, double fraction, const QByteArray& thumbnail = QByteArrayLiteral("jpeg"))
{
    report::Card c;
    c.file = file;
    c.fields = {{QStringLiteral("file"), file},
                {QStringLiteral("dark_area_mm2"), QStringLiteral("12.50")},
                {QStringLiteral("dark_fraction"), QString::number(fraction)}};
    c.extras.thumbnail = thumbnail;
    c.extras.thumbnailSuffix = QStringLiteral("jpg");
    c.extras.thumbnailWidth = 64;
    c.extras.thumbnailHeight = 48;
    return c;
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QJsonObject dataBlock(const QString& page)
{
    const QString open = QStringLiteral("<script type=\"application/json\" id=\"skotula-report-data\">");
    const qsizetype start = page.indexOf(open) + open.size();
    const qsizetype end = page.indexOf(QStringLiteral("</script>"), start);
    return QJsonDocument::fromJson(page.mid(start, end - start).toUtf8()).object();
}

} // namespace

class ReportWriterTest : public QObject {
    Q_OBJECT

private slots:
    void hostileNamesStayText()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("r.html"));
        report::ReportWriter writer(target);
        QCOMPARE(writer.open(), QString());
        const QString hostile = QStringLiteral("</script><script>alert(1)</script><img src=x onerror=y>&\".png");
        QCOMPARE(writer.add(card(hostile, 0.2)), QString());
        report::Card failed;
        failed.file = QStringLiteral("b.png");
        failed.failure = QStringLiteral("<b>not</b> a picture");
        QCOMPARE(writer.add(failed), QString());
        report::RunFacts facts;
        facts.commandLine = QStringLiteral("skotula-measure --report r.html '<x>'");
        facts.slope = QStringLiteral("0.1");
        facts.intercept = QStringLiteral("0");
        facts.calibrationSource = QStringLiteral("defaults");
        QCOMPARE(writer.finish(facts), QString());

        const QString page = readAll(target);
        QVERIFY(page.startsWith(QString::fromLatin1(report::ReportWriter::signature())));
        QVERIFY(!page.contains(QStringLiteral("<script>alert")));
        QVERIFY(!page.contains(QStringLiteral("<img src=x")));
        QVERIFY(!page.contains(QStringLiteral("<b>not</b>")));
        QVERIFY(!page.contains(QStringLiteral("'<x>'")));
        // Two scripts of the page's own: the data and the behaviour.
        QCOMPARE(page.count(QStringLiteral("<script")), qsizetype(2));

        const QJsonObject data = dataBlock(page);
        const QJsonArray pictures = data.value(QStringLiteral("pictures")).toArray();
        QCOMPARE(pictures.size(), 2);
        QCOMPARE(pictures[0].toObject().value(QStringLiteral("file")).toString(), hostile);
        QCOMPARE(pictures[0].toObject().value(QStringLiteral("thumbnail")).toString(), QStringLiteral("r_files/00001.jpg"));
        QCOMPARE(pictures[1].toObject().value(QStringLiteral("failure")).toString(), failed.failure);
        QVERIFY(pictures[1].toObject().value(QStringLiteral("thumbnail")).isNull());
        QCOMPARE(data.value(QStringLiteral("command_line")).toString(), facts.commandLine);
        QCOMPARE(readAll(dir.filePath(QStringLiteral("r_files/00001.jpg"))), QStringLiteral("jpeg"));
        QVERIFY(writer.summary().contains(QStringLiteral("2 pictures, 1 measured, 1 failed, 0 flagged")));
    }

    void aReportGivenUpLeavesNothing()
    {
        QTemporaryDir dir;
        {
            report::ReportWriter writer(dir.filePath(QStringLiteral("gone.html")));
            QCOMPARE(writer.open(), QString());
            QCOMPARE(writer.add(card(QStringLiteral("a.png"), 0.3)), QString());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void eachNumberAndFlagHasItsPlace()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("n.html"));
        report::ReportWriter writer(target);
        QCOMPARE(writer.open(), QString());
        writer.add(card(QStringLiteral("empty.png"), 0.001));
        QCOMPARE(writer.finish({}), QString());
        const QString page = readAll(target);
        // The card: its numbers as shown, sortable values, and its flag.
        QVERIFY(page.contains(QStringLiteral("<dt>Dark area</dt><dd>12.50\u00a0mm²</dd>")));
        QVERIFY(page.contains(QStringLiteral("<dt>Dark fraction</dt><dd>0.10\u00a0%</dd>")));
        QVERIFY(page.contains(QStringLiteral("data-n-dark_fraction=\"0.001\"")));
        QVERIFY(page.contains(QStringLiteral("data-flags=\"almost_none\"")));
        QVERIFY(page.contains(QStringLiteral("<option value=\"dark_area_mm2\">Dark area</option>")));
        QCOMPARE(writer.flags().front(), QStringList{QStringLiteral("almost_none")});
        // Every flag has a line in the legend.
        for (const report::FlagRule& rule : report::flagRules())
            QVERIFY2(page.contains(rule.label.toHtmlEscaped()), qPrintable(rule.id));
    }
};

QTEST_GUILESS_MAIN(ReportWriterTest)
#include "report_writer_test.moc"
