// What assistive technology reads from both windows, through the same
// accessibility interfaces a screen reader's bridge queries: every control's
// name, description, value, state and labelled-by relations, at start-up,
// after a measurement and across the G toggle.

#include "tests/about_window/modal_about.h"
#include "tests/platform/fakes/gradient_picture.h"
#include "window_harness.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>

namespace {

// The hint label's two texts: while the picture is shown it offers the calibration parameters, and
// while the panel is shown it offers the picture back, which is why mainWindowTable picks
// kShowsPicture only for the PanelShown stage.
const QString kShowsPanel = QStringLiteral("Ctrl+Alt+Shift+G - calibration parameters");
const QString kShowsPicture = QStringLiteral("Ctrl+Alt+Shift+G - picture");

// Maps the roles the tables use to short words. Any other role falls to the default and reads as
// "role" and its integer, which is why the combo boxes and the spin box appear in the table as
// "role 46" and "role 52".
QString roleName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Window: return QStringLiteral("window");
    case QAccessible::Dialog: return QStringLiteral("dialog");
    case QAccessible::StaticText: return QStringLiteral("text");
    case QAccessible::PushButton: return QStringLiteral("button");
    case QAccessible::EditableText: return QStringLiteral("edit");
    case QAccessible::ScrollBar: return QStringLiteral("scrollbar");
    case QAccessible::ProgressBar: return QStringLiteral("progress");
    case QAccessible::Client: return QStringLiteral("client");
    case QAccessible::Pane: return QStringLiteral("pane");
    case QAccessible::Graphic: return QStringLiteral("picture");
    case QAccessible::PopupMenu: return QStringLiteral("menu");
    default: return QStringLiteral("role %1").arg(int(role));
    }
}

// Gives "?" when the interface or its object is null, so a relation to something without an object
// still prints instead of dereferencing null.
QString objectNameOf(QAccessibleInterface* iface)
{
    return iface && iface->object() ? iface->object()->objectName() : QStringLiteral("?");
}

// One control as a screen reader's bridge sees it, in one line:
// role "name" [description] =value {states} <labelled by >labels.
QString reading(QWidget* control)
{
    // A widget with no accessibility interface reads "no interface". No table entry expects that
    // text, so it shows up as a difference rather than a crash.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    if (iface == nullptr)
        return QStringLiteral("no interface");
    // The name is always quoted, even when empty, so an unnamed control still reads as, for
    // example, client "" (picInside) and can be told from a missing one.
    QString line = roleName(iface->role()) + QStringLiteral(" \"") + iface->text(QAccessible::Name) + u'"';
    if (const QString description = iface->text(QAccessible::Description); !description.isEmpty())
        line += QStringLiteral(" [") + description + u']';
    // A control with a value interface (scroll bars, the progress bar, the spin box) reads its
    // numeric current value instead of the text value, e.g. "=0" for a scroll bar at the top.
    QString value = iface->text(QAccessible::Value);
    if (QAccessibleValueInterface* numeric = iface->valueInterface())
        value = numeric->currentValue().toString();
    if (!value.isEmpty())
        line += QStringLiteral(" =") + value;
    // Only three states are reported, always in the order invisible, disabled, focusable. The
    // table's strings must keep that order, e.g. "{invisible disabled focusable}".
    const QAccessible::State state = iface->state();
    QStringList states;
    if (state.invisible)
        states << QStringLiteral("invisible");
    if (state.disabled)
        states << QStringLiteral("disabled");
    if (state.focusable)
        states << QStringLiteral("focusable");
    if (!states.isEmpty())
        line += QStringLiteral(" {") + states.join(u' ') + u'}';
    // "<" lists the controls that label this one and ">" the controls this one labels, so a pair
    // shows on both sides: Label1 reads ">lblplocha" and lblplocha reads "<Label1".
    for (const auto& [other, relation] : iface->relations(QAccessible::Label))
        line += QStringLiteral(" <") + objectNameOf(other);
    for (const auto& [other, relation] : iface->relations(QAccessible::Labelled))
        line += QStringLiteral(" >") + objectNameOf(other);
    return line;
}

