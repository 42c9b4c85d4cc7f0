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

// Builds a card whose name also appears as its "file" field. It has a fixed area, and the
// thumbnail bytes default to the text "jpeg". Passing an empty array gives a card without a
// thumbnail.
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
    // An unreadable file gives an empty string, so the checks after it fail instead of throwing.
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
        // The thumbnails are written beside the page, in r_files.
        const QString target = dir.filePath(QStringLiteral("r.html"));
        report::ReportWriter writer(target);
        // Each call returns an empty string on success, or an error text otherwise.
        QCOMPARE(writer.open(), QString());
        // The name closes a script, opens a new one, carries an img handler, and adds an ampersand
        // and a quote.
        const QString hostile = QStringLiteral("</script><script>alert(1)</script><img src=x onerror=y>&\".png");
        QCOMPARE(writer.add(card(hostile, 0.2)), QString());
        report::Card failed;
        failed.file = QStringLiteral("b.png");
        failed.failure = QStringLiteral("<b>not</b> a picture");
        QCOMPARE(writer.add(failed), QString());
        report::RunFacts facts;
        // The command line carries markup too, and it must not appear raw in the page.
        facts.commandLine = QStringLiteral("skotula-measure --report r.html '<x>'");
        facts.slope = QStringLiteral("0.1");
        facts.intercept = QStringLiteral("0");
        facts.calibrationSource = QStringLiteral("defaults");
        QCOMPARE(writer.finish(facts), QString());

        const QString page = readAll(target);
        // The page must start with the writer's signature bytes.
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
        // JSON parsing undoes the escaping, so the hostile name reads back exactly.
        QCOMPARE(pictures[0].toObject().value(QStringLiteral("file")).toString(), hostile);
        // Thumbnails are numbered in the order cards are added, as five digits, and take the
        // card's suffix. The failed card has none, so its entry is null.
        QCOMPARE(pictures[0].toObject().value(QStringLiteral("thumbnail")).toString(), QStringLiteral("r_files/00001.jpg"));
        QCOMPARE(pictures[1].toObject().value(QStringLiteral("failure")).toString(), failed.failure);
        QVERIFY(pictures[1].toObject().value(QStringLiteral("thumbnail")).isNull());
        QCOMPARE(data.value(QStringLiteral("command_line")).toString(), facts.commandLine);
        QCOMPARE(readAll(dir.filePath(QStringLiteral("r_files/00001.jpg"))), QStringLiteral("jpeg"));
        // Both cards count as pictures, but only the measured one counts as measured.
        QVERIFY(writer.summary().contains(QStringLiteral("2 pictures, 1 measured, 1 failed, 0 flagged")));
    }

    // The page is written a card at a time, each read back from where it
    // waited: every card in its place with all it held, and the data block
    // byte for byte what one JSON document of the whole run gives.
    void cardsComeBackWholeAndInOrder()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("many.html"));
        report::ReportWriter writer(target);
        QCOMPARE(writer.open(), QString());
        // Every card whose index is a multiple of 3 has no thumbnail. Index 7 is dark, and indexes
        // 49, 99 … 399 fail, which is 8 failures and 392 measured.
        const int count = 400;
        for (int i = 0; i < count; ++i) {
            report::Card c = card(QStringLiteral("<p%1>.png").arg(i), i == 7 ? 0.9 : 0.2 + 0.0001 * i,
                                  i % 3 ? QByteArrayLiteral("jpeg") : QByteArray());
            c.fields.push_back({QStringLiteral("objects"), QString::number(i % 5)});
            c.extras.objectsTouchingEdge = std::uint64_t(i % 2);
            c.extras.lesions = std::uint64_t(i);
            // The third value of the leaf is read back below as its lesion_pixels.
            c.extras.leaves = {{std::uint64_t(i), 100, std::uint64_t(i % 100), 3}};
            c.extras.leavesNotListed = std::uint64_t(i / 10);
            if (i % 50 == 49)
                c.failure = QStringLiteral("damaged <%1>").arg(i);
            QCOMPARE(writer.add(c), QString());
        }
        QCOMPARE(writer.finish({}), QString());
        const QString page = readAll(target);

        // The newline after the tag, and the one before </script>, are cut off, so the block is
        // exactly the JSON text.
        const QString open = QStringLiteral("<script type=\"application/json\" id=\"skotula-report-data\">\n");
        const qsizetype start = page.indexOf(open) + open.size();
        const QByteArray block = page.mid(start, page.indexOf(QStringLiteral("\n</script>"), start) - start).toUtf8();
        // Reparse the block, write it back in compact form and escape each '<'. Equality means the
        // block built card by card is byte for byte the single document.
        QByteArray whole = QJsonDocument::fromJson(block).toJson(QJsonDocument::Compact);
        whole.replace('<', QByteArrayLiteral("\\u003c"));
        QCOMPARE(block, whole);

        const QJsonArray pictures = dataBlock(page).value(QStringLiteral("pictures")).toArray();
        QCOMPARE(pictures.size(), count);
        // at only moves forward, so each card's heading must come after the previous one. The page
        // starts with its signature, so a match is never at 0.
        qsizetype at = 0;
        for (int i = 0; i < count; ++i) {
            const QJsonObject picture = pictures[i].toObject();
            QCOMPARE(picture.value(QStringLiteral("file")).toString(), QStringLiteral("<p%1>.png").arg(i));
            QCOMPARE(picture.value(QStringLiteral("fields")).toObject().value(QStringLiteral("objects")).toString(),
                     QString::number(i % 5));
            QCOMPARE(picture.value(QStringLiteral("objects_touching_edge")).toInt(), i % 2);
            QCOMPARE(picture.value(QStringLiteral("leaves_not_listed")).toInt(), i / 10);
            QCOMPARE(picture.value(QStringLiteral("leaves")).toArray()[0].toObject().value(QStringLiteral("lesion_pixels")).toInt(),
                     i % 100);
            QCOMPARE(picture.value(QStringLiteral("failure")).toString(),
                     i % 50 == 49 ? QStringLiteral("damaged <%1>").arg(i) : QString());
            QCOMPARE(picture.value(QStringLiteral("thumbnail")).isNull(), i % 3 == 0);
            // The cards in input order, each with its name.
            at = page.indexOf(QStringLiteral("<h3 title=\"&lt;p%1&gt;.png\">").arg(i), at);
            QVERIFY2(at > 0, qPrintable(QString::number(i)));
        }
        // The run flag, known only at the end, on the card and in the data.
        QVERIFY(pictures[7].toObject().value(QStringLiteral("run_flags")).toArray().contains(QStringLiteral("dark_fraction_far")));
        // Page ids start from one, so pictures[7] is the card with id p8 and index 8.
        QVERIFY(page.contains(QStringLiteral("id=\"p8\" data-index=\"8\" data-failed=\"0\" data-flags=\"dark_fraction_far\"")));
        QVERIFY(writer.summary().contains(QStringLiteral("400 pictures, 392 measured, 8 failed")));
    }

    void aReportGivenUpLeavesNothing()
    {
        QTemporaryDir dir;
        {
            report::ReportWriter writer(dir.filePath(QStringLiteral("gone.html")));
            QCOMPARE(writer.open(), QString());
            QCOMPARE(writer.add(card(QStringLiteral("a.png"), 0.3)), QString());
        }
        // Nothing may remain: no page, no r_files folder and no hidden temporary file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void eachNumberAndFlagHasItsPlace()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("n.html"));
        report::ReportWriter writer(target);
        QCOMPARE(writer.open(), QString());
        // A fraction of 0.001 is below 0.005, so the card is flagged almost_none.
        writer.add(card(QStringLiteral("empty.png"), 0.001));
        QCOMPARE(writer.finish({}), QString());
        const QString page = readAll(target);
        // The card: its numbers as shown, sortable values, and its flag.
        QVERIFY(page.contains(QStringLiteral("<dt>Dark area</dt><dd>12.50\u00a0mm²</dd>")));
        // The fraction is shown times 100 with two decimals. The raw 0.001 sits in data-n- for
        // sorting.
        QVERIFY(page.contains(QStringLiteral("<dt>Dark fraction</dt><dd>0.10\u00a0%</dd>")));
        QVERIFY(page.contains(QStringLiteral("data-n-dark_fraction=\"0.001\"")));
        QVERIFY(page.contains(QStringLiteral("data-flags=\"almost_none\"")));
        QVERIFY(page.contains(QStringLiteral("<option value=\"dark_area_mm2\">Dark area</option>")));
        // flags() holds one list per card, in order.
        QCOMPARE(writer.flags().front(), QStringList{QStringLiteral("almost_none")});
        // Every flag has a line in the legend.
        for (const report::FlagRule& rule : report::flagRules())
            QVERIFY2(page.contains(rule.label.toHtmlEscaped()), qPrintable(rule.id));
    }

    // Numbers for reading: never more than the significant digits asked
    // for, never an exponent, the whole part grouped from five digits on.
    void numbersAreWrittenForReading_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("significant");
        QTest::addColumn<int>("maxDecimals");
        QTest::addColumn<QString>("shown");

        // U+202F, a narrow no-break space, separates each group of three digits in the whole part.
        const QString gap(QChar(0x202f));
        // With maxDecimals at -1, decimals run as far as the significant digits need: 2.8e-5 at
        // six digits is 0.0000280000.
        QTest::newRow("a scale at 300 dpi") << 0.0071684444444444444 << 6 << -1 << "0.00716844";
        QTest::newRow("a scale at 4800 dpi") << 2.8e-5 << 6 << -1 << "0.0000280000";
        // Trailing zeros are kept up to maxDecimals, so 12.5 is 12.50.
        QTest::newRow("a small area") << 12.5 << 7 << 2 << "12.50";
        QTest::newRow("zero") << 0.0 << 7 << 2 << "0.00";
        // Seven significant digits leave room for two decimals: 12 345.68.
        QTest::newRow("seven digits") << 12345.678 << 7 << 2 << "12" + gap + "345.68";
        QTest::newRow("a speck's scale on a whole scan") << 151389100.0 << 7 << 2 << "151" + gap + "389" + gap + "100";
        // The digits past the seventh become zeros and no decimals are left: 123 456 800.
        QTest::newRow("past seven digits") << 123456789.49 << 7 << 2 << "123" + gap + "456" + gap + "800";
        QTest::newRow("1e15") << 1e15 << 7 << 2 << "1" + gap + "000" + gap + "000" + gap + "000" + gap + "000" + gap + "000";
        // A four-digit whole part is not grouped.
        QTest::newRow("four digits stay together") << 1234.0 << 7 << 2 << "1234.00";
        // Six whole digits leave one decimal, and the sign stays in front.
        QTest::newRow("negative") << -123456.0 << 7 << 2 << "-123" + gap + "456.0";
    }

    void numbersAreWrittenForReading()
    {
        QFETCH(double, value);
        QFETCH(int, significant);
        QFETCH(int, maxDecimals);
        QFETCH(QString, shown);
        QCOMPARE(report::readableNumber(value, significant, maxDecimals), shown);
        // No row's expected text has an exponent.
        QVERIFY(!shown.contains(u'e'));
    }

    // Under a picture's own scale every card shows its scale with six
    // significant digits and its counts grouped, and a lesion rule's
    // severity and lesion area come on the card and in the sorting.
    void cardsShowReadableScaleAndSeverity()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("s.html"));
        report::ReportWriter writer(target);
        QCOMPARE(writer.open(), QString());
        report::Card c = card(QStringLiteral("leaf.png"), 0.25);
        // 12345678 is shown as 12 345 678, and 0.2508512820919312 as 25.09 %.
        c.fields.push_back({QStringLiteral("dark_pixels"), QStringLiteral("12345678")});
        c.fields.push_back({QStringLiteral("mm2_per_pixel"), QStringLiteral("0.0071684444444444444")});
        c.fields.push_back({QStringLiteral("severity"), QStringLiteral("0.2508512820919312")});
        c.fields.push_back({QStringLiteral("lesion_area_mm2"), QStringLiteral("3.14")});
        writer.add(c);
        QCOMPARE(writer.finish({}), QString());
        const QString page = readAll(target);
        QVERIFY(page.contains(QStringLiteral("<dt>Scale</dt><dd>0.00716844\u00a0mm²/pixel</dd>")));
        QVERIFY(page.contains(QStringLiteral("<dt>Dark pixels</dt><dd>12\u202f345\u202f678</dd>")));
        QVERIFY(page.contains(QStringLiteral("<dt>Severity</dt><dd>25.09\u00a0%</dd>")));
        QVERIFY(page.contains(QStringLiteral("<dt>Lesion area</dt><dd>3.14\u00a0mm²</dd>")));
        QVERIFY(page.contains(QStringLiteral("<option value=\"severity\">Severity</option>")));
        QVERIFY(page.contains(QStringLiteral("<option value=\"lesion_area_mm2\">Lesion area</option>")));
    }

    // The run's facts with one unit spelling and one decimal point, only
    // the scale in force, and the flagged count a link to the flagged view.
    void headerNamesOnlyTheScaleInForce()
    {
        // The page is built twice, once with the calibration in force and once with each picture's
        // own scale.
        for (const bool pictureScale : {false, true}) {
            QTemporaryDir dir;
            const QString target = dir.filePath(QStringLiteral("h.html"));
            report::ReportWriter writer(target);
            QCOMPARE(writer.open(), QString());
            writer.add(card(QStringLiteral("a.png"), 0.001));
            report::RunFacts facts;
            // The facts come in with commas as the decimal mark.
            facts.slope = QStringLiteral("0,062166");
            facts.intercept = QStringLiteral("-2,045003");
            facts.calibrationSource = QStringLiteral("calib.cfg");
            facts.limit = QStringLiteral("120,5");
            // The scale text contains "mm2", but the head must not show that spelling.
            if (pictureScale)
                facts.scale = QStringLiteral("each picture's own resolution, 645.16 / (dpi_x * dpi_y) mm2 per pixel");
            facts.objects = QStringLiteral("8-connected, at least 2 mm2");
            QCOMPARE(writer.finish(facts), QString());
            const QString page = readAll(target);
            // The title and the table of the run's facts.
            const QString head = page.left(page.indexOf(QStringLiteral("</table>")))
                                     .mid(page.indexOf(QStringLiteral("<h1>")));
            QVERIFY2(!head.contains(QStringLiteral("mm2")), qPrintable(head));
            QVERIFY2(!head.contains(QStringLiteral("0,0")) && !head.contains(QStringLiteral("120,5")), qPrintable(head));
            // Exactly one of the Calibration row and the Scale row appears, depending on which
            // scale is in force.
            QCOMPARE(head.contains(QStringLiteral("<th scope=\"row\">Calibration</th>")), !pictureScale);
            QCOMPARE(head.contains(QStringLiteral("<th scope=\"row\">Scale</th>")), pictureScale);
            // The single card is flagged almost_none, so the count reads 1 and links to the
            // flagged view.
            QVERIFY(head.contains(QStringLiteral("<a href=\"#show=flagged\">1 flagged</a>")));
        }
    }
};

QTEST_GUILESS_MAIN(ReportWriterTest)
#include "report_writer_test.moc"
