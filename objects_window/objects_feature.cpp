#include "objects_feature.h"

#include "objects_overlay.h"
#include "picture_view.h"

#include "measure/dark_row_kernels.h"
#include "platform/number_locale.h"
#include "window_placement/remembered_windows.h"
#include "window_placement/window_placement.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTableView>

#include <cmath>

namespace objects_window {

namespace {

// Where the Objects window's size is kept between sessions.
const QString kSizeKey = QStringLiteral("objects");

} // namespace

QString colourName(measure::PackedColor colour)
{
    switch (colour) {
    case measure::kMarkGreen: return QStringLiteral("green");
    case kMarkMagenta: return QStringLiteral("magenta");
    case kMarkCyan: return QStringLiteral("cyan");
    default: return QStringLiteral("another colour");
    }
}

ObjectsFeature::ObjectsFeature(PictureView& view, const platform::Services& services, QWidget* mainWindow)
    : QObject(mainWindow), m_view(view), m_services(services), m_mainWindow(mainWindow)
{
}

ObjectsFeature::~ObjectsFeature()
{
    rememberWindowSize();
    // Both lean on the view, which may go before the main window's children.
    delete m_window.data();
    delete m_overlay.data();
    if (m_view.surface())
        m_view.surface()->removeEventFilter(this);
}

bool ObjectsFeature::isGreenDark(const measure::DarkTest& test)
{
    // The scan's own test, for the rule in use.
    return measure::isDark(test, measure::argbFromPacked(measure::kMarkGreen));
}

void ObjectsFeature::pictureLoaded(bool reloaded)
{
    m_marking.reset();
    m_calculated = false;
    m_facts = {};
    m_loadedPixels.reset();
    if (m_window)
        m_window->setCalculation(nullptr, {}, reloaded);
}

void ObjectsFeature::beforeCalculation(const measure::DarkTest& test)
{
    // Only calculations paint the picture: before the first one it is as loaded.
    if (!m_loadedPixels) {
        const measure::PixelRows rows = m_view.pixels();
        auto pixels = std::make_shared<std::vector<std::uint32_t>>(std::size_t(rows.width) * std::size_t(rows.height));
        for (int y = 0; y < rows.height; ++y)
            std::copy(rows.row(y), rows.row(y) + rows.width, pixels->data() + std::size_t(y) * std::size_t(rows.width));
        m_loadedPixels = std::move(pixels);
    }
    m_marking.prepareScan(m_view.pixels(), isGreenDark(test));
}

void ObjectsFeature::afterCalculation(const measure::DarkTest& test, const CalculationFacts& facts,
                                      std::shared_ptr<const PixelFlags> lesions)
{
    // Recorded at once only for an Objects window; else when first asked.
    m_marking.finishScan(m_view.pixels(), isGreenDark(test), m_window != nullptr, std::move(lesions));
    m_calculated = true;
    m_facts = facts;
    m_facts.loadedPixels = m_loadedPixels;
    m_facts.lesions = m_marking.lesionPixels();
    if (!m_facts.lesions)
        m_facts.lesionWords.clear();
    // The view repaints after the calculation anyway.
    if (m_window)
        m_window->setCalculation(m_marking.darkPixels(m_view.pixels()), m_facts);
}

void ObjectsFeature::setMarkingColour(measure::PackedColor colour)
{
    repaintedIf(m_marking.setMarkingColour(m_view.pixels(), colour));
    if (m_window)
        m_window->setDroppedColourName(colourName(m_marking.droppedColour()));
}

void ObjectsFeature::repaintedIf(bool changed)
{
    if (changed)
        m_view.pixelsChanged();
}

void ObjectsFeature::showDropped(const std::vector<PixelPlace>& firstPixels, bool eightConnected)
{
    repaintedIf(m_marking.setDropped(m_view.pixels(), firstPixels, eightConnected));
}

void ObjectsFeature::openWindow()
{
    if (!m_window) {
        m_window = new ObjectsWindow(m_services, m_mainWindow);
        m_window->setDroppedColourName(colourName(m_marking.droppedColour()));
        m_overlay = new ObjectsOverlay(m_view, m_view.surface());
        m_overlay->setDecimalSeparator(m_services.numbers.decimalSeparator());
        m_view.surface()->installEventFilter(this);
        connect(m_window, &ObjectsWindow::objectsShown, m_overlay,
                [this](std::shared_ptr<const FoundObjects> found, const std::vector<std::uint32_t>& kept,
                       ObjectNumbering numbering) { m_overlay->setObjects(std::move(found), kept, numbering); });
        connect(m_window, &ObjectsWindow::droppedChanged, this, &ObjectsFeature::showDropped);
        connect(m_window, &ObjectsWindow::objectSelected, this, [this](std::optional<QRect> box) {
            m_overlay->setSelectedBox(box);
            if (box)
                m_view.bringIntoView(*box);
        });
        connect(m_window, &ObjectsWindow::numbersShownChanged, m_overlay, &ObjectsOverlay::setNumbersShown);
        // Closed: the picture shows the designed marking again, bare.
        connect(m_window, &ObjectsWindow::shownChanged, this, [this](bool shown) {
            m_overlay->setVisible(shown);
            if (!shown) {
                showDropped({}, true);
                rememberWindowSize();
            }
        });
        if (m_calculated)
            m_window->setCalculation(m_marking.darkPixels(m_view.pixels()), m_facts);
        // At the size the user left it at, beside the main window where
        // both fit (narrowed to the screen's room), never over its controls.
        if (const std::optional<QSize> size = window_placement::rememberedSize(m_services.settings, kSizeKey))
            m_window->resize(*size);
        window_placement::placeBeside(m_window, m_mainWindow, m_keptFree);
        m_placedSize = m_window->size();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (QTableView* table = m_window->findChild<QTableView*>(QStringLiteral("tblobjects")))
        table->setFocus(Qt::ShortcutFocusReason);
}

void ObjectsFeature::rememberWindowSize()
{
    // Only a size the user chose: the one placement gave (perhaps narrowed
    // to a small screen) leaves the remembered one as it was.
    if (m_window && m_window->size() != m_placedSize)
        window_placement::rememberSize(m_services.settings, kSizeKey, m_window->size());
}

bool ObjectsFeature::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view.surface() && event->type() == QEvent::MouseButtonPress && m_window
        && m_window->isVisible()) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            const QPointF spot = (press->position() - QPointF(m_view.pictureOrigin())) / m_view.scale();
            m_window->selectObjectAt(int(std::floor(spot.x())), int(std::floor(spot.y())));
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace objects_window