// Compares every control's reading with the expected one; all differences
// at once, so one run shows the whole table's faults.
QStringList differences(QWidget* window, const QList<std::pair<QString, QString>>& expected)
{
    // found collects the fault lines; listed holds the table's names, so that controls the table
    // forgot can be reported.
    QStringList found;
    QStringList listed;
    for (const auto& entry : expected)
        listed << entry.first;
    // Every named child absent from the table is a fault, so a new control fails the test until it
    // gets a row. Unnamed children are skipped, and so are children named "qt_…", which Qt creates
    // itself.
    for (const QWidget* control : window->findChildren<QWidget*>())
        if (!control->objectName().isEmpty() && !control->objectName().startsWith(QLatin1String("qt_"))
            && !listed.contains(control->objectName()))
            found << control->objectName() + QStringLiteral(": not in the table");
    for (const auto& [name, line] : expected) {
        // findChild searches only children, so a row naming the window itself ("main", "about") is
        // matched against the window's own objectName. A name found nowhere reads "missing".
        QWidget* control = window->objectName() == name ? window : window->findChild<QWidget*>(name);
        const QString seen = control ? reading(control) : QStringLiteral("missing");
        // The message gives both the reading and the expected line, so the table entry can be
        // corrected straight from the failure text.
        if (seen != line)
            found << QStringLiteral("%1: read %2, expected %3").arg(name, seen, line);
    }
    return found;
}

// The test's stages in the order a user reaches them: nothing loaded, a picture measured, G
// pressed once, G pressed again.
enum class Stage { StartUp, Measured, PanelShown, PictureBack };

