/*
 * Tests the About window built directly or opened through showAbout, over one parent widget kept
 * shown for the whole run. initTestCase gives the application the font the program uses, so sizes,
 * places and fits are checked under that font. textsAreNotCutOff swaps the font only around one
 * construction and puts it back at once. The checks cover closing and freeing, texts taken from
 * AppFacts, the frame's flags, size and centring, each control's place, the separator's pixels,
 * that no text is cut off under several fonts, and focus.
 */
#include "about_window/about_window.h"
#include "about_window/show_about.h"
#include "platform/app_facts.h"
#include "tests/about_window/modal_about.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

using about_window::AboutWindow;

namespace {

// Default AppFacts, so the texts expected are the defaults: "About skotula", "skotula", "Version
// 1.0.0".
SeenAbout openAndCloseDirectly(QWidget* parent, const std::function<void(QWidget*)>& close)
{
    return openAndClose([parent] { about_window::showAbout(platform::AppFacts{}, parent); }, close);
}

} // namespace

class AboutWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void closesAndIsFreed_data();
    void closesAndIsFreed();
    void everyOpeningIsANewWindowWithTheSameTexts();
    void textsFollowTheFacts();
    void frameAndPlaces();
    void separatorIsEtched();
    void textsAreNotCutOff_data();
    void textsAreNotCutOff();
    void onlyOkTakesTheFocus();

private:
    // Parent of every About window here; closesAndIsFreed checks that none is left among its
    // children.
    QWidget m_parent;
};

void AboutWindowTest::initTestCase()
{
    // The font the program sets for the whole application.
    QFont programFont(QStringLiteral("Liberation Sans"));
    // 7.5 points, the size every later layout check assumes unless a row of textsAreNotCutOff sets
    // another.
    programFont.setPointSizeF(7.5);
    QApplication::setFont(programFont);
    m_parent.resize(400, 300);
    m_parent.show();
    // Waiting for the parent to be exposed gives the modal and active checks a real window behind
    // the About.
    QVERIFY(QTest::qWaitForWindowExposed(&m_parent));
}

void AboutWindowTest::closesAndIsFreed_data()
{
    addCloseRows();
}

