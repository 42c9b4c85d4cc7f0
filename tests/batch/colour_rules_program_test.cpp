// skotula-measure with the colour-index rules, as a process, against the
// published formulas (tests/rule_formulas.h): a dense picture of colours (every red and
// green with sixteen blues, the worked examples' among them) at limits on and
// around ties, the marked copy, the objects, the suggestion and the refusals.

#include "csv_reader.h"
#include "program_run.h"

#include "measure/dark_rule.h"
#include "measure/rule_histogram.h"
#include "tests/rule_formulas.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdint>

using namespace batch_test;

namespace {

using rule_formulas::slowIsDark;

// 1024 x 1024: every red and green with each of sixteen blues, among them
// those of the worked examples (36, 40, 60, 250).
QImage denseColours()
{
    // The sixteen blues fill sixteen blocks of 64 rows each, since i >> 16 runs from 0 to 15 as i
    // covers all 1024 × 1024 pixels.
    const int blues[] = {0, 1, 17, 36, 40, 51, 60, 85, 102, 127, 128, 170, 200, 250, 254, 255};
    QImage image(1024, 1024, QImage::Format_RGB32);
    for (int i = 0; i < 1024 * 1024; ++i) {
        // Pixel i takes its red from the low byte and its green from the next byte, so each
        // 65536-pixel block holds every red and green pair once with one blue. For example, i =
        // 65836 gives red 44, green 1 and blue blues[1] = 1, painted at x 300, y 64.
        const int red = i & 0xFF, green = (i >> 8) & 0xFF, blue = blues[i >> 16];
        image.setPixel(i % 1024, i / 1024, qRgb(red, green, blue));
    }
    return image;
}

// Maps each data record of the program's CSV output to the header's names. Output that readCsv
// refuses, or empty output, gives no rows, so the caller's row-count check fails.
QList<QMap<QString, QString>> csvRows(const Run& run)
{
    QList<QMap<QString, QString>> rows;
    const auto records = readCsv(run.out);
    if (!records || records->isEmpty())
        return rows;
    for (qsizetype r = 1; r < records->size(); ++r) {
        QMap<QString, QString> row;
        // A short record fills only the columns it has, and fields beyond the header are dropped.
        for (qsizetype c = 0; c < records->first().size() && c < records->at(r).size(); ++c)
            row.insert(records->first().at(c), records->at(r).at(c));
        rows << row;
    }
    return rows;
}

} // namespace

class ColourRulesProgramTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void countsAsTheFormulasSay_data();
    void countsAsTheFormulasSay();
    void markedCopyAndObjectsFollowTheRule();
    void suggestionIsAnEdgeInTheRulesUnits();
    void limitOutsideTheRuleIsAUsageError_data();
    void limitOutsideTheRuleIsAUsageError();
    void helpExplainsEachRulesLimit();

private:
    // Holds the picture, the marked copy and the objects list for the whole run; the folder is
    // removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_picture;
    // The in-memory picture that every test reads its expected colours from. PNG is lossless, so
    // the program decodes these very pixels.
    QImage m_colours;
};

void ColourRulesProgramTest::initTestCase()
{
    m_colours = denseColours();
    m_picture = m_dir.filePath("colours.png");
    QVERIFY(m_colours.save(m_picture, "PNG"));
}

void ColourRulesProgramTest::countsAsTheFormulasSay_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("limit");
    // Limits at each rule's ends and around ties. "0,25" checks that a decimal comma is taken, and
    // the long third carries more digits than a double holds.
    const QList<QPair<const char*, QStringList>> limits = {
        {"ngrdi", {"-1", "-0.05", "0", "0.5", "0,25", "0.3333333333333333333333334", "1"}},
        {"gli", {"-1", "-0.04", "0", "0.2", "1"}},
        {"exg", {"-510", "-12", "-11.5", "0", "140", "510"}},
        {"hue", {"0", "56.25", "60", "70", "359.99", "360"}},
    };
    // Adds one data row per rule and limit, named like "ngrdi 0,25".
    for (const auto& [rule, texts] : limits)
        for (const QString& limit : texts)
            QTest::addRow("%s %s", rule, qPrintable(limit)) << QString(rule) << limit;
}

