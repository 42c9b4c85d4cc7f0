// The main window's side of the Objects window and of the marking colour:
// the picture view as they see it, and the key that opens the window.

#include "main_window.h"

#include "main_window/view/zoom_steps.h"
#include "measuring_choice.h"
#include "objects_window/objects_feature.h"
#include "objects_window/picture_view.h"
#include "picture_menu.h"
#include "picture_surface.h"

#include <QActionGroup>
#include <QKeySequence>
#include <QScrollBar>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace main_window {

class MainWindow::ObjectsView final : public objects_window::PictureView {
public:
    explicit ObjectsView(MainWindow& window) : m_window(window) {}

    QWidget* surface() const override { return m_window.m_surface; }
    QPoint pictureOrigin() const override { return m_window.m_surface->contentsRect().topLeft(); }
    double scale() const override { return m_window.m_surface->scale(); }
    measure::PixelRows pixels() override
    {
        return m_window.m_surface->hasPicture() ? m_window.m_surface->pixelRows() : measure::PixelRows{};
    }
    void pixelsChanged() override { m_window.m_surface->pictureChanged(); }
    void bringIntoView(const QRect& pictureArea) override { m_window.bringIntoView(pictureArea); }

private:
    MainWindow& m_window;
};

// Here, where the view's class is complete.
MainWindow::~MainWindow()
{
    // The objects code leans on the view: it goes first.
    delete m_objects;
    delete m_objectsView;
}

void MainWindow::createObjectsHooks()
{
    m_objectsView = new ObjectsView(*this);
    m_objects = new objects_window::ObjectsFeature(*m_objectsView, m_services, this);
    m_objects->setKeptFree(controlsArea());
    m_choice->setMarkedPixels([this] { return m_objects->markedShownApart(); });
    // Neither G (the calibration toggle, with any modifier), nor a zoom key.
    auto* objectsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this);
    objectsKey->setContext(Qt::WindowShortcut);
    connect(objectsKey, &QShortcut::activated, this, &MainWindow::openObjectsWindow);

    // The picture view's menu names the key, and offers marking colours that
    // stay visible on green leaves and to red-green colour-blind eyes.
    m_pictureMenu->addSeparator();
    QAction* objects = m_pictureMenu->addAction(QStringLiteral("Objects\u2026"), this, &MainWindow::openObjectsWindow);
    objects->setObjectName(QStringLiteral("menuObjects"));
    objects->setShortcut(objectsKey->key());
    objects->setShortcutContext(Qt::WidgetShortcut);
    objects->setShortcutVisibleInContextMenu(true);
    QMenu* colours = m_pictureMenu->addMenu(QStringLiteral("Marking colour"));
    colours->setObjectName(QStringLiteral("menuMarkingColour"));
    colours->setAccessibleName(colours->title());
    auto* choice = new QActionGroup(colours);
    const struct {
        const char* name;
        const char* text;
        measure::PackedColor colour;
    } entries[] = {{"menuMarkGreen", "Green", measure::kMarkGreen},
                   {"menuMarkMagenta", "Magenta", objects_window::kMarkMagenta},
                   {"menuMarkCyan", "Cyan", objects_window::kMarkCyan}};
    for (const auto& entry : entries) {
        QAction* action = colours->addAction(QString::fromLatin1(entry.text));
        action->setObjectName(QString::fromLatin1(entry.name));
        action->setCheckable(true);
        action->setChecked(entry.colour == m_objects->markingColour());
        choice->addAction(action);
        connect(action, &QAction::triggered, this, [this, colour = entry.colour] { setMarkingColour(colour); });
    }
}

void MainWindow::openObjectsWindow()
{
    m_objects->openWindow();
}

void MainWindow::setMarkingColour(int packedColour)
{
    m_objects->setMarkingColour(packedColour);
}

void MainWindow::bringIntoView(const QRect& pictureArea)
{
    if (!m_surface->hasPicture() || pictureArea.isEmpty())
        return;
    // A margin of a few view pixels around the box, so its outline shows.
    constexpr int kMargin = 8;
    const int frames = 2 * PictureSurface::kFrameWidth;
    const QSize room = m_viewInside->size() - QSize(frames, frames);
    const auto fits = [&](double scale) {
        return pictureArea.width() * scale + 2 * kMargin <= room.width()
               && pictureArea.height() * scale + 2 * kMargin <= room.height();
    };
    double scale = zoom();
    while (!fits(scale)) {
        const double smaller = view::zoomedOut(scale, zoomRange());
        if (smaller == scale)
            break;
        scale = smaller;
    }
    zoomAround(scale, viewCentre());

    // Scrolled only when part of the box is out of sight, and then so that
    // the box's centre comes to the view's centre as far as the bars allow.
    const QPointF frame(PictureSurface::kFrameWidth, PictureSurface::kFrameWidth);
    const QRectF shown(QPointF(pictureArea.topLeft()) * scale + frame + QPointF(m_surface->pos()),
                       QSizeF(pictureArea.size()) * scale);
    const QRectF inside = QRectF(QPointF(0, 0), QSizeF(m_viewInside->size())).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (inside.contains(shown))
        return;
    const QPointF centre = QRectF(pictureArea).center() * scale + frame - viewCentre();
    m_horizontal->setValue(int(std::lround(centre.x())));
    m_vertical->setValue(int(std::lround(centre.y())));
    showPicturePlacedAt(-m_horizontal->value(), -m_vertical->value());
}

} // namespace main_window
