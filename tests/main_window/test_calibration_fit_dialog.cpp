// "Fit from references…" on the calibration panel, through the real main
// window and dialog on scripted services: pictures of black squares of known
// pixel counts stand for scanned references.

#include "main_window/calibration_fit_dialog.h"
#include "window_harness.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>

namespace {

// A white picture with a black square of side `side` pixels: `side`²
// dark pixels at any limit above 0.
QImage square(int side)
{
    QImage picture(side + 10, side + 6, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(3, 2, side, side), Qt::black);
    return picture;
}

struct FitHarness : WindowHarness {
    using WindowHarness::WindowHarness;

    main_window::CalibrationFitDialog* dialog() const
    {
        return window->findChild<main_window::CalibrationFitDialog*>("fitdialog");
    }
    template <typename Control = QWidget>
    Control* inDialog(const char* name) const
    {
        return dialog()->findChild<Control*>(QString::fromLatin1(name));
    }
    QTableWidget* table() const { return inDialog<QTableWidget>("tblrefs"); }
    QString cell(int row, int column) const { return table()->item(row, column)->text(); }
    QString shown(const char* label) const { return inDialog<QLabel>(label)->text(); }

    // G shows the panel; the fit button is pressed with the keyboard.
    void openDialog()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::keyRelease(window.get(), Qt::Key_G);
        auto* fit = control<QPushButton>("butfit");
        fit->setFocus();
        QTest::keyClick(fit, Qt::Key_Space);
        QVERIFY(dialog() != nullptr);
        QVERIFY(dialog()->isVisible());
        QVERIFY(dialog()->isModal());
        // The window system activates the new window a moment after it shows.
        QVERIFY(QTest::qWaitFor([this] { return QApplication::activeWindow() == dialog(); }));
    }

    void addPictures(const QStringList& paths)
    {
        fakes.openDialog.queueChoices(paths);
        QTest::mouseClick(inDialog("butadd"), Qt::LeftButton);
    }

    // Types into the known-area cell of `row` as a user does: the cell made
    // current, the text typed, no Enter.
    void typeArea(int row, const QString& text)
    {
        table()->setFocus();
        table()->setCurrentCell(row, 2);
        QTest::keyClick(table(), Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(qobject_cast<QLineEdit*>(editor));
        QTest::keyClicks(editor, text);
    }
};

} // namespace

class TestCalibrationFitDialog : public QObject {
    Q_OBJECT

private slots:
    void buttonSitsOnThePanelUnderTheView();
    void squaresGiveTheLineAndUseMeasuresThemBack_data();
    void squaresGiveTheLineAndUseMeasuresThemBack();
    void cancelChangesNothing();
    void fitFollowsTheTypingAndRefusesWithACause_data();
    void fitFollowsTheTypingAndRefusesWithACause();
    void undecodablePictureIsToldAndLeftOut();
    void typingInsideAnAreaKeepsTheCursor();
    void screenReadersReadLabelsAndCells();
    void rSquaredSaysSomethingFromThreeReferences_data();
    void rSquaredSaysSomethingFromThreeReferences();
    void panelSaysWhichLimitTheFitHoldsAt();
    void typingGoesOnAfterAddingMore();
    void typingStartsRightAfterARealFileDialogCloses_data();
    void typingStartsRightAfterARealFileDialogCloses();
};

// Hidden under the picture view like the rest of the panel, uncovered by G,
// and clear of the designed controls.
void TestCalibrationFitDialog::buttonSitsOnThePanelUnderTheView()
{
    FitHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
    auto* fit = h.control<QPushButton>("butfit");
    QVERIFY(fit);
    // Hidden with the panel, so Tab does not reach it unseen.
    QVERIFY(fit->isHidden());
    QVERIFY(h.window->childAt(fit->geometry().center()) != fit);
    QTest::keyRelease(h.window.get(), Qt::Key_G);
    QCOMPARE(h.window->childAt(fit->geometry().center()), fit);
    h.control("txtusek")->setFocus();
    QTest::keyClick(h.control("txtusek"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), fit);
    QTest::keyRelease(h.window.get(), Qt::Key_G);
    QVERIFY(fit->isHidden());
    QVERIFY(h.control("pic")->geometry().contains(fit->geometry()));
    for (const char* designed : {"Label7", "txtsmer", "Label8", "txtusek", "gauge", "lbl"})
        QVERIFY2(!h.control(designed)->geometry().intersects(fit->geometry()), designed);
    QCOMPARE(QAccessible::queryAccessibleInterface(fit)->text(QAccessible::Name), fit->text());
    // Its text fits the button.
    QVERIFY(fit->fontMetrics().horizontalAdvance(fit->text()) < fit->width());
}

