#include "main_window.h"

#include "about_window/show_about.h"
#include "accessible_roles.h"
#include "calib/calibration_panel.h"
#include "calibration_fit_dialog.h"
#include "classic_font.h"
#include "key_preview.h"
#include "measuring_choice.h"
#include "keyboard_focus.h"
#include "objects_window/objects_feature.h"
#include "picture_menu.h"
#include "picture_surface.h"
#include "status_line.h"
#include "zoom_keys.h"

#include "platform/app_facts.h"
#include "platform/browser.h"
#include "platform/message_boxes.h"
#include "window_placement/remembered_windows.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>

namespace main_window {

namespace {

// Control places are kept in twips, as the window was drawn; 15 twips make
// a pixel at 96 DPI and Qt scales pixels for denser screens.
constexpr int kTwipsPerPixel = 15;

constexpr QRect fromTwips(int left, int top, int width, int height)
{
    return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel};
}

constexpr QSize kClientSize{8775 / kTwipsPerPixel, 6180 / kTwipsPerPixel};
constexpr int kScrollSmallChange = 10;
constexpr int kScrollLargeChange = 50;

template <typename Control>
Control* placed(Control* control, const char* name, const QRect& geometry)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

// Named first: giving the accessible name builds the control's accessible
// interface, whose role may depend on the name.
template <typename Control>
Control* placed(Control* control, const char* name, const QString& accessibleName, const QRect& geometry)
{
    placed(control, name, geometry);
    control->setAccessibleName(accessibleName);
    return control;
}

// Labels keep no accessible name of their own: screen readers then read the
// text they show, and hear of every change to it.
QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop)
{
    auto* control = placed(new QLabel(text, parent), name, geometry);
    control->setAlignment(alignment);
    return control;
}

// A result shows only a number (or "unknown"); what it measures and its unit
// go to the description, and the caption above it labels it.
QLabel* resultLabel(QWidget* parent, const char* name, QLabel* caption, const QString& description,
                    const QRect& geometry)
{
    auto* control = label(parent, name, QStringLiteral("unknown"), geometry, Qt::AlignRight | Qt::AlignTop);
    control->setFont(classicBoldFont());
    control->setAccessibleDescription(description);
    // Selected with the mouse and copied from the label's own menu; labels
    // take no focus, so the keyboard copies all results at once ("Copy
    // results").
    control->setTextInteractionFlags(Qt::TextSelectableByMouse);
    control->setFocusPolicy(Qt::NoFocus);
    caption->setBuddy(control);
    return control;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* control = placed(new QPushButton(text, parent), name, geometry);
    control->setFocusPolicy(Qt::StrongFocus);
    control->setAutoDefault(false);
    pressOnEnter(control);
    return control;
}

QLineEdit* textBox(QWidget* parent, const char* name, const QString& accessibleName, const QString& text,
                   const QRect& geometry)
{
    auto* control = placed(new QLineEdit(text, parent), name, accessibleName, geometry);
    control->setFocusPolicy(Qt::StrongFocus);
    // A picture file dropped on a number box is meant for the window, which
    // loads it; the box would take its path as text.
    control->setAcceptDrops(false);
    return control;
}

QScrollBar* scrollBar(QWidget* parent, Qt::Orientation orientation, const char* name,
                      const QString& accessibleName, const QRect& geometry)
{
    auto* control = placed(new QScrollBar(orientation, parent), name, accessibleName, geometry);
    control->setFocusPolicy(Qt::StrongFocus);
    control->setSingleStep(kScrollSmallChange);
    control->setPageStep(kScrollLargeChange);
    // The picture moves when a dragged thumb is let go, not while it moves.
    control->setTracking(false);
    return control;
}

} // namespace

