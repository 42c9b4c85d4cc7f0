// The histogram window's lesion rule histogram within the leaves, through
// the real window: offered only while lesions are set, its bins and
// suggestion against a count and an Otsu's method written here and against
// the limit skotula-measure --lesion-limit otsu chooses on the same file,
// "Use suggested limit" setting the lesion limit, the main limit changing
// the leaves it counts, and all of it by keyboard and readable.

#include "histogram_window/histogram_window.h"
#include "main_window/measuring_choice.h"
#include "tests/rule_formulas.h"
#include "window_harness.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using rule_formulas::slowIsDark;

// Green leaves with brown lesions and yellow halos on white paper.
QImage leafPicture()
{
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(qRgb(250, 250, 248));
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 140, 40));
    painter.drawEllipse(QRect(2, 2, 26, 20));
    painter.drawEllipse(QRect(34, 8, 28, 30));
    painter.setBrush(QColor(220, 210, 60));
    painter.drawEllipse(QRect(8, 6, 9, 9));
    painter.setBrush(QColor(120, 72, 36));
    painter.drawEllipse(QRect(10, 8, 5, 5));
    painter.drawRect(QRect(40, 20, 8, 6));
    painter.end();
    return picture;
}

int brightnessOf(QRgb pixel)
{
    return int(std::floor((299.0 * qRed(pixel) + 587.0 * qGreen(pixel) + 114.0 * qBlue(pixel)) / 1000.0 + 0.5));
}

// The brightness of the pixels the packed rule finds dark at `limit`.
QList<int> leafBrightness(const QImage& picture, const QString& limit)
{
    QList<int> values;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (slowIsDark(QStringLiteral("packed"), picture.pixel(x, y), limit))
                values << brightnessOf(picture.pixel(x, y));
    return values;
}

// Otsu's method written the other way round: the whole limit with the
// smallest summed squared distance inside the two classes.
std::optional<int> slowOtsu(const QList<int>& values)
{
    std::optional<int> best;
    double bestWithin = std::numeric_limits<double>::infinity();
    for (int limit = 1; limit < 256; ++limit) {
        double within = 0;
        bool split = true;
        for (const bool dark : {true, false}) {
            double n = 0, sum = 0;
            for (const int v : values)
                if ((v < limit) == dark) { n += 1; sum += v; }
            if (n == 0) { split = false; break; }
            for (const int v : values)
                if ((v < limit) == dark)
                    within += (v - sum / n) * (v - sum / n);
        }
        if (split && within < bestWithin - 1e-6) {
            bestWithin = within;
            best = limit;
        }
    }
    return best;
}

// The lesion limit skotula-measure chooses with --lesion-limit otsu.
QString programLesionLimit(const QString& path, const QString& limit)
{
    QProcess program;
    program.start(QStringLiteral(SKOTULA_MEASURE_PROGRAM),
                  {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--limit"), limit,
                   QStringLiteral("--lesion-rule"), QStringLiteral("brightness"), QStringLiteral("--lesion-limit"),
                   QStringLiteral("otsu"), path});
    if (!program.waitForFinished(60000) || program.exitCode() != 0)
        return QStringLiteral("(failed: %1)").arg(QString::fromLocal8Bit(program.readAllStandardError()));
    const QJsonDocument rows = QJsonDocument::fromJson(program.readAllStandardOutput());
    return rows.array().at(0).toObject().value(QStringLiteral("lesion_limit")).toString();
}

main_window::MeasuringChoice::Lesions brightnessLesions(const QString& limit)
{
    return {measure::DarkRule::Brightness, limit,
            *measure::limitTestFor(measure::DarkRule::Brightness, limit.toStdString())};
}

QString accessibleText(QWidget* widget, QAccessible::Text what = QAccessible::Name)
{
    return QAccessible::queryAccessibleInterface(widget)->text(what);
}

} // namespace

class TestLesionHistogram : public QObject {
    Q_OBJECT

private slots:
    void lesionHistogramWithinTheLeaves();
};

