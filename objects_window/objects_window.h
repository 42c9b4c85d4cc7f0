#pragma once

#include "found_objects.h"
#include "object_parts.h"
#include "platform/services.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

namespace objects_window {

class ObjectsFinder;
class ObjectsModel;

// What the table needs of the last "Calculate area" besides its dark pixels.
struct CalculationFacts {
    QString file;      // the picture's full path, as the caption shows it
    float slope = 0.0f;
    float intercept = 0.0f;
    QString darkAreaText; // the dark area as the main window shows it
    // The picture's pixels as loaded (0xAARRGGBB, row by row), before any
    // calculation painted them: the objects' mean colours are of these.
    std::shared_ptr<const std::vector<std::uint32_t>> loadedPixels;
    // With lesions set: the calculation's lesion pixels (among its dark
    // ones) and the lesion rule and limit as the main window names them
    // ("NGRDI below 0"); the table then has the lesion columns. Null
    // without lesions.
    std::shared_ptr<const PixelFlags> lesions;
    QString lesionWords;
    // When the picture gives the scale (its dpi, a reference object): its
    // mm2 per pixel, which the objects' areas then follow (slope holds it
    // rounded to single precision).
    std::optional<double> mm2PerPixel;
    // The objects that gave that scale (the reference object, or the four
    // marks found), by their first pixels and their pixels: they are no
    // objects of the picture, and their numbers are skipped.
    struct ScaleObject {
        PixelPlace firstPixel;
        std::uint64_t pixels = 0;
    };
    std::vector<ScaleObject> scaleObjects;
    bool scaleByMarks = false; // those objects are the four marks
    // Under a perspective correction: the map from the picture to the
    // reference's plane, by which each object's area is its true area.
    std::optional<measure::Homography> map;
    // The scale came from a reference object (found or not): a size floor in
    // mm2 is then refused, as skotula-measure refuses --min-object-area.
    bool scaleByReference = false;

    AreaScale areaScale() const { return {slope, mm2PerPixel, map}; }
};

// Reads a size floor as typed: empty is no floor; an area with the user's
// decimal separator (or "."); pixels as a whole number. Nothing for a text
// that is no such number, or a negative one.
std::optional<SizeFloor> parseSizeFloor(const QString& text, SizeFloor::Unit unit, char decimalSeparator);

// The "Objects" window: the objects of the last "Calculate area" in a
// sortable table with a summary, the connectivity and size floor that make
// them, object numbers on the picture on request, and "Save CSV…". It lives
// beside the main window; the main window's objects code connects it to the
// picture view.
class ObjectsWindow : public QWidget {
    Q_OBJECT

public:
    ObjectsWindow(const platform::Services& services, QWidget* mainWindow);
    ~ObjectsWindow() override;

    // The last calculation; null `dark` when there is none (a new picture,
    // or with `reloaded` the same picture loaded again, unmarked).
    // The objects are found at once while the window is shown, else when it
    // is next shown.
    void setCalculation(std::shared_ptr<const PixelFlags> dark, CalculationFacts facts, bool reloaded = false);

    // How the summary names the colour the dropped objects are shown in.
    void setDroppedColourName(const QString& name);

    bool isFinding() const;
    const ObjectsModel& model() const { return *m_model; }
    bool isEightConnected() const;
    // "Split touching objects" is checked: its solidity and depth.
    std::optional<SplitOptions> splitOptions() const;
    // Selects and shows the row of the kept object that holds picture pixel
    // (x, y). False when the pixel is not dark or its object was dropped.
    bool selectObjectAt(int x, int y);

signals:
    // The table shows these objects (null `found`: none).
    void objectsShown(std::shared_ptr<const objects_window::FoundObjects> found,
                      const std::vector<std::uint32_t>& kept, objects_window::ObjectNumbering numbering);
    // The objects the size floor dropped, by their first pixels (a split
    // object's first pixel, dropped whole with its parts).
    void droppedChanged(const std::vector<objects_window::PixelPlace>& firstPixels, bool eightConnected);
    // The selected object's bounding box in picture pixels; nothing for none.
    void objectSelected(std::optional<QRect> box);
    void numbersShownChanged(bool shown);
    // Shown or hidden (closed).
    void shownChanged(bool shown);

public slots:
    // "Save CSV…": asks for a file and writes the table as the batch program
    // writes its objects CSV.
    void saveCsv();
    // "Save exports…": asks for a file and writes the objects in the table
    // as skotula-measure writes --labels (.tif), --geojson (.geojson) or
    // --imagej-rois (.zip), by the name's suffix.
    void saveExports();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    void startFinding();
    void showFound(std::shared_ptr<const FoundObjects> found);
    void applyFloor();
    bool isAreaFloorRefused() const;
    // One of the objects that gave the scale (CalculationFacts::scaleObjects).
    bool isScaleObject(const FoundObject& object) const;
    void showSummary();
    void fitHeadings();
    void selectionChanged();
    void showProgress();
    void splitChanged();
    void findAgain();

    platform::Services m_services;
    std::shared_ptr<const PixelFlags> m_dark;
    CalculationFacts m_facts;
    std::shared_ptr<const FoundObjects> m_found;
    std::vector<std::uint32_t> m_kept;
    ObjectNumbering m_numbering; // the reference's number skipped
    std::size_t m_dropped = 0;
    SizeFloor m_floor;
    bool m_floorReadable = true;
    bool m_areaFloorRefused = false; // an mm2 floor under a reference scale
    bool m_findingWanted = false;
    bool m_reloaded = false;
    int m_fittedColumns = 0;
    QString m_droppedColourName = QStringLiteral("magenta");

    ObjectsFinder* m_finder = nullptr;
    ObjectsModel* m_model = nullptr;
    QTimer* m_progressTimer = nullptr;
    QComboBox* m_connectivity = nullptr;  // cboconnect
    QLineEdit* m_floorText = nullptr;     // txtfloor
    QComboBox* m_floorUnit = nullptr;     // cbofloorunit
    QCheckBox* m_numbers = nullptr;       // chknumbers
    QCheckBox* m_split = nullptr;         // chksplit
    QDoubleSpinBox* m_splitSolidity = nullptr; // spnsolidity
    QDoubleSpinBox* m_splitDepth = nullptr;    // spndepth
    QTableView* m_table = nullptr;        // tblobjects
    QLabel* m_summary = nullptr;          // lblsummary
    QProgressBar* m_gauge = nullptr;      // gaugeobjects
    QPushButton* m_saveButton = nullptr;  // butsave
    QPushButton* m_exportsButton = nullptr; // butexports
    QPushButton* m_closeButton = nullptr; // butclose
};

} // namespace objects_window
