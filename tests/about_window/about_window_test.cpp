#include "about_window/about_window.h"
#include "about_window/show_about.h"
#include "platform/app_facts.h"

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

// What a test saw of the About window while showAbout() was blocked in it.
struct Seen {
    bool opened = false;
    bool modal = false;
    bool active = false;
    QString caption;
    QString title;
    QString version;
    QString description;
    QString focused;
    QPointer<QWidget> window;
};

QString labelText(QWidget* window, const char* name)
{
    auto* label = window->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Runs showAbout() and, once its window is up, records what it shows and
// hands it to `close`. A safety net shuts any window still open after a few
// seconds, so a close that does not work fails the test instead of hanging it.
Seen openAndClose(const platform::AppFacts& facts, QWidget* parent,
                  const std::function<void(QWidget*)>& close)
{
    Seen seen;
    bool rescued = false;
    QTimer::singleShot(0, [&] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window)
            return;
        // The window system activates the new window a moment after it shows.
        seen.active = QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
        seen.opened = true;
        seen.window = window;
        seen.modal = window->isModal() && window->windowModality() != Qt::NonModal;
        seen.caption = window->windowTitle();
        seen.title = labelText(window, "lblTitle");
        seen.version = labelText(window, "lblVersion");
        seen.description = labelText(window, "lblDescription");
        if (QWidget* focus = QApplication::focusWidget())
            seen.focused = focus->objectName();
        close(window);
    });
    QTimer safetyNet;
    safetyNet.setSingleShot(true);
    QObject::connect(&safetyNet, &QTimer::timeout, [&] {
        if (QWidget* window = QApplication::activeModalWidget()) {
            rescued = true;
            window->close();
        }
    });
    safetyNet.start(5000);

    about_window::showAbout(facts, parent);

    safetyNet.stop();
    if (rescued)
        seen.opened = false; // it did not close the way the test asked
    return seen;
}

void pressOnFocus(QWidget* window, Qt::Key key)
{
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key);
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
    QWidget m_parent;
};

void AboutWindowTest::initTestCase()
{
    // The font the program sets for the whole application.
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 8));
    m_parent.resize(400, 300);
    m_parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_parent));
}

void AboutWindowTest::closesAndIsFreed_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("Enter") << 0;
    QTest::newRow("Return") << 1;
    QTest::newRow("Esc") << 2;
    QTest::newRow("OK clicked") << 3;
    QTest::newRow("close box") << 4;
}

void AboutWindowTest::closesAndIsFreed()
{
    QFETCH(int, way);
    const auto close = [way](QWidget* window) {
        switch (way) {
        case 0: pressOnFocus(window, Qt::Key_Enter); break;
        case 1: pressOnFocus(window, Qt::Key_Return); break;
        case 2: pressOnFocus(window, Qt::Key_Escape); break;
        case 3: QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("cmdOK")),
                                  Qt::LeftButton); break;
        case 4: window->close(); break;
        }
    };
    const Seen seen = openAndClose(platform::AppFacts{}, &m_parent, close);

    QVERIFY2(seen.opened, "the About window did not close the way asked");
    QVERIFY(seen.modal);
    QVERIFY(seen.active);
    QCOMPARE(seen.caption, QStringLiteral("About skotula"));
    QCOMPARE(seen.title, QStringLiteral("skotula"));
    QCOMPARE(seen.version, QStringLiteral("Version 1.0.0"));
    QCOMPARE(seen.description, QStringLiteral("Determination of dark area."));
    QCOMPARE(seen.focused, QStringLiteral("cmdOK"));
    QVERIFY2(seen.window.isNull(), "the closed About window was not freed");
    QVERIFY(m_parent.findChildren<AboutWindow*>().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
}

