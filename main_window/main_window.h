#pragma once

#include "decoding/resolution.h"
#include "decoding/slide_decoder.h"
#include "measure/dark_rule.h"
#include "picture_files.h"
#include "platform/services.h"

#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QStatusBar;
class QWheelEvent;

namespace main_window::view {
struct ZoomRange;
}

namespace objects_window {
class ObjectsFeature;
class PixelFlags;
}

namespace main_window {

class KeyPreview;
class MeasuringChoice;
class PictureMenu;
class PictureSurface;

// The one main window: picture view with its scroll bars, the load and
// calculate buttons, the results, the limit colour, the progress bar and the
// calibration panel that lies under the picture view. Controls carry their
// short names (pic, img, butgo, txtmez, ...) as objectName.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(const platform::Services& services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // One tab-separated line of what the window shows for the last
    // calculation: file, limit, slope, intercept (as it was calculated with),
    // picture area, dark area, dark pixels, rule ("packed", "brightness", "ngrdi", ...),
    // region (LEFT;TOP;WIDTH;HEIGHT, empty without one) and "marked" or
    // "unmarked" (whether the picture was already marked before it). While
    // lesions are set, five fields follow: lesion rule, lesion limit (as the
    // calculation read it), lesion pixels, lesion area (slope x lesion
    // pixels, no intercept) and severity (lesion pixels / dark pixels).
    // Every number with the user's decimal separator, the one the results
    // show. Empty before a calculation and after a new picture is loaded.
    QString resultsLine() const;
    // True from a "Calculate area" until the next load or reload: the
    // picture shows its marked pixels, which count as dark at any limit
    // from 1 by the packed rule.
    bool isPictureMarked() const { return m_marked; }
    // Reload (F5): the same file again, unmarked, at the same zoom and
    // scroll position when it still has the same size, with the preview of
    // the limit in the box at once.
    void reloadPicture();
    // "Copy results" (Ctrl+Shift+C), enabled while there are results.
    QAction* copyResultsAction() const { return m_copyResultsAction; }
    // "User guide" (F1, anywhere in the window; also in the picture's menu).
    QAction* userGuideAction() const { return m_userGuideAction; }
    // "What this window can do" (Shift+F1, anywhere in the window; also in
    // the picture's menu, beside "Calibration and scale panel").
    QAction* featuresAction() const { return m_featuresAction; }

