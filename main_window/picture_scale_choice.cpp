// The calibration panel's choice of scale: the calibration line (as
// designed), the file's own resolution, or a reference object of known area
// in the picture, computed by the scale code the batch program uses too.

#include "main_window.h"

#include "picture_measurement/picture_scale.h"
#include "decoding/resolution.h"
#include "gauge_progress.h"
#include "lesion_pixels.h"
#include "measure/calibrated_area.h"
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

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace main_window {

namespace {

enum ScaleIndex { kCalibrationLine = 0, kFileDpi = 1, kReference = 2 };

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

} // namespace

void MainWindow::createScaleChoice()
{
    // Under the fit button, on the panel the picture view covers; a group so
    // the panel hides it from the keyboard while the view is shown.
    m_scaleBox = new QWidget(this);
    m_scaleBox->setObjectName(QStringLiteral("scalebox"));
    m_scaleBox->setGeometry(QRect(96, 232, 340, 88));

    auto* scaleCaption = new QLabel(QStringLiteral("Scale:"), m_scaleBox);
    scaleCaption->setObjectName(QStringLiteral("lblscale"));
    scaleCaption->setGeometry(0, 4, 40, 17);
    m_scaleChoice = new QComboBox(m_scaleBox);
    m_scaleChoice->setObjectName(QStringLiteral("cboscale"));
    m_scaleChoice->addItems({QStringLiteral("Calibration line"), QStringLiteral("File's resolution (dpi)"),
                             QStringLiteral("Reference object")});
    m_scaleChoice->setGeometry(40, 0, 180, 24);
    m_scaleChoice->setAccessibleName(QStringLiteral("Scale"));
    m_scaleChoice->setAccessibleDescription(
        QStringLiteral("Where the mm2 per pixel come from: the calibration line above, the resolution the "
                       "picture's file gives, or a reference object of known area in the picture"));
    m_scaleChoice->setFocusPolicy(Qt::StrongFocus);
    scaleCaption->setBuddy(m_scaleChoice);

    auto* areaCaption = new QLabel(QStringLiteral("Reference mm2:"), m_scaleBox);
    areaCaption->setObjectName(QStringLiteral("lblrefarea"));
    areaCaption->setGeometry(0, 34, 90, 17);
    m_referenceAreaText = new QLineEdit(m_scaleBox);
    m_referenceAreaText->setObjectName(QStringLiteral("txtrefarea"));
    m_referenceAreaText->setGeometry(90, 30, 80, 22);
    m_referenceAreaText->setAccessibleName(QStringLiteral("Reference mm2"));
    m_referenceAreaText->setAccessibleDescription(
        QStringLiteral("The known area of the reference object in every picture, in mm2"));
    m_referenceAreaText->setAcceptDrops(false);
    areaCaption->setBuddy(m_referenceAreaText);
    m_referencePick = new QComboBox(m_scaleBox);
    m_referencePick->setObjectName(QStringLiteral("cborefpick"));
    m_referencePick->addItems({QStringLiteral("largest object"), QStringLiteral("smallest object")});
    m_referencePick->setGeometry(176, 30, 140, 24);
    m_referencePick->setAccessibleName(QStringLiteral("Reference object"));
    m_referencePick->setAccessibleDescription(
        QStringLiteral("Which of the dark objects is the reference: the one of the most pixels or of the fewest"));

    auto* floorCaption = new QLabel(QStringLiteral("Reference at least:"), m_scaleBox);
    floorCaption->setObjectName(QStringLiteral("lblrefmin"));
    floorCaption->setGeometry(0, 62, 116, 17);
    m_referenceFloor = new QSpinBox(m_scaleBox);
    m_referenceFloor->setObjectName(QStringLiteral("spinrefmin"));
    m_referenceFloor->setRange(0, std::numeric_limits<int>::max());
    m_referenceFloor->setSuffix(QStringLiteral(" px"));
    // As skotula-measure without --reference-min-pixels.
    m_referenceFloor->setSpecialValueText(QStringLiteral("100 px or 0.02 %"));
    m_referenceFloor->setGeometry(120, 58, 196, 24);
    m_referenceFloor->setAccessibleName(QStringLiteral("Reference at least"));
    m_referenceFloor->setAccessibleDescription(
        QStringLiteral("The fewest pixels an object must have to be the reference, so dust and hairs are never "
                       "taken; 0: 100 pixels or 0.02 % of the pixels measured, whichever is more"));
    floorCaption->setBuddy(m_referenceFloor);

    const auto referenceChosen = [this] {
        const bool reference = m_scaleChoice->currentIndex() == kReference;
        m_referenceAreaText->setEnabled(reference);
        m_referencePick->setEnabled(reference);
        m_referenceFloor->setEnabled(reference);
    };
    connect(m_scaleChoice, &QComboBox::currentIndexChanged, this, referenceChosen);
    referenceChosen();
}

void MainWindow::calculateAreaAtPictureScale(const measure::DarkTest& test)
{
    const char separator = m_services.numbers.decimalSeparator();
    if (m_loadedFile.isEmpty() || !m_surface->hasPicture()) {
        m_services.messages.showMessage(this, QStringLiteral("Load a picture first: its scale comes from the "
                                                             "picture itself."));
        return;
    }
    const bool byReference = m_scaleChoice->currentIndex() == kReference;
    const auto fromFile = decoding::millimetresSquaredPerPixel(m_fileResolution);
    std::optional<double> fileMm2PerPixel;
    if (const double* mm2 = std::get_if<double>(&fromFile))
        fileMm2PerPixel = *mm2;
    std::optional<double> referenceArea;
    if (byReference) {
        referenceArea = areaFromText(m_referenceAreaText->text(), separator);
        if (!referenceArea) {
            m_services.messages.showMessage(
                this, QStringLiteral("The reference's area \"%1\" is not a number of mm2 above 0. Nothing was "
                                     "measured.\nCtrl+Alt+Shift+G shows the scale.")
                          .arg(m_referenceAreaText->text().left(40)));
            return;
        }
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
    batch::PictureScale scale;
    scale.kind = byReference ? batch::ScaleKind::Reference : batch::ScaleKind::Dpi;
    scale.fileMm2PerPixel = fileMm2PerPixel;
    batch::ReferenceSettings settings;
    if (byReference) {
        settings.areaMm2 = *referenceArea;
        settings.pick = m_referencePick->currentIndex() == 1 ? batch::ReferencePick::Smallest
                                                             : batch::ReferencePick::Largest;
        if (m_referenceFloor->value() > 0)
            settings.referenceMinPixels = std::uint64_t(m_referenceFloor->value());
        const std::shared_ptr<const std::vector<std::uint32_t>> loaded = m_objects->loadedPixels();
        Q_ASSERT(loaded && loaded->size() == std::size_t(rows.width) * std::size_t(rows.height));
        batch::ReferenceFinder finder(settings, test, true);
        finder.start(rows.width, rows.height, area);
        constexpr int kBand = 256;
        for (int top = 0; top < rows.height; top += kBand) {
            const int count = std::min(kBand, rows.height - top);
            finder.classify(top, count, loaded->data() + std::size_t(top) * std::size_t(rows.width), rows.width);
            finder.label(top, count);
        }
        scale.reference = finder.finish();
        scale.rival = finder.rival();
        scale.referenceFloor = finder.floor();
        if (scale.reference)
            scale.mm2PerPixel = measure::referenceMm2PerPixel(settings.areaMm2, scale.reference->pixels);
        batch::checkReference(scale, settings);
    } else {
        scale.mm2PerPixel = fileMm2PerPixel;
    }

    // The lesion pixels as the calibration line's path finds them, before
    // the scan paints the dark ones.
    std::uint64_t lesionPixels = 0;
    std::shared_ptr<const objects_window::PixelFlags> lesions = findLesions(test, lesionPixels);
    // As in skotula-measure, the reference takes its lesions with it.
    std::uint64_t referenceLesionPixels = 0;
    if (lesions && scale.reference)
        referenceLesionPixels = lesionPixelsOfObject(m_surface->pixelRows(), region, test, *lesions,
                                                     int(scale.reference->firstX), int(scale.reference->firstY));
    measure::PixelRows scanned = region ? measure::rowsInside(rows, area) : rows;
    GaugeProgress progress(*m_gauge, width - 1);
    // The line is not used: the counts are, at the picture's own scale.
    measure::MeasurementResult result = measure::measureDarkArea(
        &scanned, measure::Calibration{}, m_limitText->text().toStdString(), m_choice->rule(), separator,
        std::ref(progress));
    // The reference is one of the main rule's objects: its pixels count
    // light, as in the batch program.
    if (scale.reference) {
        result.counts.dark -= scale.reference->pixels;
        result.counts.light += scale.reference->pixels;
        lesionPixels -= referenceLesionPixels;
    }
    const std::uint64_t all = result.counts.dark + result.counts.light;
    const QString unknown = QStringLiteral("unknown");
    m_limitColor = result.limitColor;
    if (scale.mm2PerPixel) {
        m_pictureAreaLabel->setText(
            QString::fromStdString(measure::formatArea(measure::scaledArea(*scale.mm2PerPixel, all), separator)));
        m_darkAreaLabel->setText(QString::fromStdString(
            measure::formatArea(measure::scaledArea(*scale.mm2PerPixel, result.counts.dark), separator)));
    } else {
        m_pictureAreaLabel->setText(unknown);
        m_darkAreaLabel->setText(unknown);
    }
    m_darkPixelsLabel->setText(QString::fromStdString(measure::formatCount(result.counts.dark)));
    // The lesion area by skotula-measure's own formula: the picture's mm2 per
    // pixel times the lesion pixels.
    const QString lesionSummary = keepLesionResults(
        lesionPixels, result.counts.dark,
        scale.mm2PerPixel ? QString::fromStdString(measure::formatArea(
                                measure::scaledArea(*scale.mm2PerPixel, lesionPixels), separator))
                          : unknown);
    const double slope = scale.mm2PerPixel.value_or(0.0);
    objects_window::CalculationFacts facts{m_loadedFile, float(slope), 0.0f, m_darkAreaLabel->text()};
    facts.mm2PerPixel = scale.mm2PerPixel;
    facts.scaleByReference = byReference;
    if (scale.reference) {
        facts.referenceFirstPixel = objects_window::PixelPlace{int(scale.reference->firstX), int(scale.reference->firstY)};
        facts.referencePixels = scale.reference->pixels;
    }
    facts.lesionWords = m_choice->lesionWords();
    m_objects->afterCalculation(test, facts, std::move(lesions));
    m_surface->setReference(scale.reference ? std::optional<QRect>(QRect(int(scale.reference->left),
                                                                         int(scale.reference->top),
                                                                         int(scale.reference->width),
                                                                         int(scale.reference->height)))
                                            : std::nullopt,
                            scale.reference ? QStringLiteral("reference: %1 px").arg(scale.reference->pixels)
                                            : QString());
    m_surface->pictureChanged();
    m_choice->pictureMeasured(lesionSummary);
    if (!lesionSummary.isEmpty())
        m_statusLine->setAccessibleDescription(
            QStringLiteral("Severity %1: lesion pixels / dark pixels").arg(m_resultLesions.value(4)));

    const QString limitField = measure::isColourIndex(m_choice->rule()) ? lineNumber(m_limitText->text(), separator)
                                                                         : lineLimit(m_limitText->text(), separator);
    const QString slopeText =
        scale.mm2PerPixel ? withSeparator(batch::shortestNumberText(*scale.mm2PerPixel), separator) : QString();
    m_resultInputs = {limitField, slopeText, scale.mm2PerPixel ? QStringLiteral("0") : QString()};
    const QString regionText =
        region ? QStringLiteral("%1;%2;%3;%4").arg(region->left()).arg(region->top()).arg(region->width()).arg(region->height())
               : QString();
    m_resultSettings = {QString::fromUtf8(measure::ruleName(m_choice->rule()).data(),
                                          int(measure::ruleName(m_choice->rule()).size())),
                        regionText, markedBefore ? QStringLiteral("marked") : QStringLiteral("unmarked")};
    // The note under the results names the scale.
    if (byReference) {
        m_resultCalibration =
            scale.reference
                ? QStringLiteral("reference, %1 mm2 in %2 px")
                      .arg(withSeparator(batch::shortestNumberText(settings.areaMm2), separator))
                      .arg(scale.reference->pixels)
                : QStringLiteral("reference, none found");
    } else {
        m_resultCalibration = QStringLiteral("the file's dpi");
    }
    m_resultScaleFlag = scale.flags.join(u';');
    if (!m_resultScaleFlag.isEmpty())
        m_resultCalibration += QStringLiteral(", flagged: ") + m_resultScaleFlag;
    m_marked = true;
    showResultNotes();
    // With lesions their results stay on the line, before a flag's reasons.
    if (!scale.flags.isEmpty())
        m_statusLine->showMessage((lesionSummary.isEmpty() ? QString() : lesionSummary + QStringLiteral(". "))
                                  + QStringLiteral("Scale flagged: ") + scale.reasons.join(QLatin1String("; ")));
    else if (lesionSummary.isEmpty() && scale.reference)
        m_statusLine->showMessage(QStringLiteral("Reference: %1 px at %2 (outlined in orange).")
                                      .arg(scale.reference->pixels)
                                      .arg(batch::boxText(*scale.reference)));
    else if (lesionSummary.isEmpty())
        m_statusLine->clearMessage();
    // Read by screen readers as a label's text.
    m_statusLine->setAccessibleName(m_statusLine->currentMessage());
    // The whole of a long message, where the two lines cut it off.
    m_statusLine->setToolTip(m_statusLine->currentMessage());
    m_copyResultsAction->setEnabled(true);
}

} // namespace main_window
