// The marking colour: whichever colour marks the dark pixels, every
// calculation counts as it would after the designed green, and the objects
// are the same.

#include "objects_harness.h"

#include "objects_window/picture_marking.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>

#include <tuple>

namespace {

constexpr QRgb kGreen = 0xFF008000u;

QRgb argbOf(int packed)
{
    return qRgb(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
}

// Greys from 0 to 250 in steps, a column of the marking green itself, pure
// magenta and cyan (the other marking colours), yellow and navy.
QImage coloursPicture()
{
    QImage picture(64, 24, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int grey = (x * 4 + y * 7) % 251;
            picture.setPixel(x, y, qRgb(grey, grey, grey));
        }
    for (int y = 0; y < picture.height(); ++y) {
        picture.setPixel(60, y, kGreen);
        picture.setPixel(61, y, qRgb(255, 0, 255));
        picture.setPixel(62, y, qRgb(0, 255, 255));
        picture.setPixel(63, y, y % 2 ? qRgb(255, 255, 0) : qRgb(0, 0, 128));
    }
    return picture;
}

// The designed calculation, written out: dark pixels become green and stay
// so for the next one.
struct DesignedMarking {
    QImage picture;
    QImage marked = QImage(picture.size(), QImage::Format_Mono); // dark at some calculation
    DesignedMarking(QImage start) : picture(std::move(start)) { marked.fill(0); }
    std::uint64_t calculate(double limit)
    {
        const double limitColor = limit + 256.0 * limit + 65536.0 * limit;
        std::uint64_t dark = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                if (qRed(p) + 256.0 * qGreen(p) + 65536.0 * qBlue(p) < limitColor) {
                    picture.setPixel(x, y, kGreen);
                    marked.setPixel(x, y, 1);
                    ++dark;
                }
            }
        return dark;
    }
};

} // namespace

class TestMarkingColours : public QObject {
    Q_OBJECT

private slots:
    void countsNeverDependOnTheColour_data();
    void countsNeverDependOnTheColour();
    void colourChosenBetweenCalculations_data();
    void colourChosenBetweenCalculations();
};

void TestMarkingColours::countsNeverDependOnTheColour_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("colour");
    QTest::addColumn<QList<double>>("limits");
    const QList<std::tuple<const char*, const char*, int>> colours{
        {"green", "menuMarkGreen", 32768},
        {"magenta", "menuMarkMagenta", objects_window::kMarkMagenta},
        {"cyan", "menuMarkCyan", objects_window::kMarkCyan}};
    // Down after up (the green marks count again), down to 0 (nothing is
    // dark, marks stay), a tiny limit (only black is dark, the marking
    // green light), and back up.
    const QList<QList<double>> sequences{{225, 100}, {100, 0, 200}, {0.3, 150}, {250, 0.3, 90}};
    for (const auto& [name, entry, colour] : colours)
        for (const QList<double>& limits : sequences) {
            QStringList texts;
            for (double limit : limits)
                texts << QString::number(limit);
            QTest::addRow("%s, %s", name, qPrintable(texts.join(" then ")))
                << QString::fromLatin1(entry) << colour << limits;
        }
}

void TestMarkingColours::countsNeverDependOnTheColour()
{
    QFETCH(QString, entry);
    QFETCH(int, colour);
    QFETCH(QList<double>, limits);
    ObjectsHarness harness;
    // The picture view's menu offers the colours.
    auto* choice = harness.window->findChild<QAction*>(entry);
    QVERIFY(choice);
    choice->trigger();
    QVERIFY(choice->isChecked());
    harness.load(harness.write(coloursPicture(), "colours.png"));
    objects_window::ObjectsWindow* objects = harness.openObjects(false);
    QVERIFY(objects);

    DesignedMarking designed(coloursPicture());
    for (const double limit : limits) {
        // The objects are those of the dark pixels of the designed marking.
        const auto expected = object_reference::floodFillObjects(darkMask(designed.picture, limit),
                                                                 measure::Connectivity::Eight);
        const std::uint64_t dark = designed.calculate(limit);
        harness.control<QLineEdit>("txtmez")->setText(QString::number(limit));
        harness.calculate();
        QCOMPARE(harness.text("lblpixs"), QString::number(dark));

        ObjectsHarness::waitForObjects(objects);
        QCOMPARE(objects->model().rowCount(), int(expected.size()));

        // What the designed marking painted shows in the chosen colour;
        // everything else as it is.
        const QImage& shown = harness.surface()->picture();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb expectedPixel = designed.marked.pixelIndex(x, y) ? argbOf(colour) : designed.picture.pixel(x, y);
                QCOMPARE(shown.pixel(x, y), expectedPixel);
            }
    }
}

void TestMarkingColours::colourChosenBetweenCalculations_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::newRow("down") << 225.0 << 100.0;
    QTest::newRow("to a limit where green is light") << 200.0 << 0.3;
    QTest::newRow("up") << 90.0 << 250.0;
}

// Without the Objects window, a green calculation keeps nothing aside; the
// marked pixels are found again when another colour is chosen afterwards.
void TestMarkingColours::colourChosenBetweenCalculations()
{
    QFETCH(double, first);
    QFETCH(double, second);
    ObjectsHarness harness;
    harness.load(harness.write(coloursPicture(), "colours.png"));
    DesignedMarking designed(coloursPicture());

    designed.calculate(first);
    harness.control<QLineEdit>("txtmez")->setText(QString::number(first));
    harness.calculate();
    harness.window->findChild<QAction*>("menuMarkCyan")->trigger();
    const auto expected = object_reference::floodFillObjects(darkMask(designed.picture, second),
                                                             measure::Connectivity::Four);
    const std::uint64_t dark = designed.calculate(second);
    harness.control<QLineEdit>("txtmez")->setText(QString::number(second));
    harness.calculate();
    QCOMPARE(harness.text("lblpixs"), QString::number(dark));
    for (int y = 0; y < designed.picture.height(); ++y)
        for (int x = 0; x < designed.picture.width(); ++x)
            QCOMPARE(harness.surface()->picture().pixel(x, y),
                     designed.marked.pixelIndex(x, y) ? argbOf(objects_window::kMarkCyan) : designed.picture.pixel(x, y));

    objects_window::ObjectsWindow* objects = harness.openObjects();
    ObjectsHarness::part<QComboBox>(objects, "cboconnect")->setCurrentIndex(1);
    ObjectsHarness::waitForObjects(objects);
    QCOMPARE(objects->model().rowCount(), int(expected.size()));
}

QTEST_MAIN(TestMarkingColours)
#include "test_marking_colours.moc"