void TestLesionHistogram::lesionHistogramWithinTheLeaves()
{
    WindowHarness h;
    const QImage picture = leafPicture();
    const QString path = h.write(picture, "leaves.png");
    h.load(path);
    main_window::MeasuringChoice* choice = h.window->measuringChoice();
    h.control<QLineEdit>("txtmez")->setText(QStringLiteral("200"));
    h.window->findChild<QAction*>("actHistogram")->trigger();
    histogram_window::HistogramWindow* window = choice->histogramWindow();
    QVERIFY(window && window->isVisible());
    auto* which = window->findChild<QComboBox*>("cboHistogram");
    QVERIFY(which);
    // Without lesions there is only the rule's histogram.
    QVERIFY(!which->isEnabled());
    QVERIFY(!window->showsLesionHistogram());
    const std::optional<double> ruleSuggestion = window->suggestion();

    choice->setLesions(brightnessLesions(QStringLiteral("90")), false);
    QVERIFY(which->isEnabled());
    QVERIFY(!window->showsLesionHistogram()); // still the rule's on show
    QCOMPARE(window->suggestion(), ruleSuggestion);

    // By keyboard: the combo's letter, then Down.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_H, Qt::AltModifier);
    QVERIFY(which->hasFocus());
    QTest::keyClick(which, Qt::Key_Down);
    QVERIFY(window->showsLesionHistogram());
    QVERIFY2(window->windowTitle().startsWith("Histogram of brightness values within the leaves"),
             qPrintable(window->windowTitle()));

    // The bins hold the leaves' pixels only, by their brightness.
    const QList<int> leaves = leafBrightness(picture, QStringLiteral("200"));
    QVERIFY(!leaves.isEmpty() && leaves.size() < picture.width() * picture.height());
    std::vector<std::uint64_t> expectedBins(256, 0);
    for (int v : leaves)
        ++expectedBins[std::size_t(v)];
    QCOMPARE(window->data().bins, expectedBins);
    const std::optional<int> expected = slowOtsu(leaves);
    QVERIFY(expected);
    QCOMPARE(window->suggestion(), std::optional<double>(*expected));
    // Exactly the limit the batch program chooses on the same file.
    QCOMPARE(programLesionLimit(path, QStringLiteral("200")), QString::number(*expected));
    QCOMPARE(window->findChild<QLabel*>("lblSuggestion")->text(),
             QStringLiteral("Suggested limit (Otsu's method): %1 (blue dashed line)").arg(*expected));
    QCOMPARE(window->findChild<QLabel*>("lblLimit")->text(),
             QStringLiteral("Lesion limit: 90 (orange line; lesion below it)"));
    // The bins read by keyboard say which side of the lesion limit they lie.
    QWidget* chart = window->findChild<QWidget*>("chart");
    QTest::keyClick(which, Qt::Key_Tab);
    QVERIFY(chart->hasFocus());
    QTest::keyClick(chart, Qt::Key_Home);
    for (int k = 0; k < 89; ++k)
        QTest::keyClick(chart, Qt::Key_Right);
    QCOMPARE(window->findChild<QLabel*>("lblPointer")->text(),
             QStringLiteral("Bin under focus: Brightness 89 to 90: %1 pixels, lesion at the lesion limit")
                 .arg(expectedBins[89]));
    QTest::keyClick(chart, Qt::Key_Right);
    QVERIFY(window->findChild<QLabel*>("lblPointer")->text().endsWith(", no lesion at the lesion limit"));
    QVERIFY(accessibleText(chart, QAccessible::Description).contains("Lesion limit: 90"));

    // Readable: the combo labelled by its caption (read as its choice, as
    // Qt reads a combo on Linux), the button's description saying where the
    // limit goes.
    QCOMPARE(accessibleText(which), QStringLiteral("The lesion rule's values within the leaves"));
    auto* caption = window->findChild<QLabel*>("lblHistogram");
    QCOMPARE(caption->buddy(), which);
    QCOMPARE(accessibleText(caption), QStringLiteral("Histogram of:"));
    QVERIFY(accessibleText(which, QAccessible::Description).contains("--lesion-limit otsu"));
    auto* use = window->findChild<QPushButton*>("butUse");
    QVERIFY(accessibleText(use, QAccessible::Description).contains("lesion limit"));

    // "Use suggested limit" sets the lesion limit, not the limit box.
    QTest::mouseClick(use, Qt::LeftButton);
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), QStringLiteral("200"));
    QVERIFY(choice->lesions());
    QCOMPARE(choice->lesions()->limitText, QString::number(*expected));
    QCOMPARE(choice->lesions()->rule, measure::DarkRule::Brightness);
    QVERIFY(choice->isPreviewing());
    const auto lesionCount = std::count_if(leaves.begin(), leaves.end(), [&](int v) { return v < *expected; });
    QCOMPARE(choice->previewLesionCount(), std::optional<std::uint64_t>(lesionCount));
    QCOMPARE(window->findChild<QLabel*>("lblLimit")->text(),
             QStringLiteral("Lesion limit: %1 (orange line; lesion below it)").arg(*expected));

    // Another main limit, other leaves: the lesion histogram follows, and
    // still agrees with the batch program.
    h.control<QLineEdit>("txtmez")->setText(QStringLiteral("50"));
    const QList<int> fewer = leafBrightness(picture, QStringLiteral("50"));
    std::uint64_t total = 0;
    for (std::uint64_t n : window->data().bins)
        total += n;
    QCOMPARE(total, std::uint64_t(fewer.size()));
    const std::optional<int> fewerOtsu = slowOtsu(fewer);
    QCOMPARE(window->suggestion(), fewerOtsu ? std::optional<double>(*fewerOtsu) : std::nullopt);
    QCOMPARE(programLesionLimit(path, QStringLiteral("50")),
             fewerOtsu ? QString::number(*fewerOtsu) : QString());

    // A limit that selects nothing: no suggestion, and why.
    h.control<QLineEdit>("txtmez")->setText(QStringLiteral("0"));
    QCOMPARE(window->suggestion(), std::nullopt);
    QVERIFY(!use->isEnabled());
    QCOMPARE(window->findChild<QLabel*>("lblSuggestion")->text(),
             QStringLiteral("Suggested limit (Otsu's method): none, no pixel is dark at the limit"));

    // Lesions off: back to the rule's histogram alone.
    choice->setLesions(std::nullopt, false);
    QVERIFY(!which->isEnabled());
    QVERIFY(!window->showsLesionHistogram());
    QVERIFY2(window->windowTitle().startsWith("Histogram of packed colour values"), qPrintable(window->windowTitle()));
    QCOMPARE(window->findChild<QLabel*>("lblLimit")->text(), QStringLiteral("Limit: 0 (orange line; dark below it)"));
}

QTEST_MAIN(TestLesionHistogram)
#include "test_lesion_histogram.moc"
