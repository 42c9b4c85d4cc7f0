// The picture view's context menu through the real window: a right click on
// any part of the view and the keyboard open it, screen readers read it, its
// zoom entries zoom, and it is nowhere to be seen at rest.

#include "main_window/picture_menu.h"
#include "main_window/picture_surface.h"
#include "window_harness.h"

#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QTimer>

namespace {

main_window::PictureMenu* menuOf(const WindowHarness& h)
{
    return h.window->findChild<main_window::PictureMenu*>(QStringLiteral("picmenu"));
}

} // namespace

class TestPictureMenu : public QObject {
    Q_OBJECT

private slots:
    void opensFromEveryPartOfTheView_data();
    void opensFromEveryPartOfTheView();
    void keyboardOpensItAndAnEntryRuns();
    void screenReadersReadTheMenuAndItsEntries();
};

void TestPictureMenu::opensFromEveryPartOfTheView_data()
{
    QTest::addColumn<QByteArray>("part");
    QTest::addColumn<bool>("byKeyboard");
    for (const char* part : {"pic", "picInside", "img"}) {
        QTest::addRow("%s, mouse", part) << QByteArray(part) << false;
        QTest::addRow("%s, Menu key", part) << QByteArray(part) << true;
    }
}

void TestPictureMenu::opensFromEveryPartOfTheView()
{
    QFETCH(QByteArray, part);
    QFETCH(bool, byKeyboard);
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    auto* menu = menuOf(h);
    QVERIFY(menu != nullptr);
    QVERIFY(!menu->isVisible());

    QWidget* target = h.control(part.constData());
    QVERIFY(target != nullptr);
    const QPoint at = target->rect().center();
    QContextMenuEvent event(byKeyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, at,
                            target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
}

void TestPictureMenu::keyboardOpensItAndAnEntryRuns()
{
    WindowHarness h;
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(Qt::white);
    h.load(h.write(picture, QStringLiteral("white.png")));
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    h.control("pic")->setFocus();
    auto* menu = menuOf(h);

    // The Menu key on the focused view, then Down to "Zoom out" and Enter.
    QTest::keyClick(h.control("pic"), Qt::Key_Menu);
    QTRY_VERIFY(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(menu->activeAction()->text(), QStringLiteral("Zoom out"));
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());
    QVERIFY(h.window->zoom() < 1.0);

    // Shift+F10 too, and Escape closes it without doing anything.
    const double zoom = h.window->zoom();
    QTest::keyClick(h.control("pic"), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(h.window->zoom(), zoom);
}

void TestPictureMenu::screenReadersReadTheMenuAndItsEntries()
{
    WindowHarness h;
    auto* menu = menuOf(h);
    menu->popup(QPoint(10, 10));
    QTRY_VERIFY(menu->isVisible());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menu);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::PopupMenu);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Picture"));
    QStringList entries;
    for (int i = 0; i < accessible->childCount(); ++i) {
        // Separators between groups of entries read as separators.
        if (accessible->child(i)->role() == QAccessible::Separator)
            continue;
        QCOMPARE(accessible->child(i)->role(), QAccessible::MenuItem);
        entries << accessible->child(i)->text(QAccessible::Name);
    }
    // The zoom steps first; the other features' entries follow.
    QCOMPARE(entries.mid(0, 4), (QStringList{QStringLiteral("Zoom in"), QStringLiteral("Zoom out"),
                                             QStringLiteral("Whole picture"), QStringLiteral("Actual size")}));
    for (const QString& entry : {QStringLiteral("Copy results"), QStringLiteral("Objects\u2026"),
                                 QStringLiteral("Marking colour"), QStringLiteral("Reload picture")})
        QVERIFY2(entries.contains(entry), qPrintable(entry));
    menu->hide();
}

QTEST_MAIN(TestPictureMenu)
#include "test_picture_menu.moc"