void AboutWindowTest::everyOpeningIsANewWindowWithTheSameTexts()
{
    const auto pressOk = [](QWidget* window) { pressOnFocus(window, Qt::Key_Return); };
    const Seen first = openAndClose(platform::AppFacts{}, &m_parent, pressOk);
    const Seen second = openAndClose(platform::AppFacts{}, &m_parent, pressOk);

    QVERIFY(first.opened);
    QVERIFY(second.opened);
    QVERIFY(first.window.isNull());
    QVERIFY(second.window.isNull());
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
    facts.title = QStringLiteral("Měřič");
    facts.major = 12;
    facts.minor = 0;
    facts.revision = 3456;
    AboutWindow window(facts, &m_parent);

    QCOMPARE(window.windowTitle(), QStringLiteral("About Měřič"));
    QCOMPARE(labelText(&window, "lblTitle"), QStringLiteral("Měřič"));
    // Plain decimal: no digit grouping, whatever the locale.
    QCOMPARE(labelText(&window, "lblVersion"), QStringLiteral("Version 12.0.3456"));
}

void AboutWindowTest::frameAndPlaces()
{
    AboutWindow window(platform::AppFacts{}, &m_parent);

    QCOMPARE(window.objectName(), QStringLiteral("about"));
    const Qt::WindowFlags flags = window.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window.size(), QSize(382, 172));
    QCOMPARE(window.minimumSize(), window.maximumSize());

    const QRect screen = window.screen()->availableGeometry();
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
    for (const auto& [name, place] : expected) {
        auto* control = window.findChild<QWidget*>(QLatin1String(name));
        QVERIFY2(control, name);
        QCOMPARE(control->pos(), place.topLeft());
        QCOMPARE(control->width(), place.width());
        // A taller font may grow a label, never shrink it.
        QVERIFY2(control->height() >= place.height(), name);
        QVERIFY2(!control->accessibleName().isEmpty(), name);
        QVERIFY2(window.rect().contains(control->geometry()), name);
    }
}

void AboutWindowTest::separatorIsEtched()
{
    AboutWindow window(platform::AppFacts{}, &m_parent);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    const QImage picture = window.grab().toImage();

    // Grey over white: the grey row on top, the white row just below it.
    const QColor grey(128, 128, 128);
    for (int x : {8, 200, 377}) {
        QCOMPARE(picture.pixelColor(x, 104), grey);
        QCOMPARE(picture.pixelColor(x, 105), QColor(Qt::white));
    }
    QCOMPARE(picture.pixelColor(378, 104), grey); // the grey line runs one pixel further
    QVERIFY(picture.pixelColor(7, 104) != grey);
    QVERIFY(picture.pixelColor(200, 103) != grey);
    QVERIFY(picture.pixelColor(200, 106) != QColor(Qt::white));
}

void AboutWindowTest::textsAreNotCutOff_data()
{
    QTest::addColumn<QFont>("appFont");
    QTest::newRow("Liberation Sans 8") << QFont(QStringLiteral("Liberation Sans"), 8);
    QTest::newRow("DejaVu Sans 10") << QFont(QStringLiteral("DejaVu Sans"), 10);
}

void AboutWindowTest::textsAreNotCutOff()
{
    QFETCH(QFont, appFont);
    const QFont before = QApplication::font();
    QApplication::setFont(appFont);
    AboutWindow window(platform::AppFacts{}, &m_parent);
    QApplication::setFont(before);

    const auto labels = window.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 5);
    for (QLabel* label : labels) {
        const QFontMetrics metrics = label->fontMetrics();
        const QRect inside = label->contentsRect();
        const QString what = label->objectName() + QStringLiteral(": ") + label->text();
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
    QCOMPARE(title->font().pointSizeF(), 17.25);
}

void AboutWindowTest::onlyOkTakesTheFocus()
{
    AboutWindow window(platform::AppFacts{}, &m_parent);
    const auto controls = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QVERIFY(controls.size() >= 8);
    for (QWidget* control : controls) {
        const bool isOk = control->objectName() == QStringLiteral("cmdOK");
        QCOMPARE(control->focusPolicy() != Qt::NoFocus, isOk);
    }
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    QVERIFY(ok->isDefault());
}

QTEST_MAIN(AboutWindowTest)
#include "about_window_test.moc"