void ColourRulesProgramTest::countsAsTheFormulasSay()
{
    QFETCH(QString, rule);
    QFETCH(QString, limit);
    // "--limit=-1": one argument, as a script passes a negative value.
    const Run run = runProgram({"--rule", rule, "--limit=" + limit, "--format", "csv", m_picture});
    QVERIFY_STATUS(run, 0);
    const auto rows = csvRows(run);
    QCOMPARE(rows.size(), 1);
    // The expected count applies the published formula to every pixel of the same picture and
    // hands it the limit text rather than a parsed number, so both sides read the same digits.
    qint64 expected = 0;
    for (int y = 0; y < m_colours.height(); ++y)
        for (int x = 0; x < m_colours.width(); ++x)
            expected += slowIsDark(rule, m_colours.pixel(x, y), limit) ? 1 : 0;
    // The count must match exactly, so a single pixel decided differently at a tie fails the row.
    QCOMPARE(rows[0].value("dark_pixels").toLongLong(), expected);
    QCOMPARE(rows[0].value("rule"), rule);
    QString dotted = limit;
    // The limit column echoes the text as given, with a dot for the comma. replace changes dotted
    // in place and leaves limit as it was.
    QCOMPARE(rows[0].value("limit"), dotted.replace(u',', u'.'));
}

void ColourRulesProgramTest::markedCopyAndObjectsFollowTheRule()
{
    // The program writes its marked copy into this folder, so the folder must exist first.
    const QString marked = m_dir.filePath("marked");
    QVERIFY(QDir().mkpath(marked));
    const QString objects = m_dir.filePath("objects.csv");
    // No --limit: the rule's own default, 70 degrees.
    const Run run = runProgram({"--rule", "hue", "--format", "csv", "--marked", marked, "--objects", objects,
                                "--connectivity", "4", m_picture});
    QVERIFY_STATUS(run, 0);
    const auto rows = csvRows(run);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].value("limit"), QString("70"));
    // The copy is named after the input with ".marked.png" appended. Converting to RGB32 lets its
    // pixels compare with qRgb values whatever format was saved.
    const QImage painted = QImage(marked + "/colours.png.marked.png").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(painted.size(), m_colours.size());
    qint64 dark = 0;
    for (int y = 0; y < m_colours.height(); ++y)
        for (int x = 0; x < m_colours.width(); ++x) {
            const QRgb before = m_colours.pixel(x, y);
            const bool isDark = slowIsDark("hue", before, "70");
            dark += isDark ? 1 : 0;
            // Dark pixels must be painted exactly qRgb(0, 128, 0), and every other pixel keeps its
            // colour. QFAIL stops at the first wrong pixel and names it, instead of reporting up
            // to a million.
            if (painted.pixel(x, y) != (isDark ? qRgb(0, 128, 0) : before))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    QCOMPARE(rows[0].value("dark_pixels").toLongLong(), dark);
    QFile file(objects);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto records = readCsv(QString::fromUtf8(file.readAll()));
    QVERIFY(records && records->size() > 1);
    // The pixels column is found by its header name, so its position may change.
    const qsizetype pixelsColumn = records->first().indexOf("pixels");
    qint64 inObjects = 0;
    for (qsizetype r = 1; r < records->size(); ++r)
        inObjects += records->at(r).at(pixelsColumn).toLongLong();
    // With 4-connectivity the objects' pixel counts must add up to the run's dark count.
    QCOMPARE(inObjects, dark);
}