    // Full path of the picture on show; empty before the first load.
    const QString& loadedFile() const { return m_loadedFile; }
    // The packed limit grey of the last calculation; nothing before it.
    std::optional<double> limitColor() const { return m_limitColor; }
    // True once a calibration text was edited after start-up (kept by the
    // calibration panel).
    bool isCalibrationChanged() const { return m_calibChanged; }
    // View pixels per picture pixel in the picture view: 1 shows the picture
    // at its own size (always so right after a load).
    double zoom() const;
    // The picture view's context menu, for the actions on the picture.
    PictureMenu* pictureMenu() const { return m_pictureMenu; }
    // The rule, the region, the limit preview, reloading and the histogram.
    MeasuringChoice* measuringChoice() const { return m_choice; }
    // The status line under the view, right of the calibration hint: the
    // preview's count while one is shown, what was measured after a
    // calculation, empty at rest. A status bar, not a label, so that the
    // designed labels stay the window's only ones; no objectName of its own.
    QStatusBar* statusLine() const { return m_statusLine; }
    // The buttons, the results and the limit box, in this window's
    // coordinates: the part other windows never cover.
    QRect controlsArea() const;

public slots:
    // "Load picture": choose a file, decode it, show it from its top-left.
    void loadPicture();
    // Loads the picture at `path` as "Load picture" does once a file is
    // chosen: same checks, same message for a file that is no picture, same
    // caption. A relative path is taken from the current folder; loadedFile
    // keeps the full path. For the command line and for dropped files.
    void loadPictureFile(const QString& path);
    // The same for a path given as the system's bytes (the command line), so
    // that a name that is not valid UTF-8 still opens its file.
    void loadPictureFileBytes(const QByteArray& path);
    // "Calculate area": mark the dark pixels green and show the results.
    void calculateArea();
    // Puts resultsLine() on the clipboard; nothing without results.
    void copyResults();
    // Shows "What this window can do" beside the window: every feature with
    // the key or click that reaches it (the picture menu's entries among
    // them), or brings the one already open to the front.
    void showFeatures();
    // Opens the user guide's first page in the desktop's browser; a message
    // when the guide is not where the program expects it, or no browser
    // starts.
    void openUserGuide();
    // Ctrl+Plus and Ctrl+Minus: the next zoom step in or out, around the
    // view's centre. Ctrl+0: the whole picture inside the view, at its
    // top-left. Ctrl+1: back to the picture's own size around the centre.
    void zoomIn();
    void zoomOut();
    void zoomToFit();
    void zoomToActualSize();
    // Ctrl+Shift+O: the Objects window with the objects of the last
    // "Calculate area", beside this one.
    void openObjectsWindow();
    // The colour dark pixels are marked in on the view: the designed green
    // (0, 128, 0) by default, or magenta or cyan (as PackedColor). Marked
    // pixels take it at once; every calculation still counts them as the
    // designed green.
    void setMarkingColour(int packedColour);

signals:
    // Every key release in this window, before the focused control sees it
    // (auto-repeat releases included, flagged).
    void keyReleasedAnywhere(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat);
    // The window is closing and cannot be stopped; state is still intact.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The first time: a remembered place checked again with the frame the
    // window system has now given the window.
    void showEvent(QShowEvent* event) override;
    // One local file dropped from a file manager loads like "Load picture";
    // anything else dropped is refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The wheel over the picture view: pans, or zooms with Ctrl.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void setTabOrderAsDesigned();
    void createPictureMenu();
    void createFeatureEntries();
    void startUp();
    void centreOnScreen();
    // Where the window was left last time, moved onto a screen it fits.
    void placeAsLeft();
    void placeOnScreen(QPoint place);
    bool m_placedAsLeft = false;
    bool m_shownOnce = false;
    void showPicturePlacedAt(int left, int top);
    bool tellIfMissing(const QByteArray& path, const QString& shownPath);
    // `reloading`: the same file again (Reload), the view kept where it was.
    void loadPictureAt(const QByteArray& path, const QString& shownPath, bool reloading = false);
    void setScrollRange(QScrollBar* bar, int surfaceOuter, int viewInner);
    view::ZoomRange zoomRange() const;
    QPointF viewCentre() const;
    void zoomAround(double scale, QPointF anchor);
    void showZoom(double scale);
    // The zoom a new picture opens at: the one last chosen (kept in the
    // settings, so the next session opens pictures alike), 1 until then.
    void rememberZoom(bool wholePicture);
    void openAtRememberedZoom();
    void panByWheel(const QWheelEvent& wheel);
    void zoomByWheel(const QWheelEvent& wheel, QPointF anchor);
    void createObjectsHooks();
    void bringIntoView(const QRect& pictureArea);
    void createResultNotes();
    void showResultNotes();
    QString calibrationWords() const;
    void createScaleChoice();
    // "Calculate area" at the file's resolution or a reference object's
    // scale, as skotula-measure's --scale dpi and --reference-area compute it.
    void calculateAreaAtPictureScale(const measure::DarkTest& test);
    // The Scale group's choices kept with the settings service, and read
    // back at start-up (nothing kept: the designed calibration line).
    void keepScaleChoices();
    void restoreScaleChoices();
    // The four marks' centres picked by clicks on the picture, once the
    // picture and the measuring choice are made.
    void startMarkPicking();
    void fitStatusLine();
    // With lesions set and a picture to scan: this calculation's lesion
    // pixels, found before the scan paints the dark ones (null otherwise),
    // and their count.
    std::shared_ptr<const objects_window::PixelFlags> findLesions(const measure::DarkTest& test,
                                                                  std::uint64_t& lesionPixels);
    // Keeps the lesion results of a calculation for "Copy results" (none
    // while lesions are off) and returns the status line's words for them.
    QString keepLesionResults(std::uint64_t lesionPixels, std::uint64_t darkPixels, const QString& lesionArea);
    bool copySelectedResult();
    bool eventFilterForResults(QObject* watched, QEvent* event);

    platform::Services m_services;