// Every control of the main window, with what changes between the stages.
QList<std::pair<QString, QString>> mainWindowTable(Stage stage, const QString& caption, const QStringList& results,
                                                   int gaugeValue)
{
    // Every stage but StartUp has a measured picture. PictureBack is built exactly like Measured,
    // so the second G press must restore every reading the first one changed.
    const bool measured = stage != Stage::StartUp;
    const bool panel = stage == Stage::PanelShown;
    const QString behindPanel = panel ? QStringLiteral("invisible ") : QString();
    // The scroll bars are invisible behind the panel and disabled before any picture. Thus StartUp
    // gives "disabled ", PanelShown "invisible " (measured), and Measured or PictureBack give
    // nothing.
    const QString bars = behindPanel + (measured ? QString() : QStringLiteral("disabled "));
    // Where the numbers come from, under the results once there are some.
    const QString calibration = measured ? QStringLiteral(", calibration: the defaults (101,9 dpi)") : QString();
    // The 600 × 500 size is that of the gradient picture the test loads. The numbers are written
    // with the decimal comma the window shows, as in "101,9" and the slope "0,062166".
    const QString note = measured ? QStringLiteral("600 \u00d7 500 px, 96 dpi\nCalibration: the defaults (101,9 dpi)")
                                  : QString();
    // One row per named control, keyed by objectName. Panel controls carry "invisible" unless the
    // panel is shown, and the picture, its view and the bars carry it only while the panel is
    // shown.
    return {
        {"main", "window \"" + caption + '"'},
        {"Command1", "button \"Load picture\" {focusable}"},
        {"butgo", measured ? "button \"Calculate area\" {focusable}"
                           : "button \"Calculate area\" {disabled focusable}"},
        {"Label1", "text \"Picture area:\" >lblplocha"},
        {"lblplocha", "text \"" + results[0] + "\" [Picture area in mm2" + calibration + "] <Label1"},
        {"Label3", "text \"mm2\""},
        {"Label2", "text \"Dark area:\" >lblflek"},
        {"lblflek", "text \"" + results[1] + "\" [Dark area in mm2" + calibration + "] <Label2"},
        {"Label4", "text \"mm2\""},
        {"Label6", "text \"Dark pixels:\" >lblpixs"},
        {"lblpixs", "text \"" + results[2] + "\" [Number of dark pixels] <Label6"},
        {"lblsource", "text \"" + note
                          + "\" [The picture's size, the resolution its file gives, and where the calibration of "
                            "the results comes from]"
                          + (measured ? QString() : QStringLiteral(" {invisible}"))},
        {"Command2", "button \"About\" {focusable}"},
        {"Label5", "text \"Limit color: (0-255)\" >txtmez"},
        {"txtmez", "edit \"Limit color, 0 to 255\" =225 {focusable} <Label5"},
        {"pic", "pane \"Picture view\" [Zoom 100 %] {" + behindPanel + "focusable}"},
        {"picInside", "client \"\"" + (panel ? QStringLiteral(" {invisible}") : QString())},
        {"img", "picture \"Picture\" {" + behindPanel + "focusable}"},
        // The picture view's context menu, closed until asked for.
        {"picmenu", "menu \"Picture\" {invisible}"},
        {"menuMarkingColour", "menu \"Marking colour\" {invisible}"},
        {"vscroll", "scrollbar \"Scroll the picture up and down\" =0 {" + bars + "focusable}"},
        {"hscroll", "scrollbar \"Scroll the picture left and right\" =0 {" + bars + "focusable}"},
        {"gauge", "progress \"Progress of the calculation\" =" + QString::number(gaugeValue)},
        {"lbl", "text \"" + (panel ? kShowsPicture : kShowsPanel) + '"'},
        {"Label7", "text \"mm2 =\""},
        {"txtsmer", "edit \"Calibration slope, mm2 per pixel\" =0,062166 {focusable}"},
        {"Label8", "text \"* pixels +\""},
        {"txtusek", "edit \"Calibration intercept, mm2\" =-2,045003 {focusable}"},
        // Hidden with the panel, so the Tab key never lands on it unseen.
        {"butfit", QStringLiteral("button \"Fit from references\u2026\" [Works out the slope and intercept from pictures of references of known area] {") + (panel ? "" : "invisible ") + "focusable}"},
        // The choice of scale, under it and hidden with the panel likewise.
        {"scalebox", QStringLiteral("client \"\"") + (panel ? "" : " {invisible}")},
        {"lblscale", QStringLiteral("text \"Scale:\"") + (panel ? "" : " {invisible}") + " >cboscale"},
        // A combo box reads its current item; its caption labels it.
        {"cboscale", QStringLiteral("role 46 \"Calibration line\" [Where the mm2 per pixel come from: the calibration "
                                    "line above, the resolution the picture's file gives, a reference object of "
                                    "known area in the picture, or four marks at the corners of a rectangle of known "
                                    "size] =Calibration line {")
                         + (panel ? "" : "invisible ") + "focusable} <lblscale"},
        {"lblrefarea", QStringLiteral("text \"Reference mm2:\"") + (panel ? "" : " {invisible}") + " >txtrefarea"},
        {"txtrefarea", QStringLiteral("edit \"Reference mm2\" [The known area of the reference object in every "
                                      "picture, in mm2; for a rectangle it may be left empty (its sides give it)] {")
                           + (panel ? "" : "invisible ") + "disabled focusable} <lblrefarea"},
        {"cborefpick", QStringLiteral("role 46 \"largest object\" [Which of the dark objects is the reference: the "
                                      "one of the most pixels or of the fewest] =largest object {")
                           + (panel ? "" : "invisible ") + "disabled focusable}"},
        {"lblrefmin", QStringLiteral("text \"Reference at least:\"") + (panel ? "" : " {invisible}") + " >spinrefmin"},
        {"spinrefmin", QStringLiteral("role 52 \"Reference at least\" [The fewest pixels an object must have to be "
                                      "the reference, so dust and hairs are never taken; 0: 100 pixels or 0.02 % of "
                                      "the pixels measured, whichever is more] =0 {")
                           + (panel ? "" : "invisible ") + "disabled focusable} <lblrefmin"},
        // The reference's geometry and the four marks, in the same group.
        {"lblperspective", QStringLiteral("text \"Perspective:\"") + (panel ? "" : " {invisible}") + " >cboperspective"},
        {"cboperspective", QStringLiteral("role 46 \"auto\" [auto: a square's or rectangle's fitted corners, or "
                                          "the four marks, correct the camera's tilt, every pixel counted at its own "
                                          "true area; off: one mm2 per pixel for the whole picture] =auto {")
                               + (panel ? "" : "invisible ") + "disabled focusable} <lblperspective"},
        {"lblrefshape", QStringLiteral("text \"Shape:\"") + (panel ? "" : " {invisible}") + " >cborefshape"},
        {"cborefshape", QStringLiteral("role 46 \"any shape\" [The reference's shape: an object of it is taken before any "
                                       "other and measured by its fitted outline; any shape: the object's pixels "
                                       "give the scale, as before] =any shape {")
                            + (panel ? "" : "invisible ") + "disabled focusable} <lblrefshape"},
        {"lblrefsides", QStringLiteral("text \"Sides mm:\"") + (panel ? "" : " {invisible}") + " >txtrefsides"},
        {"txtrefsides", QStringLiteral("edit \"Sides mm\" [A rectangle's two sides in mm as WxH, for example 40x25, "
                                       "in either order] {")
                            + (panel ? "" : "invisible ") + "disabled focusable} <lblrefsides"},
        {"lblrefmeasure", QStringLiteral("text \"Measured by:\"") + (panel ? "" : " {invisible}") + " >cborefmeasure"},
        {"cborefmeasure", QStringLiteral("role 46 \"edges\" [edges: the reference's area from its outline, "
                                         "fitted to sub-pixel edges, whatever the limit; pixels: its pixels at the "
                                         "limit counted] =edges {")
                              + (panel ? "" : "invisible ") + "disabled focusable} <lblrefmeasure"},
        {"lblmarks", QStringLiteral("text \"Marks mm:\"") + (panel ? "" : " {invisible}") + " >txtmarks"},
        {"txtmarks", QStringLiteral("edit \"Marks mm\" [The rectangle the four marks' centres make, in mm as WxH: W "
                                    "across its top, H down, for example 150x100] {")
                         + (panel ? "" : "invisible ") + "disabled focusable} <lblmarks"},
        {"lblmarksat", QStringLiteral("text \"Centres:\"") + (panel ? "" : " {invisible}") + " >txtmarksat"},
        {"txtmarksat", QStringLiteral("edit \"Centres\" [The four marks' centres in picture pixels, "
                                      "x1,y1,x2,y2,x3,y3,x4,y4 clockwise from the top-left mark, '.' as decimal "
                                      "point; left empty, they are found in the picture as skotula-measure finds "
                                      "them and shown here in grey] {")
                           + (panel ? "" : "invisible ") + "disabled focusable} <lblmarksat"},
    };
}

} // namespace