void ColourRulesProgramTest::suggestionIsAnEdgeInTheRulesUnits()
{
    // For each rule, the program's suggested limit is checked against a histogram built here from
    // the same pixels.
    for (const char* rule : {"ngrdi", "gli", "exg", "hue"}) {
        const Run run = runProgram({"--suggest-limit", "--rule", rule, "--format", "json", m_picture});
        QVERIFY_STATUS(run, 0);
        const QJsonArray rows = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(rows.size(), 1);
        measure::RuleHistogram histogram(*measure::ruleFromName(rule));
        // The reinterpret_cast below yields a non-const pointer, so it works on a copy and leaves
        // m_colours untouched.
        QImage pixels = m_colours;
        // Rows are passed with their stride in 32-bit words: bytesPerLine / 4, since RGB32 keeps
        // four bytes a pixel. A 1024-wide image gives 1024.
        histogram.add({reinterpret_cast<std::uint32_t*>(pixels.bits()), pixels.bytesPerLine() / 4, pixels.width(),
                       pixels.height()});
        const QString expected = QString::fromStdString(histogram.otsuLimitText().value());
        // A JSON number, written as the limit text a run takes back.
        QCOMPARE(rows[0].toObject().value("suggested_limit").toDouble(), expected.toDouble());
        // The text itself must appear as the last value of its object, so the number is printed
        // with the expected digits and not reformatted.
        QVERIFY2(run.out.contains("\"suggested_limit\": " + expected + "}"), qPrintable(run.out));
        // Passing the suggestion back as --limit must succeed, so its text lies inside the rule's
        // range.
        const Run again = runProgram({"--rule", rule, "--limit=" + expected, m_picture});
        QVERIFY_STATUS(again, 0);
    }
}

void ColourRulesProgramTest::limitOutsideTheRuleIsAUsageError_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("reason");
    const QString ratio = "--limit takes a number from -1 to 1 for the %1 rule";
    QTest::newRow("ngrdi above 1") << "ngrdi" << "1.01" << ratio.arg("ngrdi");
    // 225 is a packed-rule limit. For ngrdi it is out of range and is refused rather than
    // reinterpreted.
    QTest::newRow("ngrdi the packed default") << "ngrdi" << "225" << ratio.arg("ngrdi");
    QTest::newRow("gli below -1") << "gli" << "-1.5" << ratio.arg("gli");
    // 1e-1 lies inside the range, but exponent notation is refused.
    QTest::newRow("gli exponent") << "gli" << "1e-1" << ratio.arg("gli");
    QTest::newRow("exg beyond") << "exg" << "511" << "--limit takes a number from -510 to 510 for the exg rule";
    QTest::newRow("exg plus sign") << "exg" << "+5" << "--limit takes a number from -510 to 510 for the exg rule";
    QTest::newRow("hue negative") << "hue" << "-1" << "--limit takes a number from 0 to 360 for the hue rule";
    QTest::newRow("hue trailing text") << "hue" << "70deg" << "--limit takes a number from 0 to 360 for the hue rule";
    QTest::newRow("hue empty") << "hue" << "" << "--limit takes a number from 0 to 360 for the hue rule";
    // packed keeps its range of 0 to 256, so a negative value fails there.
    QTest::newRow("packed keeps its range") << "packed" << "-0.5" << "--limit takes a number from 0 to 256";
    // An unknown rule fails with the same status and lists the rule names.
    QTest::newRow("unknown rule") << "ndvi" << "0" << "Unknown rule 'ndvi': use packed, brightness, ngrdi, gli, exg, hue, hdab-dab, hdab-h, he-h, he-e or stain.";
}

void ColourRulesProgramTest::limitOutsideTheRuleIsAUsageError()
{
    QFETCH(QString, rule);
    QFETCH(QString, limit);
    QFETCH(QString, reason);
    const Run run = runProgram({"--rule", rule, "--limit=" + limit, m_picture});
    // Exit status 2 marks a usage error, and nothing may reach standard output.
    QVERIFY_STATUS(run, 2);
    QCOMPARE(run.out, QString());
    // Only the start of the error is fixed, so further text may follow the reason.
    QVERIFY2(run.err.startsWith("skotula-measure: " + reason), qPrintable(run.err));
}

void ColourRulesProgramTest::helpExplainsEachRulesLimit()
{
    const Run help = runProgram({"--help"});
    QVERIFY_STATUS(help, 0);
    // Each phrase must appear in the help text, and a failure names the missing phrase.
    for (const char* words : {"what T means depends on --rule", "ngrdi: (G - R) / (G + R)", "hue 70: lesion (25.7)",
                              "0.01 for ngrdi and gli", "hue: degrees from 0 to"})
        QVERIFY2(help.out.contains(words), words);
}

QTEST_GUILESS_MAIN(ColourRulesProgramTest)
#include "colour_rules_program_test.moc"