    QString m_loadedFile;
    std::optional<double> m_limitColor;
    bool m_calibChanged = false;
    PictureFolder m_pictureFolder;
    // Limit, slope and intercept texts of the last calculation; empty while
    // the results read "unknown".
    QStringList m_resultInputs;
    // Rule, region and whether the picture was marked before, of the same.
    QStringList m_resultSettings;
    // Lesion rule, limit, pixels, area and severity; empty without lesions.
    QStringList m_resultLesions;
    bool m_marked = false;
    // Picture size and calibration shown under the results; the file's dpi.
    double m_fileDpiX = 0;
    double m_fileDpiY = 0;
    QString m_resultCalibration; // where the last calculation's calibration came from
    decoding::Resolution m_fileResolution; // the file's resolution tags, exactly
    // The last calculation's scale flag words ("edge;shape"), empty when
    // trusted or with no reference.
    QString m_resultScaleFlag;
    // The reference's geometry as the row gives it (tilt, scale at the
    // centre, perspective, sides), for the results' descriptions; empty
    // without a fitted outline or marks.
    QString m_resultGeometry;
    QLabel* m_resultNote = nullptr; // lblsource, hidden until a picture is loaded
    QLabel* m_selectedResult = nullptr; // the result label last selected with the mouse
    QAction* m_copyResultsAction = nullptr;
    QAction* m_userGuideAction = nullptr;
    QAction* m_panelAction = nullptr;    // actPanel
    QAction* m_featuresAction = nullptr; // actFeatures

    QPushButton* m_loadButton = nullptr;  // Command1
    QPushButton* m_goButton = nullptr;    // butgo
    QPushButton* m_aboutButton = nullptr; // Command2
    QLabel* m_pictureAreaLabel = nullptr; // lblplocha
    QLabel* m_darkAreaLabel = nullptr;    // lblflek
    QLabel* m_darkPixelsLabel = nullptr;  // lblpixs
    QLabel* m_toggleHintLabel = nullptr;  // lbl
    QLineEdit* m_limitText = nullptr;     // txtmez
    QLineEdit* m_slopeText = nullptr;     // txtsmer
    QLineEdit* m_interceptText = nullptr; // txtusek
    QPushButton* m_fitButton = nullptr;   // butfit, on the calibration panel
    QWidget* m_scaleBox = nullptr;        // scalebox, the scale choice on the panel
    QComboBox* m_scaleChoice = nullptr;   // cboscale: calibration line, file's dpi, reference
    QLineEdit* m_referenceAreaText = nullptr; // txtrefarea, mm2
    QComboBox* m_referencePick = nullptr;     // cborefpick: largest, smallest
    QSpinBox* m_referenceFloor = nullptr;     // spinrefmin: the fewest pixels a reference has; 0: the default
    QComboBox* m_referenceShape = nullptr;    // cborefshape: any shape, square, rectangle, disc
    QLineEdit* m_referenceSidesText = nullptr; // txtrefsides: a rectangle's sides, WxH mm
    QComboBox* m_referenceMeasure = nullptr;  // cborefmeasure: by its edges, by its pixels
    QComboBox* m_perspectiveChoice = nullptr; // cboperspective: auto, off
    QLineEdit* m_marksText = nullptr;         // txtmarks: the four marks' rectangle, WxH mm
    QLineEdit* m_marksAtText = nullptr;       // txtmarksat: their centres, x1,y1,...,x4,y4 pixels
    QFrame* m_view = nullptr;             // pic
    QWidget* m_viewInside = nullptr;      // pic's inner area, which clips img
    PictureSurface* m_surface = nullptr;  // img
    QScrollBar* m_vertical = nullptr;     // vscroll
    QScrollBar* m_horizontal = nullptr;   // hscroll
    QProgressBar* m_gauge = nullptr;      // gauge
    KeyPreview* m_keyPreview = nullptr;
    PictureMenu* m_pictureMenu = nullptr;
    QStatusBar* m_statusLine = nullptr;
    MeasuringChoice* m_choice = nullptr;

    // The Objects window and the marking colour: the view as they see it.
    class ObjectsView;
    ObjectsView* m_objectsView = nullptr; // owned
    objects_window::ObjectsFeature* m_objects = nullptr;

    // Wheel turns too small for a step yet: pixels of panning, eighths of a
    // degree of zooming.
    QPointF m_panRemainder;
    int m_zoomAngle = 0;

    // A whole slide shown at a lower level (slide_view.cpp): its path, and
    // level 0's size and scale; the path is empty for any other picture.
    // "Calculate area" then counts level 0 in the background.
    QByteArray m_slidePath;
    decoding::SlideFacts m_slide;
    // Whether the file is a slide; if so, its overview is decoded into
    // `sink` and `facts` filled (the reason when it cannot be read).
    static bool isSlideFile(const QByteArray& path);
    // "Calculate area" on a slide: level 0 counted in the background with
    // the calibration line.
    void calculateSlideArea(const measure::DarkTest& test, float slope, float intercept, char separator);
};

} // namespace main_window
