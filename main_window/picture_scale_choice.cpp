// The calibration panel's choice of scale: the calibration line (as
// designed), the file's own resolution, a reference object of known area in
// the picture (of any shape by its pixels, or a square, rectangle or disc by
// its fitted outline, whose corners may correct the camera's tilt), or four
// marks at the corners of a rectangle of known size, computed by the scale
// code the batch program uses too.

#include "main_window.h"

#include "picture_measurement/picture_scale.h"
#include "decoding/resolution.h"
#include "gauge_progress.h"
#include "lesion_pixels.h"
#include "mark_picking.h"
#include "measure/calibrated_area.h"
#include "measure/dark_scan.h"
#include "measure/reference_geometry.h"
#include "measure/measurement.h"
#include "measure/reference_scale.h"
#include "measure/region.h"
#include "measuring_choice.h"
#include "objects_window/objects_feature.h"
#include "picture_surface.h"
#include "result_line.h"
#include "platform/busy_pointer.h"
#include "platform/message_boxes.h"
#include "platform/number_locale.h"
#include "platform/settings.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

namespace main_window {

namespace {

enum ScaleIndex { kCalibrationLine = 0, kFileDpi = 1, kReference = 2, kMarks = 3 };
enum ShapeIndex { kAnyShape = 0, kSquare = 1, kRectangle = 2, kDisc = 3 };

// The reference's area as typed, with either decimal point: a finite
// number above 0.
std::optional<double> areaFromText(QString text, char separator)
{
    text = text.trimmed();
    text.replace(QLatin1Char(separator), u'.');
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    if (end != bytes.constData() + bytes.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

QString withSeparator(QString text, char separator)
{
    return text.replace(u'.', QLatin1Char(separator));
}

// A rectangle's two sides as typed, "WxH" (x or ×, either decimal point):
// both above 0, as typed (W first).
std::optional<std::array<double, 2>> sidesFromText(const QString& text, char separator)
{
    static const QRegularExpression sides(QStringLiteral("^([^x\\x{00D7}]+)[x\\x{00D7}]([^x\\x{00D7}]+)$"));
    const QRegularExpressionMatch match = sides.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const auto first = areaFromText(match.captured(1), separator);
    const auto second = areaFromText(match.captured(2), separator);
    // As skotula-measure: the area they make from 0.000001 to 1,000,000,000 mm2.
    if (!first || !second || *first * *second < 1e-6 || *first * *second > 1e9)
        return std::nullopt;
    return std::array<double, 2>{*first, *second};
}

// The four marks' centres as typed: eight numbers of 0 or more ('.' as
// decimal point) separated by commas, semicolons or spaces.
std::optional<std::array<measure::Point2, 4>> centresFromText(const QString& text)
{
    static const QRegularExpression between(QStringLiteral("[,;\\s]+"));
    const QStringList numbers = text.trimmed().split(between, Qt::SkipEmptyParts);
    if (numbers.size() != 8)
        return std::nullopt;
    std::array<measure::Point2, 4> at{};
    for (qsizetype i = 0; i < 8; ++i) {
        const QByteArray bytes = numbers[i].toLatin1();
        char* end = nullptr;
        const double value = std::strtod(bytes.constData(), &end);
        if (end != bytes.constData() + bytes.size() || !std::isfinite(value) || value < 0)
            return std::nullopt;
        (i % 2 == 0 ? at[std::size_t(i / 2)].x : at[std::size_t(i / 2)].y) = value;
    }
    return at;
}

// Whether the centres go clockwise on the screen (y down) around a
// quadrilateral a rectangle of these sides can be mapped to, as
// skotula-measure requires of --marks-at.
bool makesQuadrilateral(const std::array<measure::Point2, 4>& at, const std::array<double, 2>& sides)
{
    double turning = 0;
    for (std::size_t k = 0; k < 4; ++k)
        turning += at[k].x * at[(k + 1) % 4].y - at[(k + 1) % 4].x * at[k].y;
    return turning > 0 && measure::homographyToRectangle(at, sides[0], sides[1]).has_value();
}

// The dark pixels of `area` counted in the tiles of `tiles`, from the
// pixels as the scan will read them, one count per tile: the batch
// program's tiles for the same picture and test.
void addDarkTiles(measure::TiledCounts& tiles, const measure::PixelRows& rows, const measure::Region& area,
                  const measure::DarkTest& test)
{
    const int tile = tiles.tileSize();
    for (std::int64_t top = area.top; top < area.bottom();) {
        const std::int64_t bottom = std::min(area.bottom(), top + (tile - top % tile));
        for (std::int64_t left = area.left; left < area.right();) {
            const std::int64_t right = std::min(area.right(), left + (tile - left % tile));
            const measure::DarkCounts counts =
                measure::countDarkPixels(measure::rowsInside(rows, {left, top, right - left, bottom - top}), test);
            if (counts.dark)
                tiles.add(left, top, counts.dark);
            left = right;
        }
        top = bottom;
    }
}

// The patch the batch program reads again from the file, copied from the
// picture's own pixels.
measure::PixelPatch patchOf(const std::vector<std::uint32_t>& pixels, int width, const measure::PatchRect& rect)
{
    measure::PixelPatch patch;
    patch.left = rect.left;
    patch.top = rect.top;
    patch.width = int(rect.width);
    patch.height = int(rect.height);
    patch.argb.resize(std::size_t(rect.width) * std::size_t(rect.height));
    for (std::int64_t y = 0; y < rect.height; ++y)
        std::copy_n(pixels.data() + std::size_t(rect.top + y) * std::size_t(width) + std::size_t(rect.left),
                    std::size_t(rect.width), patch.argb.data() + std::size_t(y) * std::size_t(rect.width));
    return patch;
}

// What the reference's geometry gave, as the row's columns show it.
struct GeometryTexts {
    QString sides;       // reference_sides, pixels
    QString tilt;        // tilt_deg; empty when unknown
    QString centreScale; // scale_mm2_per_pixel
    QString centreScaleShort; // the same to 6 significant digits
    QString perspective; // perspective
};

GeometryTexts geometryTexts(const picture_measurement::PictureScale& scale)
{
    GeometryTexts texts;
    const picture_measurement::ReferenceOutline* outline = scale.outline ? &*scale.outline : nullptr;
    if (outline) {
        QStringList sides;
        for (const double side : outline->sides)
            sides << QString::number(side, 'f', 2);
        texts.sides = sides.join(u',');
        if (outline->tiltKnown)
            texts.tilt = QString::number(outline->tiltDeg, 'f', 2);
        texts.centreScale = picture_measurement::shortestNumberText(outline->centreMm2PerPixel);
        texts.centreScaleShort = QString::number(outline->centreMm2PerPixel, 'g', 6);
        texts.perspective = outline->perspective;
    } else if (scale.reference) {
        texts.perspective = scale.reference->touchesEdge ? QStringLiteral("none: the reference touches the edge")
                                                         : QStringLiteral("none: the reference's outline was not fitted");
    }
    return texts;
}

} // namespace

void MainWindow::createScaleChoice()
{
    // Under the fit button, on the panel the picture view covers; a group so
    // the panel hides it from the keyboard while the view is shown. Five
    // rows: the scale, the reference's area and pick, its floor, its shape,
    // and the four marks.
    m_scaleBox = new QWidget(this);
    m_scaleBox->setObjectName(QStringLiteral("scalebox"));
    m_scaleBox->setGeometry(QRect(16, 213, 430, 122));

    const auto caption = [this](const char* name, const QString& text, const QRect& geometry) {
        auto* label = new QLabel(text, m_scaleBox);
        label->setObjectName(QString::fromLatin1(name));
        label->setGeometry(geometry);
        return label;
    };
    const auto choice = [this](const char* name, const QStringList& items, const QString& accessibleName,
                               const QString& description, const QRect& geometry) {
        auto* box = new QComboBox(m_scaleBox);
        box->setObjectName(QString::fromLatin1(name));
        box->addItems(items);
        box->setGeometry(geometry);
        box->setAccessibleName(accessibleName);
        box->setAccessibleDescription(description);
        box->setFocusPolicy(Qt::StrongFocus);
        return box;
    };
    const auto textBox = [this](const char* name, const QString& accessibleName, const QString& description,
                                const QRect& geometry) {
        auto* box = new QLineEdit(m_scaleBox);
        box->setObjectName(QString::fromLatin1(name));
        box->setGeometry(geometry);
        box->setAccessibleName(accessibleName);
        box->setAccessibleDescription(description);
        box->setAcceptDrops(false);
        return box;
    };

    QLabel* scaleCaption = caption("lblscale", QStringLiteral("Scale:"), QRect(0, 4, 40, 17));
    m_scaleChoice = choice("cboscale",
                           {QStringLiteral("Calibration line"), QStringLiteral("File's resolution (dpi)"),
                            QStringLiteral("Reference object"), QStringLiteral("Four marks")},
                           QStringLiteral("Scale"),
                           QStringLiteral("Where the mm2 per pixel come from: the calibration line above, the "
                                          "resolution the picture's file gives, a reference object of known area "
                                          "in the picture, or four marks at the corners of a rectangle of known "
                                          "size"),
                           QRect(40, 0, 180, 22));
    scaleCaption->setBuddy(m_scaleChoice);

    QLabel* perspectiveCaption = caption("lblperspective", QStringLiteral("Perspective:"), QRect(232, 4, 76, 17));
    m_perspectiveChoice =
        choice("cboperspective", {QStringLiteral("auto"), QStringLiteral("off")}, QStringLiteral("Perspective"),
               QStringLiteral("auto: a square's or rectangle's fitted corners, or the four marks, correct the "
                              "camera's tilt, every pixel counted at its own true area; off: one mm2 per pixel "
                              "for the whole picture"),
               QRect(308, 0, 70, 22));
    perspectiveCaption->setBuddy(m_perspectiveChoice);

    QLabel* areaCaption = caption("lblrefarea", QStringLiteral("Reference mm2:"), QRect(0, 29, 90, 17));
    m_referenceAreaText = textBox("txtrefarea", QStringLiteral("Reference mm2"),
                                  QStringLiteral("The known area of the reference object in every picture, in "
                                                 "mm2; for a rectangle it may be left empty (its sides give it)"),
                                  QRect(90, 25, 80, 22));
    areaCaption->setBuddy(m_referenceAreaText);
    m_referencePick = choice(
        "cborefpick", {QStringLiteral("largest object"), QStringLiteral("smallest object")},
        QStringLiteral("Reference object"),
        QStringLiteral("Which of the dark objects is the reference: the one of the most pixels or of the fewest"),
        QRect(176, 25, 140, 22));

    QLabel* floorCaption = caption("lblrefmin", QStringLiteral("Reference at least:"), QRect(0, 54, 116, 17));
    m_referenceFloor = new QSpinBox(m_scaleBox);
    m_referenceFloor->setObjectName(QStringLiteral("spinrefmin"));
    m_referenceFloor->setRange(0, std::numeric_limits<int>::max());
    m_referenceFloor->setSuffix(QStringLiteral(" px"));
    // As skotula-measure without --reference-min-pixels.
    m_referenceFloor->setSpecialValueText(QStringLiteral("100 px or 0.02 %"));
    m_referenceFloor->setGeometry(120, 50, 196, 22);
    m_referenceFloor->setAccessibleName(QStringLiteral("Reference at least"));
    m_referenceFloor->setAccessibleDescription(
        QStringLiteral("The fewest pixels an object must have to be the reference, so dust and hairs are never "
                       "taken; 0: 100 pixels or 0.02 % of the pixels measured, whichever is more"));
    floorCaption->setBuddy(m_referenceFloor);

    QLabel* shapeCaption = caption("lblrefshape", QStringLiteral("Shape:"), QRect(0, 79, 40, 17));
    m_referenceShape = choice(
        "cborefshape",
        {QStringLiteral("any shape"), QStringLiteral("square"), QStringLiteral("rectangle"), QStringLiteral("disc")},
        QStringLiteral("Shape"),
        QStringLiteral("The reference's shape: an object of it is taken before any other and measured by its "
                       "fitted outline; any shape: the object's pixels give the scale, as before"),
        QRect(40, 75, 96, 22));
    shapeCaption->setBuddy(m_referenceShape);
    QLabel* sidesCaption = caption("lblrefsides", QStringLiteral("Sides mm:"), QRect(142, 79, 58, 17));
    m_referenceSidesText = textBox("txtrefsides", QStringLiteral("Sides mm"),
                                   QStringLiteral("A rectangle's two sides in mm as WxH, for example 40x25, in "
                                                  "either order"),
                                   QRect(200, 75, 64, 22));
    sidesCaption->setBuddy(m_referenceSidesText);
    QLabel* measureCaption = caption("lblrefmeasure", QStringLiteral("Measured by:"), QRect(272, 79, 76, 17));
    m_referenceMeasure =
        choice("cborefmeasure", {QStringLiteral("edges"), QStringLiteral("pixels")}, QStringLiteral("Measured by"),
               QStringLiteral("edges: the reference's area from its outline, fitted to sub-pixel edges, "
                              "whatever the limit; pixels: its pixels at the limit counted"),
               QRect(348, 75, 82, 22));
    measureCaption->setBuddy(m_referenceMeasure);

    QLabel* marksCaption = caption("lblmarks", QStringLiteral("Marks mm:"), QRect(0, 104, 62, 17));
    m_marksText = textBox("txtmarks", QStringLiteral("Marks mm"),
                          QStringLiteral("The rectangle the four marks' centres make, in mm as WxH: W across its "
                                         "top, H down, for example 150x100"),
                          QRect(62, 100, 74, 22));
    marksCaption->setBuddy(m_marksText);
    QLabel* centresCaption = caption("lblmarksat", QStringLiteral("Centres:"), QRect(142, 104, 52, 17));
    m_marksAtText = textBox("txtmarksat", QStringLiteral("Centres"),
                            QStringLiteral("The four marks' centres in picture pixels, x1,y1,x2,y2,x3,y3,x4,y4 "
                                           "clockwise from the top-left mark, '.' as decimal point; left empty, "
                                           "they are found in the picture as skotula-measure finds them and shown "
                                           "here in grey"),
                            QRect(194, 100, 236, 22));
    centresCaption->setBuddy(m_marksAtText);

    const auto scaleChosen = [this] {
        const int index = m_scaleChoice->currentIndex();
        const bool reference = index == kReference;
        const bool marks = index == kMarks;
        const auto shape = m_referenceShape->currentIndex();
        m_referenceAreaText->setEnabled(reference);
        m_referencePick->setEnabled(reference);
        m_referenceFloor->setEnabled(reference);
        m_referenceShape->setEnabled(reference);
        m_referenceSidesText->setEnabled(reference && shape == kRectangle);
        m_referenceMeasure->setEnabled(reference && shape != kAnyShape);
        const bool byEdges = m_referenceMeasure->currentIndex() == 0;
        m_perspectiveChoice->setEnabled(marks || (reference && byEdges && (shape == kSquare || shape == kRectangle)));
        m_marksText->setEnabled(marks);
        m_marksAtText->setEnabled(marks);
    };
    for (QComboBox* box : {m_scaleChoice, m_referenceShape, m_referenceMeasure})
        connect(box, &QComboBox::currentIndexChanged, this, scaleChosen);
    scaleChosen();
    restoreScaleChoices();

    for (QComboBox* box : {m_scaleChoice, m_referencePick, m_referenceShape, m_referenceMeasure, m_perspectiveChoice})
        connect(box, &QComboBox::currentIndexChanged, this, &MainWindow::keepScaleChoices);
    for (QLineEdit* box : {m_referenceAreaText, m_referenceSidesText, m_marksText, m_marksAtText})
        connect(box, &QLineEdit::editingFinished, this, &MainWindow::keepScaleChoices);
    connect(m_referenceFloor, &QSpinBox::valueChanged, this, &MainWindow::keepScaleChoices);
}

void MainWindow::startMarkPicking()
{
    new MarkPicking(
        m_surface, m_marksAtText, m_statusLine, [this] { return m_scaleChoice->currentIndex() == kMarks; },
        [this] { return m_choice->limitTest(); }, this);
}

namespace {

// The settings' keys of the Scale group, and its combo boxes' and text
// boxes' parts in them.
const QString kScaleKey = QStringLiteral("scale/");

} // namespace

void MainWindow::keepScaleChoices()
{
    const struct {
        const char* key;
        QComboBox* box;
    } choices[] = {{"choice", m_scaleChoice},          {"pick", m_referencePick},
                   {"shape", m_referenceShape},        {"measure", m_referenceMeasure},
                   {"perspective", m_perspectiveChoice}};
    for (const auto& [key, box] : choices)
        m_services.settings.setValue(kScaleKey + QLatin1String(key), QString::number(box->currentIndex()));
    const struct {
        const char* key;
        QLineEdit* box;
    } texts[] = {{"area", m_referenceAreaText}, {"sides", m_referenceSidesText}, {"marks", m_marksText},
                 {"marksat", m_marksAtText}};
    for (const auto& [key, box] : texts)
        m_services.settings.setValue(kScaleKey + QLatin1String(key), box->text());
    m_services.settings.setValue(kScaleKey + QStringLiteral("floor"), QString::number(m_referenceFloor->value()));
}

void MainWindow::restoreScaleChoices()
{
    // A value that makes no sense (an index out of range, a floor that is no
    // number) is read as none: the control keeps its designed default.
    const auto kept = [this](const char* key) { return m_services.settings.value(kScaleKey + QLatin1String(key)); };
    for (const auto& [key, box] : std::initializer_list<std::pair<const char*, QComboBox*>>{
             {"choice", m_scaleChoice}, {"pick", m_referencePick}, {"shape", m_referenceShape},
             {"measure", m_referenceMeasure}, {"perspective", m_perspectiveChoice}}) {
        bool ok = false;
        const int index = kept(key).value_or(QString()).toInt(&ok);
        if (ok && index >= 0 && index < box->count())
            box->setCurrentIndex(index);
    }
    for (const auto& [key, box] : std::initializer_list<std::pair<const char*, QLineEdit*>>{
             {"area", m_referenceAreaText}, {"sides", m_referenceSidesText}, {"marks", m_marksText},
             {"marksat", m_marksAtText}}) {
        if (const std::optional<QString> text = kept(key); text && text->size() <= 200)
            box->setText(*text);
    }
    bool ok = false;
    const int floor = kept("floor").value_or(QString()).toInt(&ok);
    if (ok && floor >= m_referenceFloor->minimum())
        m_referenceFloor->setValue(floor);
}

void MainWindow::calculateAreaAtPictureScale(const measure::DarkTest& test)
{
    const char separator = m_services.numbers.decimalSeparator();
    if (m_loadedFile.isEmpty() || !m_surface->hasPicture()) {
        m_services.messages.showMessage(this, QStringLiteral("Load a picture first: its scale comes from the "
                                                             "picture itself."));
        return;
    }
    const int scaleIndex = m_scaleChoice->currentIndex();
    const bool byReference = scaleIndex == kReference;
    const bool byMarks = scaleIndex == kMarks;
    const auto fromFile = decoding::millimetresSquaredPerPixel(m_fileResolution);
    std::optional<double> fileMm2PerPixel;
    if (const double* mm2 = std::get_if<double>(&fromFile))
        fileMm2PerPixel = *mm2;
    const auto refuse = [this](const QString& text) {
        m_services.messages.showMessage(this, text + QStringLiteral(" Nothing was measured.\nCtrl+Alt+Shift+G "
                                                                    "shows the scale."));
    };

    // The settings skotula-measure takes from --reference-area,
    // --reference-shape, --reference-measure, --perspective and --marks,
    // all read before anything changes.
    picture_measurement::ReferenceSettings settings;
    settings.perspective = m_perspectiveChoice->currentIndex() == 0;
    if (byReference) {
        const int shape = m_referenceShape->currentIndex();
        settings.shape = shape == kSquare      ? measure::ReferenceShape::Square
                         : shape == kRectangle ? measure::ReferenceShape::Rectangle
                         : shape == kDisc      ? measure::ReferenceShape::Disc
                                               : measure::ReferenceShape::Any;
        settings.edges = m_referenceMeasure->currentIndex() == 0;
        std::optional<double> rectangleArea;
        if (settings.shape == measure::ReferenceShape::Rectangle) {
            const auto sides = sidesFromText(m_referenceSidesText->text(), separator);
            if (!sides) {
                refuse(QStringLiteral("The rectangle's sides \"%1\" are not two numbers of mm as WxH (for example "
                                      "40x25) making from 0.000001 to 1000000000 mm2.")
                           .arg(m_referenceSidesText->text().left(40)));
                return;
            }
            settings.sidesMm = {std::max((*sides)[0], (*sides)[1]), std::min((*sides)[0], (*sides)[1])};
            rectangleArea = (*sides)[0] * (*sides)[1];
        }
        std::optional<double> referenceArea;
        if (!(rectangleArea && m_referenceAreaText->text().trimmed().isEmpty()))
            referenceArea = areaFromText(m_referenceAreaText->text(), separator);
        else
            referenceArea = rectangleArea;
        if (!referenceArea) {
            refuse(QStringLiteral("The reference's area \"%1\" is not a number of mm2 above 0.")
                       .arg(m_referenceAreaText->text().left(40)));
            return;
        }
        // Given beside a rectangle, the area must be its sides' product, as
        // skotula-measure requires.
        if (rectangleArea && measure::relativeDifference(*referenceArea, *rectangleArea) > 0.001) {
            refuse(QStringLiteral("The reference's area %1 mm2 is not the area of the rectangle %2 mm (%3 mm2): "
                                  "leave it empty or make it agree.")
                       .arg(withSeparator(picture_measurement::shortestNumberText(*referenceArea), separator),
                            m_referenceSidesText->text().trimmed(),
                            withSeparator(picture_measurement::shortestNumberText(*rectangleArea), separator)));
            return;
        }
        settings.areaMm2 = *referenceArea;
        settings.pick = m_referencePick->currentIndex() == 1 ? picture_measurement::ReferencePick::Smallest
                                                             : picture_measurement::ReferencePick::Largest;
        if (m_referenceFloor->value() > 0)
            settings.referenceMinPixels = std::uint64_t(m_referenceFloor->value());
    } else if (byMarks) {
        const auto sides = sidesFromText(m_marksText->text(), separator);
        if (!sides) {
            refuse(QStringLiteral("The marks' rectangle \"%1\" is not two numbers of mm as WxH (W across its top, "
                                  "for example 150x100) making from 0.000001 to 1000000000 mm2.")
                       .arg(m_marksText->text().left(40)));
            return;
        }
        // Left empty, the centres are found in the picture as skotula-measure
        // finds them with --marks alone.
        const bool typed = !m_marksAtText->text().trimmed().isEmpty();
        const auto centres = centresFromText(m_marksAtText->text());
        if (typed && !centres) {
            refuse(QStringLiteral("The marks' centres \"%1\" are not eight numbers of 0 or more, x1,y1,x2,y2,x3,y3,"
                                  "x4,y4 in pixels ('.' as decimal point).")
                       .arg(m_marksAtText->text().left(80)));
            return;
        }
        if (typed && !makesQuadrilateral(*centres, *sides)) {
            refuse(QStringLiteral("The marks' centres %1 make no quadrilateral (three on a line, two at one place, "
                                  "or not clockwise from the top-left mark).")
                       .arg(m_marksAtText->text().trimmed().left(80)));
            return;
        }
        settings.marks = true;
        if (typed)
            settings.marksAt = *centres;
        settings.marksMm = *sides;
        settings.areaMm2 = (*sides)[0] * (*sides)[1];
    } else if (!fileMm2PerPixel) {
        m_services.messages.showMessage(
            this, QStringLiteral("The picture's file gives no scale: %1. Nothing was measured; choose the "
                                 "calibration line or a reference object (Ctrl+Alt+Shift+G).")
                      .arg(QString::fromStdString(std::get<std::string>(fromFile))));
        return;
    }

    platform::BusyScope busy(m_services.busyPointer);
    const bool markedBefore = m_marked;
    const std::optional<QRect>& region = m_choice->region();
    const QSize size = m_surface->innerPictureSize();
    const int width = region ? region->width() : size.width();
    m_gauge->setMaximum(width);
    measure::PixelRows rows = m_surface->pixelRows();
    const measure::Region area = region ? measure::Region{region->left(), region->top(), region->width(),
                                                          region->height()}
                                        : measure::Region{0, 0, rows.width, rows.height};

    // Keeps the picture's own pixels before this or any scan paints them.
    m_objects->beforeCalculation(test);

    // The reference as skotula-measure finds it in the file: the main rule's
    // objects, eight-connected, no floor, among the picture's own pixels, so
    // an earlier calculation's marking (dark at any limit) is never taken
    // for an object.
    picture_measurement::PictureScale scale;
    scale.kind = byReference || byMarks ? picture_measurement::ScaleKind::Reference
                                        : picture_measurement::ScaleKind::Dpi;
    scale.fileMm2PerPixel = fileMm2PerPixel;
    const std::shared_ptr<const std::vector<std::uint32_t>> loaded = m_objects->loadedPixels();
    const auto feed = [&](picture_measurement::ReferenceFinder& finder) {
        Q_ASSERT(loaded && loaded->size() == std::size_t(rows.width) * std::size_t(rows.height));
        finder.start(rows.width, rows.height, area);
        constexpr int kBand = 256;
        for (int top = 0; top < rows.height; top += kBand) {
            const int count = std::min(kBand, rows.height - top);
            finder.classify(top, count, loaded->data() + std::size_t(top) * std::size_t(rows.width), rows.width);
            finder.label(top, count);
        }
    };
    // The objects counted dark that are no dark pixels of the picture: the
    // reference, the marks found.
    std::vector<measure::LabelledObject> notDark;
    if (byReference) {
        picture_measurement::ReferenceFinder finder(settings, test, true);
        feed(finder);
        scale.reference = finder.finish();
        scale.rival = finder.rival();
        scale.referenceFloor = finder.floor();
        scale.outlineAsked = settings.fitsOutline();
        if (scale.reference) {
            scale.mm2PerPixel = measure::referenceMm2PerPixel(settings.areaMm2, scale.reference->pixels);
            // By its outline, from the pixels the batch program reads again
            // from the file; one cut off by the edge has none (flagged edge).
            if (settings.fitsOutline() && !scale.reference->touchesEdge)
                picture_measurement::applyOutline(scale, settings,
                                    patchOf(*loaded, rows.width,
                                            picture_measurement::outlinePatchRect(*scale.reference, rows.width,
                                                                                          rows.height)),
                                    rows.width, rows.height);
        }
        picture_measurement::checkReference(scale, settings);
        if (scale.reference)
            notDark.push_back(*scale.reference);
    } else if (byMarks && settings.marksAt) {
        scale.outlineAsked = true;
        picture_measurement::applyMarks(scale, settings, *settings.marksAt, rows.width, rows.height);
        picture_measurement::checkReference(scale, settings);
    } else if (byMarks) {
        // Found among the main rule's objects of the picture's own pixels,
        // by the batch program's finder and rules.
        scale.outlineAsked = true;
        picture_measurement::ReferenceFinder finder(settings, test, true);
        feed(finder);
        const picture_measurement::ReferenceFinder::FoundMarks found = finder.finishMarks();
        notDark = picture_measurement::applyFoundMarks(scale, settings, found, rows.width, rows.height);
        if (found.marks)
            picture_measurement::checkReference(scale, settings);
    } else {
        scale.mm2PerPixel = fileMm2PerPixel;
    }
    const measure::Homography* map = scale.outline && scale.outline->map ? &*scale.outline->map : nullptr;

    // The lesion pixels as the calibration line's path finds them, before
    // the scan paints the dark ones.
    std::uint64_t lesionPixels = 0;
    std::shared_ptr<const objects_window::PixelFlags> lesions = findLesions(test, lesionPixels);
    // As in skotula-measure, the reference (the marks) takes its lesions with it.
    std::vector<std::uint64_t> notDarkLesionPixels(notDark.size(), 0);
    std::uint64_t referenceLesionPixels = 0;
    if (lesions)
        for (std::size_t k = 0; k < notDark.size(); ++k) {
            notDarkLesionPixels[k] = lesionPixelsOfObject(m_surface->pixelRows(), region, test, *lesions,
                                                          int(notDark[k].firstX), int(notDark[k].firstY));
            referenceLesionPixels += notDarkLesionPixels[k];
        }
    // Under a perspective correction the dark pixels are counted in the
    // batch program's tiles, before the scan paints them.
    std::optional<measure::TiledCounts> tiles;
    if (map) {
        tiles.emplace(rows.width, rows.height);
        addDarkTiles(*tiles, rows, area, test);
    }
    measure::PixelRows scanned = region ? measure::rowsInside(rows, area) : rows;
    GaugeProgress progress(*m_gauge, width - 1);
    // The line is not used: the counts are, at the picture's own scale.
    measure::MeasurementResult result = measure::measureDarkArea(
        &scanned, measure::Calibration{}, m_limitText->text().toStdString(), m_choice->rule(), separator,
        std::ref(progress));
    // The reference is one of the main rule's objects: its pixels count
    // light, as in the batch program.
    for (const measure::LabelledObject& object : notDark) {
        result.counts.dark -= object.pixels;
        result.counts.light += object.pixels;
    }
    lesionPixels -= referenceLesionPixels;
    const std::uint64_t all = result.counts.dark + result.counts.light;
    const QString unknown = QStringLiteral("unknown");
    m_limitColor = result.limitColor;
    QString lesionArea = unknown;
    if (map) {
        // Every area by the true area of its pixels, as skotula-measure
        // gives it: the picture's exactly, the dark pixels by tiles less the
        // reference's by its moments; the lesions pixel by pixel.
        const double picture =
            map->areaOf(double(area.left), double(area.top), double(area.right()), double(area.bottom()));
        double dark = tiles->area(*map);
        for (const measure::LabelledObject& object : notDark)
            dark -= measure::correctedArea(*map, measure::objectMoments(object));
        m_pictureAreaLabel->setText(QString::fromStdString(measure::formatArea({picture, false}, separator)));
        m_darkAreaLabel->setText(QString::fromStdString(measure::formatArea({dark, false}, separator)));
        if (lesions) {
            double lesionMm2 = 0;
            for (int y = 0; y < lesions->height(); ++y)
                for (int x = 0; x < lesions->width(); ++x)
                    if (lesions->at(x, y))
                        lesionMm2 += map->mm2PerPixelAt({x + 0.5, y + 0.5});
            for (std::size_t k = 0; k < notDark.size(); ++k)
                if (notDarkLesionPixels[k] > 0)
                    lesionMm2 -= double(notDarkLesionPixels[k])
                                 * map->mm2PerPixelAt({notDark[k].centroidX() + 0.5, notDark[k].centroidY() + 0.5});
            lesionArea = QString::fromStdString(measure::formatArea({lesionMm2, false}, separator));
        }
    } else if (scale.mm2PerPixel) {
        m_pictureAreaLabel->setText(
            QString::fromStdString(measure::formatArea(measure::scaledArea(*scale.mm2PerPixel, all), separator)));
        m_darkAreaLabel->setText(QString::fromStdString(
            measure::formatArea(measure::scaledArea(*scale.mm2PerPixel, result.counts.dark), separator)));
        // The lesion area by skotula-measure's own formula: the picture's mm2
        // per pixel times the lesion pixels.
        lesionArea = QString::fromStdString(
            measure::formatArea(measure::scaledArea(*scale.mm2PerPixel, lesionPixels), separator));
    } else {
        m_pictureAreaLabel->setText(unknown);
        m_darkAreaLabel->setText(unknown);
    }
    m_darkPixelsLabel->setText(QString::fromStdString(measure::formatCount(result.counts.dark)));
    const QString lesionSummary = keepLesionResults(lesionPixels, result.counts.dark, lesionArea);
    const double slope = scale.mm2PerPixel.value_or(0.0);
    objects_window::CalculationFacts facts{m_loadedFile, float(slope), 0.0f, m_darkAreaLabel->text()};
    facts.mm2PerPixel = scale.mm2PerPixel;
    facts.scaleByReference = byReference || byMarks;
    // The reference (the marks found) leaves the objects as it leaves the dark pixels.
    for (const measure::LabelledObject& object : notDark)
        facts.scaleObjects.push_back({{int(object.firstX), int(object.firstY)}, object.pixels});
    facts.scaleByMarks = byMarks;
    if (map)
        facts.map = *map;
    facts.lesionWords = m_choice->lesionWords();
    m_objects->afterCalculation(test, facts, std::move(lesions));
    m_surface->setReference(scale.reference ? std::optional<QRect>(QRect(int(scale.reference->left),
                                                                         int(scale.reference->top),
                                                                         int(scale.reference->width),
                                                                         int(scale.reference->height)))
                                            : std::nullopt,
                            scale.reference ? QStringLiteral("reference: %1 px").arg(scale.reference->pixels)
                                            : QString());
    // The fitted corners (or the marks' centres) drawn as the quadrilateral
    // the scale and the correction come from.
    QPolygonF fitted;
    if (scale.outline && scale.outline->quad)
        for (const measure::Point2& corner : scale.outline->quad->corners)
            fitted << QPointF(corner.x, corner.y);
    m_surface->setFittedOutline(fitted);
    // The centres found, grey in the empty Centres box, as they would be typed.
    QString foundCentres;
    if (byMarks && !settings.marksAt && scale.outline && scale.outline->quad) {
        QStringList numbers;
        for (const measure::Point2& centre : scale.outline->quad->corners)
            numbers << picture_measurement::shortestNumberText(centre.x)
                    << picture_measurement::shortestNumberText(centre.y);
        foundCentres = numbers.join(u',');
    }
    if (byMarks)
        m_marksAtText->setPlaceholderText(foundCentres.isEmpty() && !settings.marksAt
                                              ? QStringLiteral("none found")
                                              : foundCentres);
    m_surface->pictureChanged();
    m_choice->pictureMeasured(lesionSummary);
    if (!lesionSummary.isEmpty())
        m_statusLine->setAccessibleDescription(
            QStringLiteral("Severity %1: lesion pixels / dark pixels").arg(m_resultLesions.value(4)));

    const QString limitField = measure::isColourIndex(m_choice->rule()) ? lineNumber(m_limitText->text(), separator)
                                                                         : lineLimit(m_limitText->text(), separator);
    const QString slopeText =
        scale.mm2PerPixel ? withSeparator(picture_measurement::shortestNumberText(*scale.mm2PerPixel),
                                          separator) : QString();
    m_resultInputs = {limitField, slopeText, scale.mm2PerPixel ? QStringLiteral("0") : QString()};
    const QString regionText =
        region ? QStringLiteral("%1;%2;%3;%4").arg(region->left()).arg(region->top()).arg(region->width()).arg(region->height())
               : QString();
    m_resultSettings = {QString::fromUtf8(measure::ruleName(m_choice->rule()).data(),
                                          int(measure::ruleName(m_choice->rule()).size())),
                        regionText, markedBefore ? QStringLiteral("marked") : QStringLiteral("unmarked")};
    // The note under the results names the scale.
    const QString areaText = withSeparator(picture_measurement::shortestNumberText(settings.areaMm2), separator);
    if (byMarks) {
        m_resultCalibration = QStringLiteral("four marks, %1 x %2 mm")
                                  .arg(withSeparator(picture_measurement::shortestNumberText(settings.marksMm[0]),
                                                     separator),
                                       withSeparator(picture_measurement::shortestNumberText(settings.marksMm[1]),
                                                     separator));
        if (!settings.marksAt)
            m_resultCalibration += QStringLiteral(", found");
    } else if (byReference && settings.shape != measure::ReferenceShape::Any) {
        const QString shapeName = QString::fromUtf8(measure::referenceShapeName(settings.shape).data(),
                                                 qsizetype(measure::referenceShapeName(settings.shape).size()));
        // Short: the note has four lines under the results.
        m_resultCalibration = !scale.reference ? QStringLiteral("reference %1, none found").arg(shapeName)
                              : scale.outline  ? QStringLiteral("%1, %2 mm2 by edges").arg(shapeName, areaText)
                                               : QStringLiteral("%1, %2 mm2 in %3 px")
                                                    .arg(shapeName, areaText)
                                                    .arg(scale.reference->pixels);
    } else if (byReference) {
        m_resultCalibration = scale.reference
                                  ? QStringLiteral("reference, %1 mm2 in %2 px").arg(areaText).arg(scale.reference->pixels)
                                  : QStringLiteral("reference, none found");
    } else {
        m_resultCalibration = QStringLiteral("the file's dpi");
    }
    if (map)
        m_resultCalibration += QStringLiteral(", corrected");
    m_resultScaleFlag = scale.flags.join(u';');
    if (!m_resultScaleFlag.isEmpty())
        m_resultCalibration += QStringLiteral(", flagged: ") + m_resultScaleFlag;
    // The geometry as the row's columns give it: tilt_deg,
    // scale_mm2_per_pixel, perspective and reference_sides; on the status
    // line the mm2 per pixel to 6 significant digits, so the line stays
    // readable, and in full (the row's digits) in the results' descriptions
    // and the line's tooltip.
    const auto geometryText = [&](bool shortScale) {
        if (!scale.outlineAsked)
            return QString();
        GeometryTexts texts = geometryTexts(scale);
        QStringList parts;
        if (!texts.tilt.isEmpty())
            parts << QStringLiteral("tilt %1\u00b0").arg(withSeparator(texts.tilt, separator));
        if (!texts.centreScale.isEmpty())
            parts << QStringLiteral("%1 mm2/px at the centre")
                         .arg(withSeparator(shortScale ? texts.centreScaleShort : texts.centreScale, separator));
        if (!texts.perspective.isEmpty())
            parts << QStringLiteral("perspective %1").arg(texts.perspective);
        // With a decimal comma the sides are apart by semicolons.
        if (!texts.sides.isEmpty())
            parts << QStringLiteral("sides %1 px")
                         .arg(separator == ','
                                  ? withSeparator(texts.sides.replace(u',', u';'), separator)
                                  : texts.sides);
        return parts.join(QStringLiteral(", "));
    };
    const QString geometry = geometryText(true);
    m_resultGeometry = geometryText(false);
    m_marked = true;
    showResultNotes();
    // With lesions their results stay on the line, before a flag's reasons.
    // The geometry first, where the two lines show it; a flag's reasons
    // after it.
    const QString start = lesionSummary.isEmpty() ? QString() : lesionSummary + QStringLiteral(". ");
    QString message = start;
    QString fullMessage = start;
    if (!foundCentres.isEmpty()) {
        message += QStringLiteral("Marks found at %1. ").arg(foundCentres);
        fullMessage += QStringLiteral("Marks found at %1. ").arg(foundCentres);
    }
    const QString outlined = fitted.isEmpty() ? QStringLiteral(". ") : QStringLiteral(" (fitted outline in blue). ");
    if (!geometry.isEmpty()) {
        message += geometry.left(1).toUpper() + geometry.mid(1) + outlined;
        fullMessage += m_resultGeometry.left(1).toUpper() + m_resultGeometry.mid(1) + outlined;
    }
    if (!scale.flags.isEmpty()) {
        const QString reasons = QStringLiteral("Scale flagged: ") + scale.reasons.join(QLatin1String("; "));
        message += reasons;
        fullMessage += reasons;
        m_statusLine->showMessage(message);
    } else if (!geometry.isEmpty()) {
        m_statusLine->showMessage(message.trimmed());
    } else if (lesionSummary.isEmpty() && scale.reference) {
        m_statusLine->showMessage(QStringLiteral("Reference: %1 px at %2 (outlined in orange).")
                                      .arg(scale.reference->pixels)
                                      .arg(picture_measurement::boxText(*scale.reference)));
    } else if (lesionSummary.isEmpty()) {
        m_statusLine->clearMessage();
    }
    fullMessage = fullMessage.trimmed();
    // Read by screen readers as a label's text.
    m_statusLine->setAccessibleName(m_statusLine->currentMessage());
    // The whole of a long message, where the two lines cut it off, the
    // geometry in the row's digits.
    m_statusLine->setToolTip(geometry.isEmpty() ? m_statusLine->currentMessage() : fullMessage);
    m_copyResultsAction->setEnabled(true);
}

} // namespace main_window