void TestCalibrationFitDialog::squaresGiveTheLineAndUseMeasuresThemBack_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("slope");
    QTest::addColumn<QString>("intercept");
    QTest::addColumn<QString>("rSquared");

    QTest::newRow("comma locale") << ',' << "0,01" << "0" << "1,0000";
    QTest::newRow("dot locale") << '.' << "0.01" << "0" << "1.0000";
}

// Squares of 20, 40 and 60 pixels a side stand for 4, 16 and 36 mm2; done
// from the keyboard: the areas typed row after row as in a spreadsheet,
// Enter going on to the next, Tab to "Use".
void TestCalibrationFitDialog::squaresGiveTheLineAndUseMeasuresThemBack()
{
    QFETCH(char, separator);
    QFETCH(QString, slope);
    QFETCH(QString, intercept);
    QFETCH(QString, rSquared);

    FitHarness h(separator);
    const QStringList paths{h.write(square(20), "small.bmp"), h.write(square(40), "middle.bmp"),
                            h.write(square(60), "large.bmp")};
    h.openDialog();
    h.addPictures(paths);
    QCOMPARE(h.fakes.openDialog.requests.size(), 1);
    QCOMPARE(h.fakes.openDialog.requests[0].startFolder, h.fakes.facts.directory);
    QCOMPARE(h.table()->rowCount(), 3);
    QCOMPARE(h.cell(0, 1), QString("400"));
    QCOMPARE(h.cell(1, 1), QString("1600"));
    QCOMPARE(h.cell(2, 1), QString("3600"));
    QVERIFY(!h.inDialog("butuse")->isEnabled());

    // The first area is ready for typing: each typed, Enter to the next.
    QCOMPARE(h.table()->currentRow(), 0);
    QCOMPARE(h.table()->currentColumn(), 2);
    QCOMPARE(QApplication::focusWidget(), h.table());
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(h.table()->currentRow(), row);
        QTest::keyClicks(QApplication::focusWidget(), QStringList{"4", "16", "36"}[row]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(h.cell(row, 2), QStringList({"4", "16", "36"})[row]);
        QVERIFY(h.table()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == h.table());
    }
    QCOMPARE(h.table()->currentRow(), 2);
    QCOMPARE(h.shown("lblfitslope"), slope);
    QCOMPARE(h.shown("lblfitintercept"), intercept);
    QCOMPARE(h.shown("lblfitr2"), rSquared);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(h.cell(row, 3), QString(QStringList{"4,00", "16,00", "36,00"}[row]).replace(',', separator));
        QCOMPARE(h.cell(row, 4), QString("0,00").replace(',', separator));
    }
    QVERIFY(h.inDialog("butuse")->isEnabled());
    // Closed cell editors go once the event loop runs, as it does between
    // a user's keystrokes.
    QTest::qWait(1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), h.inDialog("butuse"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_VERIFY(h.dialog() == nullptr);

    QCOMPARE(h.control<QLineEdit>("txtsmer")->text(), slope);
    QCOMPARE(h.control<QLineEdit>("txtusek")->text(), intercept);
    QVERIFY(h.window->isCalibrationChanged());
    // "Calculate area" on a reference now gives its known area.
    h.load(paths[1]);
    h.calculate();
    QCOMPARE(h.text("lblpixs"), QString("1600"));
    QCOMPARE(h.text("lblflek"), QString("16,00").replace(',', separator));
    QCOMPARE(h.fakes.messages.shown.size(), 0);
}