// Registers Stage with Qt's meta-type system so that QTest::addColumn<Stage> and QFETCH can carry
// the enum through the data table.
Q_DECLARE_METATYPE(Stage)

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void mainWindowReadsWhatItShows_data();
    void mainWindowReadsWhatItShows();
    void aboutWindowReadsWhatItShows();
};

void TestAccessibility::mainWindowReadsWhatItShows_data()
{
    // Each row runs the test function once with a fresh WindowHarness, so the stages never share a
    // window's state.
    QTest::addColumn<Stage>("stage");
    QTest::newRow("start-up") << Stage::StartUp;
    QTest::newRow("measured") << Stage::Measured;
    QTest::newRow("G: calibration panel") << Stage::PanelShown;
    QTest::newRow("G again: picture back") << Stage::PictureBack;
}

void TestAccessibility::mainWindowReadsWhatItShows()
{
    QFETCH(Stage, stage);
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));

    // The expected window name is the bare caption before loading; after a load the table expects
    // " - " and the loaded file's path added to it.
    QString caption = QStringLiteral("Skotula");
    if (stage != Stage::StartUp) {
        // Larger than the view both ways, so both bars come on.
        const QString path = h.write(gradientPicture(600, 500), QStringLiteral("large.bmp"));
        // Loading and then calculating fills the three result labels and moves the gauge off zero,
        // both of which the checks below rely on.
        h.load(path);
        h.calculate();
        caption += QStringLiteral(" - ") + path;
    }
    // The toggle is driven by a release of G, without modifiers, sent to whichever widget has
    // focus: one release for PanelShown, two for PictureBack.
    const int presses = stage == Stage::PanelShown ? 1 : stage == Stage::PictureBack ? 2 : 0;
    for (int i = 0; i < presses; ++i)
        QTest::keyRelease(h.window->focusWidget(), Qt::Key_G);

    // The actual result texts are fed into the table, so it checks each label's name, description
    // and relations, while the numbers themselves are checked only by their form below.
    const QStringList results{h.text("lblplocha"), h.text("lblflek"), h.text("lblpixs")};
    if (stage == Stage::StartUp) {
        // Before any measurement, each of the three results reads "unknown".
        QCOMPARE(results, QStringList(3, QStringLiteral("unknown")));
    } else {
        // A measured number, never the control's role.
        for (const QString& result : results)
            QVERIFY2(QRegularExpression(QStringLiteral("^-?[0-9][0-9 ,.]*$")).match(result).hasMatch(),
                     qPrintable(result));
    }
    // The gauge's own value goes into the table, so its accessible reading must match the widget.
    // It must be above zero exactly when a measurement has run.
    const int gaugeValue = h.control<QProgressBar>("gauge")->value();
    QCOMPARE(gaugeValue > 0, stage != Stage::StartUp);

    // All faults are joined one per line into the failure message, so a single run lists every
    // wrong row of the table.
    const QStringList faults = differences(h.window.get(), mainWindowTable(stage, caption, results, gaugeValue));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestAccessibility::aboutWindowReadsWhatItShows()
{
    WindowHarness h;
    h.window->show();
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));

    QStringList faults;
    // The first lambda opens About by clicking Command2. The second receives the About window,
    // compares it with its table and then closes it by its OK button.
    const SeenAbout seen = openAndClose(
        [&h] { QTest::mouseClick(h.control("Command2"), Qt::LeftButton); },
        [&faults](QWidget* about) {
            faults = differences(about, {
                                            {"about", "dialog \"About skotula\""},
                                            {"lblTitle", "text \"skotula\""},
                                            {"lblVersion", "text \"Version 1.0.0\""},
                                            {"lblDescription", "text \"Determination of dark area.\""},
                                            {"Line1_0", "client \"Separator\""},
                                            {"Line1_1", "client \"Separator\""},
                                            {"lblDisclaimer", "text \"\""},
                                            {"Label1", "text \"Qt, libjpeg-turbo, libpng and libtiff.\""},
                                            {"cmdOK", "button \"OK\" {focusable}"},
                                        });
            // Closing inside the lambda ends the About window before openAndClose returns.
            closeAbout(about, CloseBy::OkClick);
        });
    // faults starts empty, so without this check a window that never opened would pass the
    // comparison vacuously.
    QVERIFY(seen.opened);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// QTEST_MAIN builds the application and runs the private slots. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
