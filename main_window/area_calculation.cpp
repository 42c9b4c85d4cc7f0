// "Calculate area": the dark pixels painted green, counted and turned into
// calibrated areas.

#include "main_window.h"

#include "calib/calibration_file.h"
#include "gauge_progress.h"
#include "measure/calibrated_area.h"
#include "measure/limit_text.h"
#include "measure/measurement.h"
#include "measuring_choice.h"
#include "measure/region.h"
#include "objects_window/objects_feature.h"
#include "picture_surface.h"
#include "platform/busy_pointer.h"
#include "platform/message_boxes.h"
#include "platform/number_locale.h"
#include "result_line.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>

#include <functional>
#include <variant>

namespace main_window {

namespace {

// A text box holds up to 32767 characters and calib.cfg may have put control
// characters in it; the message quotes a cleaned start of it.
QString calibrationTextMessage(const measure::CalibrationTextError& error)
{
    const QString text = calib::printableText(QString::fromStdString(error.text));
    const QString problem = error.outOfRange ? QStringLiteral("is out of range") : QStringLiteral("is not a number");
    const QString field = error.field == measure::CalibrationField::Slope
                              ? QStringLiteral("The calibration slope (mm2 per pixel) \"%1\" %2.")
                              : QStringLiteral("The calibration intercept (mm2) \"%1\" %2.");
    return field.arg(text, problem) + QStringLiteral("\nCtrl+Alt+Shift+G shows the calibration parameters.");
}

} // namespace

void MainWindow::calculateArea()
{
    // A slide's numbers come from level 0 by the calibration line: the
    // picture shown is a lower level.
    if (!m_slidePath.isEmpty() && m_scaleChoice->currentIndex() != 0) {
        m_services.messages.showMessage(this, QStringLiteral("A slide is measured by the calibration line here: "
                                                             "for its own microns per pixel, use skotula-measure "
                                                             "--scale dpi."));
        return;
    }
    // A scale from the picture (the panel's choice) reads no calibration line.
    if (m_scaleChoice->currentIndex() != 0) {
        if (const std::optional<measure::DarkTest> limitTest = m_choice->limitTest())
            calculateAreaAtPictureScale(*limitTest);
        else
            m_services.messages.showMessage(this, m_choice->limitProblem());
        return;
    }
    // The calibration is read before anything changes, so a text that is no
    // number leaves pointer, picture and results as they were.
    const char separator = m_services.numbers.decimalSeparator();
    const auto calibration = measure::parseCalibration(m_slopeText->text().toStdString(),
                                                       m_interceptText->text().toStdString(), separator);
    if (const auto* bad = std::get_if<measure::CalibrationTextError>(&calibration)) {
        m_services.messages.showMessage(this, calibrationTextMessage(*bad));
        return;
    }

    // A colour index's limit must be a number in its range; the designed
    // limit box reads any text.
    const std::optional<measure::DarkTest> limitTest = m_choice->limitTest();
    if (!limitTest) {
        m_services.messages.showMessage(this, m_choice->limitProblem());
        return;
    }

    if (!m_slidePath.isEmpty()) {
        const auto& line = std::get<measure::Calibration>(calibration);
        calculateSlideArea(*limitTest, line.slope, line.intercept, separator);
        return;
    }

    platform::BusyScope busy(m_services.busyPointer);
    const bool markedBefore = m_marked;
    // In picture pixels: the zoom changes img's size, not what is scanned.
    // With a region, only its columns are scanned.
    const std::optional<QRect>& region = m_choice->region();
    const int width = region ? region->width() : m_surface->innerPictureSize().width();
    m_gauge->setMaximum(width);

    measure::PixelRows rows;
    const bool scan = !m_loadedFile.isEmpty() && m_surface->hasPicture();
    // The limit as the calculation reads it, for the marking kept beside
    // the picture: pixels marked in another colour are green for the scan.
    const measure::DarkTest test = *limitTest;
    std::uint64_t lesionPixels = 0;
    std::shared_ptr<const objects_window::PixelFlags> lesions;
    if (scan) {
        rows = m_surface->pixelRows();
        m_objects->beforeCalculation(test);
        lesions = findLesions(test, lesionPixels);
        if (region)
            rows = measure::rowsInside(rows, {region->left(), region->top(), region->width(), region->height()});
    }
    GaugeProgress progress(*m_gauge, width - 1);
    const measure::MeasurementResult result =
        measure::measureDarkArea(scan ? &rows : nullptr, std::get<measure::Calibration>(calibration),
                                 m_limitText->text().toStdString(), m_choice->rule(), separator, std::ref(progress));

    m_limitColor = result.limitColor;
    m_pictureAreaLabel->setText(QString::fromStdString(result.pictureAreaText));
    m_darkAreaLabel->setText(QString::fromStdString(result.darkAreaText));
    m_darkPixelsLabel->setText(QString::fromStdString(result.darkPixelsText));
    const auto& line = std::get<measure::Calibration>(calibration);
    // Slope times the lesion pixels: the intercept stays with the picture's
    // total, as for objects.
    const QString lesionSummary = keepLesionResults(
        lesionPixels, result.counts.dark,
        QString::fromStdString(measure::formatArea(measure::calibratedArea(line.slope, 0.0f, lesionPixels), separator)));
    if (scan) {
        objects_window::CalculationFacts facts{m_loadedFile, line.slope, line.intercept, m_darkAreaLabel->text()};
        facts.lesionWords = m_choice->lesionWords();
        m_objects->afterCalculation(test, facts, std::move(lesions));
        m_surface->pictureChanged();
        m_choice->pictureMeasured(lesionSummary);
        if (!lesionSummary.isEmpty())
            m_statusLine->setAccessibleDescription(
                QStringLiteral("Severity %1: lesion pixels / dark pixels").arg(m_resultLesions.value(4)));
    }
    // A colour index's limit was read whole, as written (either separator).
    const QString limitField = measure::isColourIndex(m_choice->rule()) ? lineNumber(m_limitText->text(), separator)
                                                                         : lineLimit(m_limitText->text(), separator);
    m_resultInputs = {limitField, lineNumber(m_slopeText->text(), separator),
                      lineNumber(m_interceptText->text(), separator)};
    // Semicolons: "1,200,300,400" would read as one number with digit groups.
    const QString regionText =
        region ? QStringLiteral("%1;%2;%3;%4").arg(region->left()).arg(region->top()).arg(region->width()).arg(region->height())
               : QString();
    m_resultSettings = {QString::fromUtf8(measure::ruleName(m_choice->rule()).data(),
                                          int(measure::ruleName(m_choice->rule()).size())),
                        regionText, markedBefore ? QStringLiteral("marked") : QStringLiteral("unmarked")};
    m_resultCalibration = calibrationWords();
    m_resultScaleFlag.clear();
    m_resultGeometry.clear();
    m_surface->setReference(std::nullopt);
    m_surface->setFittedOutline({});
    if (scan)
        m_marked = true;
    showResultNotes();
    m_copyResultsAction->setEnabled(true);
}

} // namespace main_window
