#pragma once

#include "measure/dark_rule.h"

#include "objects_overlay.h"
#include "objects_window.h"
#include "picture_marking.h"

#include <QObject>
#include <QPointer>

namespace objects_window {

class PictureView;

// The objects side of the main window, which owns one: keeps the marking
// of the picture on show (so it can be shown in another colour while every
// calculation counts as if it were the designed green), opens the Objects
// window beside the main window on request and links it to the picture view
// (outline and numbers drawn over it, dropped objects painted, a click on a
// marked pixel selecting its row). Until the Objects window is first opened
// nothing is added to the view.
// The main window deletes it before its picture view goes.
class ObjectsFeature : public QObject {
    Q_OBJECT

public:
    ObjectsFeature(PictureView& view, const platform::Services& services, QWidget* mainWindow);
    ~ObjectsFeature() override;

    // A new picture is on show (`reloaded`: the same file again): nothing is
    // marked.
    void pictureLoaded(bool reloaded = false);
    // Around the scan of "Calculate area" over view.pixels(): `limitColor`
    // is the calculation's packed limit; after() gets its results.
    void beforeCalculation(const measure::DarkTest& test);
    // `lesions`: the calculation's lesion pixels, shown in their own colour
    // on the picture until the next calculation; null without lesions.
    void afterCalculation(const measure::DarkTest& test, const CalculationFacts& facts,
                          std::shared_ptr<const PixelFlags> lesions = nullptr);

    // The picture's pixels as loaded (0xAARRGGBB, row by row), copied by the
    // first beforeCalculation(); null before it.
    std::shared_ptr<const std::vector<std::uint32_t>> loadedPixels() const { return m_loadedPixels; }

    measure::PackedColor markingColour() const { return m_marking.markingColour(); }
    // The marked pixels while some show in another colour than the designed
    // green, which every calculation counts them as; null while all show green.
    std::shared_ptr<const PixelFlags> markedShownApart() const { return m_marking.markedShownApart(); }
    void setMarkingColour(measure::PackedColor colour);

    // The main window's controls the Objects window must leave uncovered,
    // in the main window's coordinates.
    void setKeptFree(const QRect& controls) { m_keptFree = controls; }
    // Shows the Objects window beside the main window (made on first use),
    // brings it to the front and gives it the keyboard.
    void openWindow();
    // Null until first opened.
    ObjectsWindow* window() const { return m_window; }
    ObjectsOverlay* overlay() const { return m_overlay; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool isGreenDark(const measure::DarkTest& test);
    void showDropped(const std::vector<PixelPlace>& firstPixels, bool eightConnected);
    void repaintedIf(bool changed);
    // Keeps the Objects window's size for the next time it opens.
    void rememberWindowSize();

    PictureView& m_view;
    platform::Services m_services;
    QWidget* m_mainWindow;
    PictureMarking m_marking;
    CalculationFacts m_facts;
    bool m_calculated = false; // since the picture was loaded
    // A copy of the picture's pixels taken before its first calculation
    // painted them (4 bytes a pixel while a calculated picture is on show).
    std::shared_ptr<const std::vector<std::uint32_t>> m_loadedPixels;
    QPointer<ObjectsWindow> m_window;
    QPointer<ObjectsOverlay> m_overlay;
    QRect m_keptFree;
    QSize m_placedSize; // the Objects window's size as placed
};

// The name of a marking colour as the menu and the summary say it.
QString colourName(measure::PackedColor colour);

} // namespace objects_window