void TestCalibrationFitDialog::cancelChangesNothing()
{
    FitHarness h;
    h.openDialog();
    h.addPictures({h.write(square(20), "a.bmp"), h.write(square(30), "b.bmp")});
    h.typeArea(0, "4");
    h.typeArea(1, "9");
    QVERIFY(h.inDialog("butuse")->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // leaves the cell editor
    QTest::keyClick(h.dialog(), Qt::Key_Escape);
    QTRY_VERIFY(h.dialog() == nullptr);
    QCOMPARE(h.control<QLineEdit>("txtsmer")->text(), QString("0,062166"));
    QCOMPARE(h.control<QLineEdit>("txtusek")->text(), QString("-2,045003"));
    QVERIFY(!h.window->isCalibrationChanged());
}

void TestCalibrationFitDialog::fitFollowsTheTypingAndRefusesWithACause_data()
{
    QTest::addColumn<QList<int>>("sides");
    QTest::addColumn<QStringList>("areas");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("usable");

    QTest::newRow("area not typed yet") << QList<int>{20, 30} << QStringList{"4", ""}
                                        << "Type the known area of b.bmp." << false;
    QTest::newRow("not a number") << QList<int>{20, 30} << QStringList{"4", "9 mm"}
                                  << "The known area of b.bmp, \"9 mm\", is not a number." << false;
    QTest::newRow("zero area") << QList<int>{20, 30} << QStringList{"0", "9"}
                               << "The known area of a.bmp is not a positive number." << false;
    QTest::newRow("same count") << QList<int>{20, 20} << QStringList{"4", "5"} << "same number of dark pixels"
                                << false;
    QTest::newRow("no dark pixels") << QList<int>{0, 20} << QStringList{"1", "4"}
                                    << "a.bmp has no dark pixels at the limit color 225." << false;
    QTest::newRow("one reference: through zero") << QList<int>{20} << QStringList{"4"}
                                                 << "One reference: the line runs through zero." << true;
    QTest::newRow("noisy: fitted") << QList<int>{20, 30, 41} << QStringList{"4,1", "8,8", "17"}
                                   << "Fitted to 3 references." << true;
}

// Each keystroke refits: the status names what is missing or wrong, and
// "Use" is there only while there is a fit.
void TestCalibrationFitDialog::fitFollowsTheTypingAndRefusesWithACause()
{
    QFETCH(QList<int>, sides);
    QFETCH(QStringList, areas);
    QFETCH(QString, status);
    QFETCH(bool, usable);

    FitHarness h;
    QStringList paths;
    for (int k = 0; k < sides.size(); ++k)
        paths << h.write(square(sides[k]), QString(QChar(u'a' + k)) + ".bmp");
    h.openDialog();
    h.addPictures(paths);
    for (int row = 0; row < areas.size(); ++row) {
        if (!areas[row].isEmpty())
            h.typeArea(row, areas[row]);
    }
    QVERIFY2(h.shown("lblfitstatus").contains(status), qPrintable(h.shown("lblfitstatus")));
    QCOMPARE(h.inDialog("butuse")->isEnabled(), usable);
    QCOMPARE(h.shown("lblfitslope") != QString(u'\u2013'), usable);
    if (!usable) {
        for (int row = 0; row < areas.size(); ++row)
            QCOMPARE(h.cell(row, 3), QString(u'\u2013'));
    }
}

// A file that is no picture stays in the list marked as such; the user is
// told through a message before it is left out of the fit.
void TestCalibrationFitDialog::undecodablePictureIsToldAndLeftOut()
{
    FitHarness h;
    const QString good = h.write(square(20), "good.bmp");
    const QString bad = h.folder.filePath("broken.bmp");
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("BM this is no bitmap");
    file.close();

    h.openDialog();
    h.addPictures({good, bad});
    QCOMPARE(h.fakes.messages.shown.size(), 1);
    QVERIFY2(h.fakes.messages.shown[0].text.contains("could not be read"), qPrintable(h.fakes.messages.shown[0].text));
    QVERIFY(h.fakes.messages.shown[0].detail.startsWith("broken.bmp: "));
    QCOMPARE(h.table()->rowCount(), 2);
    QCOMPARE(h.cell(1, 1), QString("not a picture"));
    QVERIFY(!(h.table()->item(1, 2)->flags() & Qt::ItemIsEditable));

    h.typeArea(0, "4");
    QCOMPARE(h.shown("lblfitstatus"), QString("One reference: the line runs through zero."));
    QCOMPARE(h.shown("lblfitslope"), QString("0,01"));
    QCOMPARE(h.cell(1, 3), QString(u'\u2013'));

    // Removed, it is gone from the list; the fit stays.
    h.table()->selectRow(1);
    QTest::mouseClick(h.inDialog("butremove"), Qt::LeftButton);
    QCOMPARE(h.table()->rowCount(), 1);
    QCOMPARE(h.shown("lblfitslope"), QString("0,01"));
}

void TestCalibrationFitDialog::screenReadersReadLabelsAndCells()
{
    FitHarness h;
    h.openDialog();
    h.addPictures({h.write(square(20), "a.bmp"), h.write(square(40), "b.bmp")});
    h.typeArea(0, "4");
    h.typeArea(1, "16");
    for (const char* name : {"lblfitslope", "lblfitintercept", "lblfitr2", "lblfitstatus", "lblfitintro"}) {
        auto* label = h.inDialog<QLabel>(name);
        QCOMPARE(label->accessibleName(), label->text());
    }
    QVERIFY(!h.inDialog<QLabel>("lblfitslope")->accessibleDescription().isEmpty());

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(h.table());
    QVERIFY(table && table->tableInterface());
    QCOMPARE(table->tableInterface()->columnCount(), 5);
    QAccessibleInterface* fitted = table->tableInterface()->cellAt(1, 3);
    QVERIFY(fitted);
    QCOMPARE(fitted->text(QAccessible::Name), QString("16,00"));
    QAccessibleInterface* header = fitted->tableCellInterface()->columnHeaderCells().value(0);
    QVERIFY(header);
    QCOMPARE(header->text(QAccessible::Name), QString("Fitted area (mm2)"));
}

// Every keystroke refits; the text in the cell editor must stay as typed,
// its cursor where it was.
void TestCalibrationFitDialog::typingInsideAnAreaKeepsTheCursor()
{
    FitHarness h;
    h.openDialog();
    h.addPictures({h.write(square(20), "a.bmp"), h.write(square(40), "b.bmp")});
    h.typeArea(0, "4");
    h.typeArea(1, "16");
    QWidget* editor = QApplication::focusWidget();
    QTest::keyClick(editor, Qt::Key_Left);
    QTest::keyClicks(editor, "57");
    QCOMPARE(qobject_cast<QLineEdit*>(editor)->text(), QString("1576"));
    QCOMPARE(h.cell(1, 2), QString("1576"));
    QCOMPARE(h.cell(1, 3), QString("1576,00"));
}

void TestCalibrationFitDialog::rSquaredSaysSomethingFromThreeReferences_data()
{
    QTest::addColumn<QList<int>>("sides");
    QTest::addColumn<QStringList>("areas");
    QTest::addColumn<QString>("rSquared");

    const QString dash(u'\u2014');
    QTest::newRow("one") << QList<int>{20} << QStringList{"4"} << dash + " (tells something from three references on)";
    // Two points always lie on a line: 1 whatever was typed.
    QTest::newRow("two, far off") << QList<int>{20, 40} << QStringList{"4", "100"}
                                  << dash + " (tells something from three references on)";
    QTest::newRow("three on a line") << QList<int>{20, 40, 60} << QStringList{"4", "16", "36"} << "1,0000";
    // 1 - sum of squared residuals / sum of squared deviations, worked out
    // for counts 400, 1600, 3600 and areas 4, 20, 36 (least squares slope
    // 0.0097959, intercept 1.71429): residuals -1.6327, 2.6122, -0.9796
    // against deviations -16, 0, 16 give 1 - 10.449 / 512 = 0.97959.
    QTest::newRow("three, scattered") << QList<int>{20, 40, 60} << QStringList{"4", "20", "36"} << "0,9796";
    QTest::newRow("three, equal areas") << QList<int>{20, 40, 60} << QStringList{"9", "9", "9"}
                                        << dash + " (not defined: all known areas are equal)";
}

void TestCalibrationFitDialog::rSquaredSaysSomethingFromThreeReferences()
{
    QFETCH(QList<int>, sides);
    QFETCH(QStringList, areas);
    QFETCH(QString, rSquared);

    FitHarness h;
    QStringList paths;
    for (int k = 0; k < sides.size(); ++k)
        paths << h.write(square(sides[k]), QString(QChar(u'a' + k)) + ".bmp");
    h.openDialog();
    h.addPictures(paths);
    for (int row = 0; row < areas.size(); ++row)
        h.typeArea(row, areas[row]);
    QCOMPARE(h.shown("lblfitr2"), rSquared);
}

// After "Use" the panel says at which limit the fit holds, until the user
// types other numbers.
void TestCalibrationFitDialog::panelSaysWhichLimitTheFitHoldsAt()
{
    FitHarness h;
    h.control<QLineEdit>("txtmez")->setText("140");
    h.openDialog();
    QVERIFY(!h.window->findChild<QLabel*>("lblfitlimit"));
    h.addPictures({h.write(square(20), "a.png", "PNG"), h.write(square(40), "b.png", "PNG")});
    h.typeArea(0, "4");
    h.typeArea(1, "16");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    h.inDialog("butuse")->setFocus();
    QTest::keyClick(h.inDialog("butuse"), Qt::Key_Return);
    QTRY_VERIFY(h.dialog() == nullptr);

    auto* note = h.window->findChild<QLabel*>("lblfitlimit");
    QVERIFY(note);
    QCOMPARE(note->text(), QString("Fitted at limit color 140: measure at that limit."));
    // On the panel, under the picture view like the rest of it.
    QVERIFY(note->isVisible());
    QVERIFY(h.control("pic")->geometry().contains(note->geometry()));
    QVERIFY(note->fontMetrics().horizontalAdvance(note->text()) <= note->width());
    QCOMPARE(h.window->childAt(note->geometry().center()), note);
    QTest::keyRelease(h.window.get(), Qt::Key_G);
    QVERIFY(h.window->childAt(note->geometry().center()) != note);
    QTest::keyRelease(h.window.get(), Qt::Key_G);
    QCOMPARE(h.window->childAt(note->geometry().center()), note);

    // Numbers typed by hand are not the fit's.
    QTest::keyClicks(h.control("txtsmer"), "5");
    QCOMPARE(note->text(), QString());
}

// Areas typed, then one more picture added: its area is next to type, key
// after key as a user types it.
void TestCalibrationFitDialog::typingGoesOnAfterAddingMore()
{
    FitHarness h;
    h.openDialog();
    h.addPictures({h.write(square(20), "a.png", "PNG"), h.write(square(40), "b.png", "PNG")});
    const auto type = [](const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
    type("4");
    type("16");
    h.addPictures({h.write(square(60), "c.png", "PNG")});
    type("36,5");
    QCOMPARE(h.cell(0, 2), QString("4"));
    QCOMPARE(h.cell(1, 2), QString("16"));
    QCOMPARE(h.cell(2, 2), QString("36,5"));
    QCOMPARE(h.shown("lblfitstatus"), QString("Fitted to 3 references."));
}

namespace {

// An open dialog that is a real modal window over the fit dialog, as the
// desktop's is: it takes the activation and the focus (its name box),
// and the user accepts it with Enter (or a click) before it returns.
class ModalOpenDialog final : public platform::OpenDialog {
public:
    QStringList answer;
    bool byKeyboard = true;

    std::optional<QString> chooseFileToOpen(QWidget*, const platform::OpenFileRequest&) override
    {
        return std::nullopt;
    }
    QStringList chooseFilesToOpen(QWidget* parent, const platform::OpenFileRequest&) override
    {
        QDialog dialog(parent);
        dialog.setObjectName("filedialog");
        auto* name = new QLineEdit(&dialog);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, &dialog);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(name);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        QTimer::singleShot(0, &dialog, [&dialog, name, buttons, this] {
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            name->setFocus();
            if (byKeyboard)
                QTest::keyClick(name, Qt::Key_Return);
            else
                QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        const bool accepted = dialog.exec() == QDialog::Accepted;
        // The desktop gives the activation back a moment later, after the
        // events already queued.
        QTimer::singleShot(20, parent->window(), [window = parent->window()] { window->activateWindow(); });
        return accepted ? answer : QStringList();
    }
};

} // namespace

void TestCalibrationFitDialog::typingStartsRightAfterARealFileDialogCloses_data()
{
    QTest::addColumn<bool>("byKeyboard");
    QTest::newRow("Enter in the file dialog") << true;
    QTest::newRow("a click on Open") << false;
}

// Right after "Add pictures…" returns from a real modal dialog, the keys
// typed go to the first empty known area: "16" Enter "36" Enter fills both.
void TestCalibrationFitDialog::typingStartsRightAfterARealFileDialogCloses()
{
    QFETCH(bool, byKeyboard);
    FitHarness h;
    ModalOpenDialog files;
    files.byKeyboard = byKeyboard;
    platform::Services services = h.fakes.services();
    h.window = std::make_unique<main_window::MainWindow>(
        platform::Services{services.facts, files, services.messages, services.busyPointer, services.numbers,
                           services.memory, services.saveDialog, services.browser, services.settings});
    h.openDialog();
    files.answer = {h.write(square(40), "b.bmp"), h.write(square(60), "c.bmp")};
    auto* add = h.inDialog<QPushButton>("butadd");
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Space);
    QCOMPARE(h.table()->rowCount(), 2);
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(h.dialog()));
    // Keys as the keyboard sends them: to whatever has the focus now.
    const auto type = [](const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
    type("16");
    type("36");
    QCOMPARE(h.cell(0, 2), QString("16"));
    QCOMPARE(h.cell(1, 2), QString("36"));
    QCOMPARE(h.shown("lblfitstatus"), QString("Fitted to 2 references."));
}

QTEST_MAIN(TestCalibrationFitDialog)
#include "test_calibration_fit_dialog.moc"
