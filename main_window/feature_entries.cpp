// The window's features made findable from inside it: the calibration panel
// as a menu entry (its key is no secret to be known), and "What this window
// can do", a list of every feature with its key or click.

#include "main_window.h"

#include "calib/calibration_panel.h"
#include "features_dialog.h"
#include "picture_menu.h"
#include "window_placement/window_placement.h"

#include <QAction>

namespace main_window {

void MainWindow::createFeatureEntries()
{
    // The key column names the panel's key, which the window takes when G is
    // let go; a shortcut of the entry's own would toggle the panel twice.
    m_panelAction = new QAction(QStringLiteral("Calibration and scale panel\tCtrl+Alt+Shift+G"), this);
    m_panelAction->setObjectName(QStringLiteral("actPanel"));
    m_panelAction->setToolTip(QStringLiteral("Slope and intercept, Fit from references, and the scale: the "
                                             "calibration line, the file's dpi, a reference object or four marks"));
    connect(m_panelAction, &QAction::triggered, this, [this] {
        if (auto* panel = findChild<calib::CalibrationPanel*>())
            panel->toggleOnKeyRelease(Qt::Key_G, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, false);
    });

    m_featuresAction = new QAction(QStringLiteral("What this window can do\u2026"), this);
    m_featuresAction->setObjectName(QStringLiteral("actFeatures"));
    m_featuresAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    m_featuresAction->setShortcutContext(Qt::WindowShortcut);
    m_featuresAction->setShortcutVisibleInContextMenu(true);
    m_featuresAction->setToolTip(QStringLiteral("Every feature of the window and the key or click that reaches it"));
    connect(m_featuresAction, &QAction::triggered, this, &MainWindow::showFeatures);
    addAction(m_featuresAction);

    // Before the user guide, the menu's last entry.
    m_pictureMenu->insertAction(m_userGuideAction, m_panelAction);
    m_pictureMenu->insertAction(m_userGuideAction, m_featuresAction);
    m_pictureMenu->setToolTipsVisible(true);
}

void MainWindow::showFeatures()
{
    if (auto* open = findChild<FeaturesDialog*>()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // What lies outside the menu first: the buttons, the boxes, the mouse.
    QList<Feature> features{
        {QStringLiteral("Load a picture"),
         QStringLiteral("Load picture button; or drop a picture file on the window; or name it when starting skotula")},
        {QStringLiteral("Measure the dark area"), QStringLiteral("Calculate area button")},
        {QStringLiteral("Try limits before measuring"),
         QStringLiteral("Up and Down, or the wheel, in the Limit color box: the status line counts the dark pixels")},
        {QStringLiteral("Zoom with the wheel"), QStringLiteral("Ctrl+wheel over the picture")},
        {QStringLiteral("Move over the picture"), QStringLiteral("The wheel (with Shift: sideways), or the scroll bars")},
        {QStringLiteral("Measure only a region"), QStringLiteral("Shift+drag over the picture; Esc clears it")},
        {QStringLiteral("Copy one result"), QStringLiteral("Select it with the mouse, then Ctrl+C")},
        {QStringLiteral("Pick the four marks of a scale"),
         QStringLiteral("With Scale: Four marks (Ctrl+Alt+Shift+G), click each mark on the picture clockwise from "
                        "the top-left; or type their centres in the panel's Centres box")},
        {QStringLiteral("Version and licence"), QStringLiteral("About button")},
    };
    features << menuFeatures(*m_pictureMenu);
    auto* dialog = new FeaturesDialog(features, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    window_placement::placeBeside(dialog, this, controlsArea());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace main_window
