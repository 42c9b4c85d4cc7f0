// The picture view's context menu through the real window: a right click on
// any part of the view and the keyboard open it, screen readers read it, its
// zoom entries zoom, and it is nowhere to be seen at rest.

#include "main_window/picture_menu.h"
#include "main_window/picture_surface.h"
#include "window_harness.h"

#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTableWidget>
#include <QTimer>

#include <functional>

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
    void everyFeatureIsFoundFromInsideTheWindow();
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

// Nothing the window does needs a key known beforehand: the menu names the
// calibration panel (and opens it), and "What this window can do" (Shift+F1
// anywhere, or the menu) lists every menu entry with its key and what lies
// outside the menu, in a table the keyboard and screen readers read.
void TestPictureMenu::everyFeatureIsFoundFromInsideTheWindow()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    auto* menu = menuOf(h);

    // The panel from the menu, and back with the key the entry names.
    QAction* panel = h.window->findChild<QAction*>(QStringLiteral("actPanel"));
    QVERIFY(panel != nullptr && menu->actions().contains(panel));
    QVERIFY(panel->text().endsWith("\tCtrl+Alt+Shift+G"));
    QVERIFY(!panel->toolTip().isEmpty() && menu->toolTipsVisible());
    panel->trigger();
    QVERIFY(h.control("pic")->isHidden());
    QVERIFY(!h.control("butfit")->isHidden() && !h.control("scalebox")->isHidden());
    QTest::keyClick(h.control("txtsmer"), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QVERIFY(!h.control("pic")->isHidden());

    // Shift+F1 from a text box opens the list, with the focus in its table.
    QAction* features = h.window->featuresAction();
    QVERIFY(menu->actions().contains(features));
    h.control("txtmez")->setFocus();
    QTest::keyClick(h.control("txtmez"), Qt::Key_F1, Qt::ShiftModifier);
    auto* dialog = h.window->findChild<QDialog*>(QStringLiteral("featuresDialog"));
    QVERIFY(dialog != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(h.control<QLineEdit>("txtmez")->text(), QStringLiteral("225"));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tblfeatures"));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(table));
    // Rows as high as their words at the dialog's width, as placed or as
    // widened, not at the narrow table before it was laid out (which left
    // a few tall rows in sight and the rest to scroll to).
    dialog->resize(900, dialog->height());
    QTest::qWait(20);
    const QAbstractItemView* view = table;
    for (int row = 0; row < table->rowCount(); ++row)
        QVERIFY2(table->rowHeight(row) <= std::max(view->sizeHintForRow(row), table->verticalHeader()->minimumSectionSize()),
                 qPrintable(QStringLiteral("row %1: %2 px for %3 px of words")
                                .arg(row)
                                .arg(table->rowHeight(row))
                                .arg(view->sizeHintForRow(row))));

    // Read as a screen reader does: every cell's text.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(table);
    QVERIFY(accessible != nullptr && accessible->tableInterface() != nullptr);
    QAccessibleTableInterface* cells = accessible->tableInterface();
    QCOMPARE(cells->columnCount(), 2);
    QMap<QString, QString> how;
    for (int row = 0; row < cells->rowCount(); ++row)
        how.insert(cells->cellAt(row, 0)->text(QAccessible::Name), cells->cellAt(row, 1)->text(QAccessible::Name));
    QCOMPARE(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name),
             QStringLiteral("What this window can do"));
    auto* intro = dialog->findChild<QLabel*>(QStringLiteral("lblfeatures"));
    QCOMPARE(QAccessible::queryAccessibleInterface(intro)->text(QAccessible::Name), intro->text());
    QCOMPARE(QAccessible::queryAccessibleInterface(dialog->findChild<QWidget*>(QStringLiteral("butclosefeatures")))
                 ->text(QAccessible::Name),
             QStringLiteral("Close"));

    // Every entry of the menu and of its submenus, with its key.
    const std::function<void(const QMenu*)> check = [&](const QMenu* from) {
        for (const QAction* entry : from->actions()) {
            if (entry->isSeparator())
                continue;
            if (entry->menu()) {
                check(entry->menu());
                continue;
            }
            QString text = entry->text().section('\t', 0, 0);
            text.remove('&');
            if (text.endsWith(QChar(0x2026)))
                text.chop(1);
            QVERIFY2(how.contains(text), qPrintable(text));
            QVERIFY2(how[text].startsWith("Picture menu"), qPrintable(how[text]));
            const QString key = entry->shortcut().isEmpty() ? entry->text().section('\t', 1)
                                                            : entry->shortcut().toString(QKeySequence::NativeText);
            QVERIFY2(how[text].contains(key), qPrintable(text + ": " + how[text]));
        }
    };
    check(menu);
    for (const QString& text : {"Lesions", "Objects", "Histogram and suggested limit", "Green", "User guide",
                                "Calibration and scale panel", "NGRDI rule"})
        QVERIFY2(how.contains(text), qPrintable(text));
    QVERIFY(how.value("Calibration and scale panel").contains("Ctrl+Alt+Shift+G"));
    QVERIFY(how.value("Green").startsWith("Picture menu (right-click the picture, or Shift+F10 or the Menu key) "
                                          "\u2192 Marking colour"));
    // What lies outside the menu.
    QVERIFY(how.value("Zoom with the wheel").contains("Ctrl+wheel"));
    QVERIFY(how.value("Measure only a region").contains("Shift+drag"));
    QVERIFY(how.value("Load a picture").contains("drop"));

    // Shift+F1 again brings the same list forward; Esc closes it.
    features->trigger();
    QCOMPARE(h.window->findChildren<QDialog*>(QStringLiteral("featuresDialog")).size(), 1);
    QTest::keyClick(table, Qt::Key_Escape);
    QTRY_VERIFY(h.window->findChild<QDialog*>(QStringLiteral("featuresDialog")) == nullptr);
}

QTEST_MAIN(TestPictureMenu)
#include "test_picture_menu.moc"