MainWindow::MainWindow(const platform::Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_services(services), m_pictureFolder(services.facts.directory)
{
    installAccessibleRoles();
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Skotula"));
    setFont(classicFont());
    setFixedSize(kClientSize);
    setAcceptDrops(true);
    createControls();
    setTabOrderAsDesigned();
    // Placed before start-up, which may say something about calib.cfg in a
    // box that centres on this window.
    centreOnScreen();
    placeAsLeft();
    startUp();

    m_keyPreview = new KeyPreview(this);
    connect(m_keyPreview, &KeyPreview::keyReleased, this, &MainWindow::keyReleasedAnywhere);
    connect(new ZoomKeys(this), &ZoomKeys::pressed, this, [this](ZoomKey key) {
        switch (key) {
        case ZoomKey::In: zoomIn(); break;
        case ZoomKey::Out: zoomOut(); break;
        case ZoomKey::Fit: zoomToFit(); break;
        case ZoomKey::ActualSize: zoomToActualSize(); break;
        }
    });
    for (QWidget* part : {static_cast<QWidget*>(m_view), m_viewInside, static_cast<QWidget*>(m_surface)})
        part->installEventFilter(this);
    connect(m_surface, &PictureSurface::scaleChanged, this, &MainWindow::showZoom);
    m_choice = new MeasuringChoice(m_services, this, m_limitText, m_surface, m_statusLine, {m_view, m_viewInside});
    m_choice->setKeptFree(controlsArea());
    connect(m_choice, &MeasuringChoice::reloadRequested, this, &MainWindow::reloadPicture);
    connect(m_choice, &MeasuringChoice::captionNoteChanged, this, [this] { showZoom(zoom()); });
    startMarkPicking();
    showZoom(zoom());

    auto* focusMarks = new FocusMarks(this);
    for (QWidget* control : {static_cast<QWidget*>(m_view), static_cast<QWidget*>(m_vertical),
                             static_cast<QWidget*>(m_horizontal)})
        focusMarks->mark(control);
    focusMarks->mark(m_surface, Qt::DashLine);

    m_copyResultsAction = new QAction(QStringLiteral("Copy results"), this);
    m_copyResultsAction->setObjectName(QStringLiteral("actcopyresults"));
    m_copyResultsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    m_copyResultsAction->setEnabled(false);
    connect(m_copyResultsAction, &QAction::triggered, this, &MainWindow::copyResults);
    addAction(m_copyResultsAction);

    createPictureMenu();
    // The shortcut works anywhere in the window; the menu names it.
    m_copyResultsAction->setShortcutVisibleInContextMenu(true);
    m_pictureMenu->addAction(m_copyResultsAction);
    createObjectsHooks();
    createResultNotes();

    // Last in the picture's menu, after the measuring; the window has no
    // menu bar for a Help menu, and F1 works anywhere in it.
    m_userGuideAction = new QAction(QStringLiteral("User guide"), this);
    m_userGuideAction->setObjectName(QStringLiteral("actuserguide"));
    m_userGuideAction->setShortcut(QKeySequence(Qt::Key_F1));
    m_userGuideAction->setShortcutContext(Qt::WindowShortcut);
    m_userGuideAction->setShortcutVisibleInContextMenu(true);
    connect(m_userGuideAction, &QAction::triggered, this, &MainWindow::openUserGuide);
    addAction(m_userGuideAction);
    m_pictureMenu->addSeparator();
    m_pictureMenu->addAction(m_userGuideAction);
    createFeatureEntries();
    m_view->setFocus();
}

void MainWindow::openUserGuide()
{
    const QString& page = m_services.facts.guidePage;
    if (page.isEmpty() || !QFileInfo(page).isFile()) {
        m_services.messages.showMessage(
            this, QStringLiteral("The user guide is not installed: it should be at %1.").arg(QDir::toNativeSeparators(page)));
        return;
    }
    if (const std::optional<QString> failure = m_services.browser.openPage(page))
        m_services.messages.showMessage(this, QStringLiteral("The user guide could not be opened."),
                                        *failure + QStringLiteral("\n") + QDir::toNativeSeparators(page));
}

void MainWindow::createControls()
{
    // The calibration panel first: controls made later lie above earlier
    // ones, and the picture view must cover the panel.
    label(this, "Label7", QStringLiteral("mm2 ="), fromTwips(1440, 2280, 495, 255));
    m_slopeText = textBox(this, "txtsmer", QStringLiteral("Calibration slope, mm2 per pixel"),
                          QStringLiteral("0,062166"), fromTwips(2040, 2280, 1215, 285));
    label(this, "Label8", QStringLiteral("* pixels +"), fromTwips(3360, 2280, 735, 255));
    m_interceptText = textBox(this, "txtusek", QStringLiteral("Calibration intercept, mm2"),
                              QStringLiteral("-2,045003"), fromTwips(4200, 2280, 1215, 285));
    m_fitButton = button(this, "butfit", QStringLiteral("Fit from references\u2026"), fromTwips(2040, 2760, 2175, 375));
    m_fitButton->setAccessibleDescription(
        QStringLiteral("Works out the slope and intercept from pictures of references of known area"));
    createScaleChoice();

    m_loadButton = button(this, "Command1", QStringLiteral("Load picture"), fromTwips(7080, 120, 1575, 495));
    m_goButton = button(this, "butgo", QStringLiteral("Calculate area"), fromTwips(7080, 720, 1575, 495));
    QLabel* pictureAreaCaption =
        label(this, "Label1", QStringLiteral("Picture area:"), fromTwips(7080, 1440, 1215, 255));
    m_pictureAreaLabel = resultLabel(this, "lblplocha", pictureAreaCaption, QStringLiteral("Picture area in mm2"),
                                     fromTwips(7200, 1680, 1095, 255));
    label(this, "Label3", QStringLiteral("mm2"), fromTwips(8400, 1680, 375, 255));
    QLabel* darkAreaCaption = label(this, "Label2", QStringLiteral("Dark area:"), fromTwips(7080, 2160, 1215, 255));
    m_darkAreaLabel = resultLabel(this, "lblflek", darkAreaCaption, QStringLiteral("Dark area in mm2"),
                                  fromTwips(7200, 2400, 1095, 255));
    label(this, "Label4", QStringLiteral("mm2"), fromTwips(8400, 2400, 375, 255));
    QLabel* darkPixelsCaption =
        label(this, "Label6", QStringLiteral("Dark pixels:"), fromTwips(7080, 2880, 1095, 255));
    m_darkPixelsLabel = resultLabel(this, "lblpixs", darkPixelsCaption, QStringLiteral("Number of dark pixels"),
                                    fromTwips(7200, 3120, 1095, 255));
    m_aboutButton = button(this, "Command2", QStringLiteral("About"), fromTwips(7200, 4200, 1455, 495));
    QLabel* limitCaption =
        label(this, "Label5", QStringLiteral("Limit color: (0-255)"), fromTwips(7080, 5160, 1575, 255));
    m_limitText = textBox(this, "txtmez", QStringLiteral("Limit color, 0 to 255"), QStringLiteral("225"),
                          fromTwips(7680, 5400, 975, 285));
    limitCaption->setBuddy(m_limitText);

    m_view = placed(new QFrame(this), "pic", QStringLiteral("Picture view"), fromTwips(120, 120, 6615, 4935));
    m_view->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    m_view->setLineWidth(PictureSurface::kFrameWidth);
    m_view->setFocusPolicy(Qt::StrongFocus);
    // The view paints its own background: where a small picture ends, the
    // calibration panel beneath must not show through.
    m_view->setAutoFillBackground(true);
    // Children of a widget are drawn over its frame, so the picture lives in
    // an inner widget exactly the size of the area inside the frame, which
    // clips it there.
    m_viewInside = new QWidget(m_view);
    m_viewInside->setObjectName(QStringLiteral("picInside"));
    m_viewInside->setGeometry(m_view->contentsRect());
    m_surface = placed(new PictureSurface(m_viewInside), "img", QStringLiteral("Picture"), QRect());
    m_surface->setFocusPolicy(Qt::StrongFocus);

    m_vertical = scrollBar(this, Qt::Vertical, "vscroll", QStringLiteral("Scroll the picture up and down"),
                           fromTwips(6720, 120, 255, 4935));
    m_vertical->setMaximum(10000);
    m_horizontal = scrollBar(this, Qt::Horizontal, "hscroll", QStringLiteral("Scroll the picture left and right"),
                             fromTwips(120, 5040, 6615, 255));
    m_horizontal->setMaximum(32767);
    m_gauge = placed(new QProgressBar(this), "gauge", QStringLiteral("Progress of the calculation"),
                     fromTwips(120, 5400, 6615, 255));
    m_gauge->setTextVisible(false);
    m_gauge->setMinimum(0);
    m_toggleHintLabel = label(this, "lbl", QStringLiteral("Ctrl+Alt+Shift+G - calibration parameters"),
                              fromTwips(120, 5760, 5655, 255));

    // Empty at rest, so the designed window looks as it was drawn.
    m_statusLine = new StatusLine(this);
    m_statusLine->setSizeGripEnabled(false);
    m_statusLine->setGeometry(fromTwips(5880, 5760, 2775, 255));

    m_goButton->setEnabled(false);

    connect(m_loadButton, &QPushButton::clicked, this, &MainWindow::loadPicture);
    connect(m_goButton, &QPushButton::clicked, this, &MainWindow::calculateArea);
    connect(m_fitButton, &QPushButton::clicked, this, [this] {
        CalibrationFitDialog* dialog =
            openCalibrationFit(this, m_services, m_pictureFolder, m_limitText, m_slopeText, m_interceptText);
        // After the texts are in: the panel then says which limit they hold for.
        auto* panel = findChild<calib::CalibrationPanel*>();
        connect(dialog, &QDialog::accepted, panel,
                [panel, limit = dialog->limitText()] { panel->showFittedLimit(limit); });
    });
    connect(m_aboutButton, &QPushButton::clicked, this,
            [this] { about_window::showAbout(m_services.facts, this); });
    connect(m_horizontal, &QScrollBar::valueChanged, this,
            [this](int value) { showPicturePlacedAt(-value, m_surface->y()); });
    connect(m_vertical, &QScrollBar::valueChanged, this,
            [this](int value) { showPicturePlacedAt(m_surface->x(), -value); });
}

void MainWindow::setTabOrderAsDesigned()
{
    // Labels and the progress bar take no focus, so only these have a place.
    QWidget* const order[] = {m_view,      m_loadButton, m_surface,   m_vertical,    m_horizontal,
                              m_goButton, m_limitText,  m_aboutButton, m_slopeText, m_interceptText,
                              m_fitButton};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::createPictureMenu()
{
    m_pictureMenu = new PictureMenu({m_view, m_viewInside, m_surface}, this);
    // The zoom keys work anywhere in the window; the menu names them, and
    // its entries do what they do.
    const auto zoomEntry = [this](const QString& text, const QKeySequence& keys, void (MainWindow::*zoom)()) {
        QAction* action = m_pictureMenu->addAction(text, this, zoom);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
        return action;
    };
    zoomEntry(QStringLiteral("Zoom in"), QKeySequence(Qt::CTRL | Qt::Key_Plus), &MainWindow::zoomIn)
        ->setObjectName(QStringLiteral("menuZoomIn"));
    zoomEntry(QStringLiteral("Zoom out"), QKeySequence(Qt::CTRL | Qt::Key_Minus), &MainWindow::zoomOut)
        ->setObjectName(QStringLiteral("menuZoomOut"));
    zoomEntry(QStringLiteral("Whole picture"), QKeySequence(Qt::CTRL | Qt::Key_0), &MainWindow::zoomToFit)
        ->setObjectName(QStringLiteral("menuZoomFit"));
    zoomEntry(QStringLiteral("Actual size"), QKeySequence(Qt::CTRL | Qt::Key_1), &MainWindow::zoomToActualSize)
        ->setObjectName(QStringLiteral("menuZoomActual"));
    for (QAction* entry : m_choice->menuActions()) {
        if (entry == nullptr || entry == m_choice->menuActions().constFirst())
            m_pictureMenu->addSeparator();
        if (entry != nullptr)
            m_pictureMenu->addAction(entry);
    }
}

void MainWindow::startUp()
{
    m_gauge->setValue(0);
    m_loadedFile.clear();
    m_surface->setGeometry(QRect(QPoint(0, 0), m_viewInside->size()));

    const QRect view = m_view->geometry();
    m_vertical->setGeometry(view.left() + view.width(), view.top(), m_vertical->width(), view.height());
    m_vertical->setEnabled(false);
    m_horizontal->setGeometry(view.left(), view.top() + view.height(), view.width(), m_horizontal->height());
    m_horizontal->setEnabled(false);

    // Last, so that the window counts as unedited once calib.cfg is in.
    auto* calibration = new calib::CalibrationPanel(
        {m_slopeText, m_interceptText, m_view, m_vertical, m_horizontal, m_toggleHintLabel, m_fitButton,
         fromTwips(1440, 1920, 5200, 255), m_scaleBox},
        m_services, m_calibChanged, this);
    connect(this, &MainWindow::keyReleasedAnywhere, calibration, &calib::CalibrationPanel::toggleOnKeyRelease);
    connect(this, &MainWindow::closing, calibration, &calib::CalibrationPanel::offerToSaveOnClosing);
    calibration->loadAtStartUp();
}

QRect MainWindow::controlsArea() const
{
    QRect area;
    for (const char* name : {"Command1", "butgo", "Label1", "Label3", "Label6", "Command2", "Label5", "txtmez"})
        if (const auto* control = findChild<QWidget*>(QString::fromLatin1(name)))
            area = area.united(control->geometry());
    return area;
}

void MainWindow::centreOnScreen()
{
    // Placed by the window itself: there may be no window manager to do it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    move(available.center() - QPoint(width() / 2, height() / 2));
}

void MainWindow::placeAsLeft()
{
    const std::optional<QPoint> place = window_placement::rememberedPlace(m_services.settings, QStringLiteral("window"));
    if (!place)
        return;
    m_placedAsLeft = true;
    placeOnScreen(*place);
}

void MainWindow::placeOnScreen(QPoint place)
{
    QList<QRect> screens;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        screens << primary->availableGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens << screen->availableGeometry();
    move(window_placement::placeOnScreens(place, frameGeometry().size(), screens));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (m_placedAsLeft)
        placeOnScreen(pos());
}

void MainWindow::showPicturePlacedAt(int left, int top)
{
    m_surface->move(left, top);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    emit closing();
    window_placement::rememberPlace(m_services.settings, QStringLiteral("window"), pos());
    event->accept();
}

} // namespace main_window