void AboutWindowTest::closesAndIsFreed()
{
    QFETCH(CloseBy, way);
    const SeenAbout seen = openAndCloseDirectly(&m_parent, [way](QWidget* window) { closeAbout(window, way); });

    QVERIFY2(seen.opened, "the About window did not close the way asked");
    QVERIFY(seen.modal);
    // Opened directly over a shown parent, the About window must also become the active window.
    QVERIFY(seen.active);
    QCOMPARE(seen.caption, QStringLiteral("About skotula"));
    QCOMPARE(seen.title, QStringLiteral("skotula"));
    QCOMPARE(seen.version, QStringLiteral("Version 1.0.0"));
    QCOMPARE(seen.description, QStringLiteral("Determination of dark area."));
    QCOMPARE(seen.focused, QStringLiteral("cmdOK"));
    QCOMPARE(seen.parent.data(), &m_parent);
    QVERIFY2(seen.window.isNull(), "the closed About window was not freed");
    // Freed also means it is no longer among the parent's children.
    QVERIFY(m_parent.findChildren<AboutWindow*>().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
}

void AboutWindowTest::everyOpeningIsANewWindowWithTheSameTexts()
{
    const auto pressOk = [](QWidget* window) { pressOnFocus(window, Qt::Key_Return); };
    const SeenAbout first = openAndCloseDirectly(&m_parent, pressOk);
    const SeenAbout second = openAndCloseDirectly(&m_parent, pressOk);

    QVERIFY(first.opened);
    QVERIFY(second.opened);
    QVERIFY(first.window.isNull());
    QVERIFY(second.window.isNull());
    // The second opening is compared with the first, and its version once against the fixed text,
    // so two equally wrong windows still fail.
    QCOMPARE(second.caption, first.caption);
    QCOMPARE(second.title, first.title);
    QCOMPARE(second.version, first.version);
    QCOMPARE(second.description, first.description);
    QCOMPARE(second.version, QStringLiteral("Version 1.0.0"));
    QCOMPARE(second.focused, QStringLiteral("cmdOK"));
}

void AboutWindowTest::textsFollowTheFacts()
{
    platform::AppFacts facts;
    // A non-ASCII title checks that the title is carried into both the caption and the label
    // unchanged; the version is major, minor and revision joined by dots.
    facts.title = QStringLiteral("Měřič");
    facts.major = 12;
    facts.minor = 0;
    facts.revision = 3456;
    AboutWindow window(facts, &m_parent);

    QCOMPARE(window.windowTitle(), QStringLiteral("About Měřič"));
    QCOMPARE(aboutLabelText(&window, "lblTitle"), QStringLiteral("Měřič"));
    // Plain decimal: no digit grouping, whatever the locale.
    QCOMPARE(aboutLabelText(&window, "lblVersion"), QStringLiteral("Version 12.0.3456"));
}

void AboutWindowTest::frameAndPlaces()
{
    AboutWindow window(platform::AppFacts{}, &m_parent);

    QCOMPARE(window.objectName(), QStringLiteral("about"));
    const Qt::WindowFlags flags = window.windowFlags();
    // Only the window type bits are compared, so the hint flags checked next do not disturb it.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window.size(), QSize(382, 172));
    QCOMPARE(window.minimumSize(), window.maximumSize());

    const QRect screen = window.screen()->availableGeometry();
    // Within one pixel, allowing for a halved odd difference between window and screen.
    QVERIFY(qAbs(window.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(window.geometry().center().y() - screen.center().y()) <= 1);

    // Top-left corners and widths from the layout in twips, 15 to a pixel.
    const struct { const char* name; QRect place; } expected[] = {
        {"lblTitle", {70, 16, 259, 32}},
        {"lblVersion", {70, 52, 259, 15}},
        {"lblDescription", {70, 75, 259, 22}},
        {"lblDisclaimer", {17, 112, 338, 23}},
        {"Label1", {16, 144, 259, 22}},
        {"cmdOK", {283, 144, 84, 23}},
    };
    // The lblTitle left edge of 70 pixels is 1050 twips divided by 15.
    for (const auto& [name, place] : expected) {
        auto* control = window.findChild<QWidget*>(QLatin1String(name));
        QVERIFY2(control, name);
        QCOMPARE(control->pos(), place.topLeft());
        QCOMPARE(control->width(), place.width());
        // A taller font may grow a label, never shrink it.
        QVERIFY2(control->height() >= place.height(), name);
        QVERIFY2(window.rect().contains(control->geometry()), name);
    }
}

void AboutWindowTest::separatorIsEtched()
{
    AboutWindow window(platform::AppFacts{}, &m_parent);
    // Not shown on screen, so grab() renders the window without it ever appearing.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    const QImage picture = window.grab().toImage();

    // Grey over white: the grey row on top, the white row just below it.
    const QColor grey(128, 128, 128);
    // Row 104 grey and row 105 white at both ends and in the middle: a one-pixel grey line
    // directly above a one-pixel white line.
    for (int x : {8, 200, 377}) {
        QCOMPARE(picture.pixelColor(x, 104), grey);
        QCOMPARE(picture.pixelColor(x, 105), QColor(Qt::white));
    }
    QCOMPARE(picture.pixelColor(378, 104), grey); // the grey line runs one pixel further
    // The grey line starts at x 8, and it is one pixel tall, with neither row 103 grey nor row 106
    // white.
    QVERIFY(picture.pixelColor(7, 104) != grey);
    QVERIFY(picture.pixelColor(200, 103) != grey);
    QVERIFY(picture.pixelColor(200, 106) != QColor(Qt::white));
}

void AboutWindowTest::textsAreNotCutOff_data()
{
    QTest::addColumn<QFont>("appFont");
    QFont programFont(QStringLiteral("Liberation Sans"));
    programFont.setPointSizeF(7.5);
    QTest::newRow("Liberation Sans 7.5 (the program's)") << programFont;
    QTest::newRow("Liberation Sans 8") << QFont(QStringLiteral("Liberation Sans"), 8);
    // The program's own font, then a slightly larger one and a wider family at 10 points, to show
    // the texts still fit when labels need more room.
    QTest::newRow("DejaVu Sans 10") << QFont(QStringLiteral("DejaVu Sans"), 10);
}

void AboutWindowTest::textsAreNotCutOff()
{
    QFETCH(QFont, appFont);
    const QFont before = QApplication::font();
    // The font is set only for the construction and restored at once, so later rows and tests keep
    // the program's font.
    QApplication::setFont(appFont);
    AboutWindow window(platform::AppFacts{}, &m_parent);
    QApplication::setFont(before);

    const auto labels = window.findChildren<QLabel*>();
    // Exactly five labels, so the loop checks every text the window shows.
    QCOMPARE(labels.size(), 5);
    for (QLabel* label : labels) {
        const QFontMetrics metrics = label->fontMetrics();
        const QRect inside = label->contentsRect();
        const QString what = label->objectName() + QStringLiteral(": ") + label->text();
        // Both the text's width and one line's height must fit inside the label's contents
        // rectangle.
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= inside.width(), qPrintable(what));
        QVERIFY2(metrics.height() <= inside.height(), qPrintable(what));
        QVERIFY2(window.rect().contains(label->geometry()), qPrintable(what));
    }
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    QVERIFY(ok->fontMetrics().horizontalAdvance(ok->text()) < ok->width());
    // The title really is large, bold and italic next to the others.
    auto* title = window.findChild<QLabel*>(QStringLiteral("lblTitle"));
    QVERIFY(title->font().bold());
    QVERIFY(title->font().italic());
    // The same 17.25 points for every font row, so the title's size does not follow the
    // application font.
    QCOMPARE(title->font().pointSizeF(), 17.25);
}

void AboutWindowTest::onlyOkTakesTheFocus()
{
    AboutWindow window(platform::AppFacts{}, &m_parent);
    const auto controls = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QVERIFY(controls.size() >= 8);
    for (QWidget* control : controls) {
        const bool isOk = control->objectName() == QStringLiteral("cmdOK");
        // Every direct child is checked: any control added later must have no focus, unless it is
        // cmdOK.
        QCOMPARE(control->focusPolicy() != Qt::NoFocus, isOk);
    }
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    // As the default button, OK is the one Return presses, which
    // everyOpeningIsANewWindowWithTheSameTexts relies on to close the window.
    QVERIFY(ok->isDefault());
}

QTEST_MAIN(AboutWindowTest)
#include "about_window_test.moc"
