// The Classes dialog as a person uses it, through its real widgets: classes
// added by the keyboard alone, samples painted with the arrow keys and
// Space and with the mouse, the preview's pixels in the classes' colours,
// Undo, the model saved and opened again, bad files refused with nothing
// changed, and every control named for a screen reader.

#include "classes_window/classes_dialog.h"
#include "classes_window/sample_view.h"

#include "measure/colour_classes.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <tuple>

using classes_window::ClassesDialog;
using classes_window::SampleView;

namespace {

// 40 x 20: the left half brown (a lesion), the right half green (a leaf),
// the bottom four rows blue paper. Each class's pixels are known here.
QImage halves()
{
    QImage picture(40, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, y >= 16 ? qRgb(30, 40, 200) : x < 20 ? qRgb(130, 80, 30) : qRgb(40, 150, 40));
    return picture;
}

template <class T>
T* child(QWidget* dialog, const char* name)
{
    T* found = dialog->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// Adds a class by the keyboard: the name typed, the kind chosen, Enter.
void addByKeyboard(ClassesDialog& dialog, const QString& name, int kind)
{
    auto* box = child<QLineEdit>(&dialog, "txtClassName");
    auto* kinds = child<QComboBox>(&dialog, "cboClassKind");
    kinds->setFocus();
    kinds->setCurrentIndex(kind);
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, name);
    QTest::keyClick(box, Qt::Key_Return);
}

// Paints at (x, y) of the picture by the keyboard: the cross moved there from where it stands.
void paintByKeys(SampleView* view, int x, int y)
{
    view->setFocus();
    while (view->cross().x() < x)
        QTest::keyClick(view, Qt::Key_Right);
    while (view->cross().x() > x)
        QTest::keyClick(view, Qt::Key_Left);
    while (view->cross().y() < y)
        QTest::keyClick(view, Qt::Key_Down);
    while (view->cross().y() > y)
        QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Space);
}

QString statusOf(ClassesDialog& dialog) { return child<QLabel>(&dialog, "lblClassStatus")->text(); }

} // namespace

class TestClassesDialog : public QObject {
    Q_OBJECT

private slots:
    void teachesByKeyboardAndMouseAndMeasures()
    {
        ClassesDialog dialog(halves());
        dialog.resize(900, 500);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QVERIFY(statusOf(dialog).startsWith(QLatin1String("Not ready:")));
        addByKeyboard(dialog, QStringLiteral("lesion"), 0);
        addByKeyboard(dialog, QStringLiteral("healthy"), 1);
        addByKeyboard(dialog, QStringLiteral("paper"), 2);
        QCOMPARE(dialog.samples().classes().size(), std::size_t(3));
        QCOMPARE(statusOf(dialog), QStringLiteral("Not ready: the class 'lesion' has no samples."));
        // A name taken, and one that is no class name: refused, nothing added.
        addByKeyboard(dialog, QStringLiteral("paper"), 2);
        QVERIFY(statusOf(dialog).contains(QLatin1String("already")));
        addByKeyboard(dialog, QStringLiteral("two words"), 2);
        QVERIFY(statusOf(dialog).contains(QLatin1String("1 to 32 letters")));
        QCOMPARE(dialog.samples().classes().size(), std::size_t(3));

        auto* list = child<QListWidget>(&dialog, "lstClasses");
        SampleView* view = dialog.view();
        child<QSpinBox>(&dialog, "spnBrush")->setValue(1);
        list->setCurrentRow(0);
        paintByKeys(view, 5, 5);
        QCOMPARE(dialog.samples().samplesOf(0), std::uint64_t(9));
        list->setCurrentRow(1);
        paintByKeys(view, 30, 8);
        // The paper by a mouse drag: one stroke.
        list->setCurrentRow(2);
        QTest::mousePress(view, Qt::LeftButton, {}, view->widgetPointOf({5, 18}));
        QTest::mouseMove(view, view->widgetPointOf({30, 18}));
        QTest::mouseRelease(view, Qt::LeftButton, {}, view->widgetPointOf({30, 18}));
        QCOMPARE(dialog.samples().strokes().size(), std::size_t(3));
        QVERIFY(dialog.samples().samplesOf(2) > 0);
        QCOMPARE(statusOf(dialog), QStringLiteral("Ready: 3 classes make a model."));

        // The preview: every pixel in its class's colour.
        QVERIFY(child<QCheckBox>(&dialog, "chkPreview")->isChecked());
        const QImage shown = view->grab().toImage();
        const auto colourAt = [&](int x, int y) { return QColor(shown.pixel(view->widgetPointOf({x, y}))); };
        QCOMPARE(colourAt(3, 3), dialog.samples().classes()[0].colour);
        QCOMPARE(colourAt(35, 12), dialog.samples().classes()[1].colour);
        QCOMPARE(colourAt(20, 19), dialog.samples().classes()[2].colour);

        // Measure: the whole picture's pixels of each class, and severity.
        auto* measure = child<QPushButton>(&dialog, "btnMeasureClasses");
        QVERIFY(measure->isEnabled());
        QTest::mouseClick(measure, Qt::LeftButton);
        QCOMPARE(child<QLabel>(&dialog, "lblClassResult")->text(),
                 QStringLiteral("lesion 320 px, healthy 320 px, paper 160 px; severity 50.00 % (symptom pixels / "
                                "leaf pixels, the whole picture, no floor)"));

        // Undo (Ctrl+Z) takes back the drag: the paper has no samples again.
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(dialog.samples().strokes().size(), std::size_t(2));
        QCOMPARE(statusOf(dialog), QStringLiteral("Not ready: the class 'paper' has no samples."));
        QVERIFY(!measure->isEnabled());
    }

    void savesOpensAndRefusesBadFiles()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("taught.classes"));
        ClassesDialog dialog(halves());
        dialog.show();
        QString chosen = path;
        dialog.setFileChooser([&chosen](bool) { return chosen; });
        dialog.setColourChooser([](const QColor&) { return QColor(255, 0, 255); });
        addByKeyboard(dialog, QStringLiteral("brown"), 0);
        addByKeyboard(dialog, QStringLiteral("green"), 1);
        auto* list = child<QListWidget>(&dialog, "lstClasses");
        list->setCurrentRow(0);
        paintByKeys(dialog.view(), 4, 4);
        // The colour chosen, and a rename.
        QTest::mouseClick(child<QPushButton>(&dialog, "btnClassColour"), Qt::LeftButton);
        auto* name = child<QLineEdit>(&dialog, "txtClassName");
        name->setText(QStringLiteral("necrosis"));
        QTest::mouseClick(child<QPushButton>(&dialog, "btnRenameClass"), Qt::LeftButton);
        list->setCurrentRow(1);
        paintByKeys(dialog.view(), 30, 4);
        QTest::mouseClick(child<QPushButton>(&dialog, "btnSaveClasses"), Qt::LeftButton);
        QCOMPARE(statusOf(dialog), QStringLiteral("Saved as taught.classes."));

        // The file is the program's model: its hash line holds, its classes
        // as taught, the colour chosen.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        auto read = measure::readClassModel(text.toStdString());
        QVERIFY(std::holds_alternative<measure::ReadModel>(read));
        const measure::ClassModel& model = std::get<measure::ReadModel>(read).model;
        QCOMPARE(model.classes.size(), std::size_t(2));
        QCOMPARE(model.classes[0].name, std::string("necrosis"));
        QCOMPARE(model.classes[0].kind, measure::ClassKind::Symptom);
        QCOMPARE(model.classes[0].colour, (std::array<int, 3>{255, 0, 255}));
        QCOMPARE(model.classes[0].samples, std::uint64_t(25));
        QCOMPARE(model.classes[1].name, std::string("green"));

        // Opened in another dialog: the same classes, the same numbers.
        ClassesDialog again(halves());
        again.show();
        again.setFileChooser([&chosen](bool) { return chosen; });
        QTest::mouseClick(child<QPushButton>(&again, "btnOpenClasses"), Qt::LeftButton);
        QCOMPARE(again.samples().classes().size(), std::size_t(2));
        QCOMPARE(again.samples().samplesOf(0), std::uint64_t(25));
        QTest::mouseClick(child<QPushButton>(&again, "btnMeasureClasses"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(&dialog, "btnMeasureClasses"), Qt::LeftButton);
        QCOMPARE(child<QLabel>(&again, "lblClassResult")->text(), child<QLabel>(&dialog, "lblClassResult")->text());

        // A file edited by hand, or cut short: refused by name, nothing changed.
        for (const QByteArray& bad : {QByteArray(text).replace("necrosis", "necrosiz"), text.left(text.size() / 2)}) {
            chosen = folder.filePath(QStringLiteral("bad.classes"));
            QFile out(chosen);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bad);
            out.close();
            QTest::mouseClick(child<QPushButton>(&again, "btnOpenClasses"), Qt::LeftButton);
            QVERIFY2(statusOf(again).startsWith(QLatin1String("bad.classes is no model file:")),
                     qPrintable(statusOf(again)));
            QCOMPARE(again.samples().classes().size(), std::size_t(2));
            QCOMPARE(again.samples().classes()[0].name, QStringLiteral("necrosis"));
        }

        // Removing a class takes its samples; six classes at most.
        list = child<QListWidget>(&again, "lstClasses");
        list->setCurrentRow(0);
        QTest::mouseClick(child<QPushButton>(&again, "btnRemoveClass"), Qt::LeftButton);
        QCOMPARE(again.samples().classes().size(), std::size_t(1));
        for (const char* extra : {"a", "b", "c", "d", "e"})
            addByKeyboard(again, QLatin1String(extra), 1);
        QCOMPARE(again.samples().classes().size(), std::size_t(6));
        QVERIFY(!child<QPushButton>(&again, "btnAddClass")->isEnabled());
    }

    void readByScreenReadersAndTheKeyboard()
    {
        ClassesDialog dialog(halves());
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        addByKeyboard(dialog, QStringLiteral("lesion"), 0);
        // Every control has a name; a label's name is its text.
        const QList<QWidget*> controls = dialog.findChildren<QWidget*>();
        int named = 0;
        for (QWidget* control : controls) {
            // The dialog's own controls (not the parts Qt builds inside a box).
            const QString name = control->objectName();
            if (!control->isVisible()
                || !(name.startsWith(QLatin1String("lst")) || name.startsWith(QLatin1String("txt"))
                     || name.startsWith(QLatin1String("cbo")) || name.startsWith(QLatin1String("spn"))
                     || name.startsWith(QLatin1String("btn")) || name.startsWith(QLatin1String("chk"))
                     || name.startsWith(QLatin1String("lbl")) || name.startsWith(QLatin1String("view"))))
                continue;
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(control);
            QVERIFY(reader);
            QVERIFY2(!reader->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
            ++named;
        }
        QVERIFY(named >= 16);
        auto* status = child<QLabel>(&dialog, "lblClassStatus");
        QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name), status->text());
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog.view())->text(QAccessible::Name),
                 QStringLiteral("Picture for samples"));
        QVERIFY(!QAccessible::queryAccessibleInterface(dialog.view())->text(QAccessible::Description).isEmpty());
        // Tab reaches the picture, the list and the buttons, and back.
        QSet<QString> reached;
        for (int k = 0; k < 40; ++k) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.insert(QApplication::focusWidget()->objectName());
        }
        for (const char* name : {"lstClasses", "txtClassName", "cboClassKind", "spnBrush", "btnAddClass", "chkPreview",
                                 "btnSaveClasses", "btnOpenClasses", "viewSamples", "btnCloseClasses"})
            QVERIFY2(reached.contains(QLatin1String(name)), name);
        if (const QByteArray shot = qgetenv("SKOTULA_SCREENSHOT"); !shot.isEmpty()) {
            child<QListWidget>(&dialog, "lstClasses")->setCurrentRow(0);
            addByKeyboard(dialog, QStringLiteral("healthy"), 1);
            addByKeyboard(dialog, QStringLiteral("paper"), 2);
            auto* list = child<QListWidget>(&dialog, "lstClasses");
            for (const auto& [row, x, y] : {std::tuple{0, 6, 6}, std::tuple{1, 32, 6}, std::tuple{2, 20, 18}}) {
                list->setCurrentRow(row);
                paintByKeys(dialog.view(), x, y);
            }
            // The whole screen, as a maximised dialog (Xvfb has no window manager to maximise it).
            dialog.setGeometry(dialog.screen()->availableGeometry());
            QTest::qWait(300);
            dialog.grab().save(QString::fromLocal8Bit(shot));
        }
    }
};

QTEST_MAIN(TestClassesDialog)
#include "test_classes_dialog.moc"
