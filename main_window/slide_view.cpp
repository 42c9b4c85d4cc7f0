// A whole slide in the window: shown at a level that fits, measured at
// level 0 in the background (slide_measuring.h), with the numbers
// skotula-measure gives.

#include "main_window.h"

#include "decoding/picture_decoder.h"
#include "measure/calibrated_area.h"
#include "measure/measurement.h"
#include "measuring_choice.h"
#include "platform/message_boxes.h"
#include "slide_measuring.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>

namespace main_window {

// Decides whether a file at `path` is a slide. It looks at up to 8 leading bytes, then asks the
// decoding code only about files that are none of the three plain picture formats.
bool MainWindow::isSlideFile(const QByteArray& path)
{
    // A BMP, JPEG or PNG by its first bytes is never asked about.
    QFile file(QFile::decodeName(path));
    // A file that cannot be opened is not a slide, and the decoding code is never asked about it.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(8);
    // A file shorter than 8 bytes passes only the bytes it has.
    const auto format = decoding::formatOfSignature(std::string_view(head.constData(), std::size_t(head.size())));
    if (format == decoding::PictureFormat::Bmp || format == decoding::PictureFormat::Jpeg
        || format == decoding::PictureFormat::Png)
        return false;
    return decoding::isWholeSlide(path.toStdString());
}

void MainWindow::calculateSlideArea(const measure::DarkTest& test, float slope, float intercept, char separator)
{
    // A region choice is refused before the dialog opens, so no level-0 work starts.
    if (m_choice->region()) {
        m_services.messages.showMessage(this, QStringLiteral("A region is not measured on a slide: the window shows "
                                                             "a lower level, and the numbers come from level 0. "
                                                             "Measure the region with skotula-measure --region."));
        return;
    }
    // The row count is level 0's height, which the dialog's progress bar runs up to; measure()
    // returns only when the count ends, fails or is cancelled.
    SlideMeasuringDialog dialog(m_slidePath, m_slide.height, test, this);
    const SlideMeasurement outcome = dialog.measure();
    // A cancelled count leaves the area labels, the limit colour and the gauge as they were; only
    // the status line changes.
    if (outcome.cancelled) {
        m_statusLine->showMessage(QStringLiteral("Measuring the slide was cancelled; the results are as they were."));
        m_statusLine->setAccessibleName(m_statusLine->currentMessage());
        return;
    }
    // Failure is checked after cancelled, since a cancelled outcome carries an empty failure.
    if (!outcome.failure.empty()) {
        m_services.messages.showMessage(this, QStringLiteral("The slide could not be measured."),
                                        QString::fromStdString(outcome.failure));
        return;
    }
    // The calculation's texts and test as for any picture, then level 0's
    // counts and their areas, as skotula-measure computes them.
    measure::MeasurementResult result =
        measure::measureDarkArea(nullptr, measure::Calibration{slope, intercept}, m_limitText->text().toStdString(),
                                 m_choice->rule(), separator);
    // No picture is passed, so the call supplies the texts, the limit colour and the test; its
    // counts and areas are replaced just below with level 0's.
    result.counts = outcome.counts;
    // The picture's area is that of every counted pixel; for example, 1000 dark and 9000 light
    // pixels give 10000.
    const std::uint64_t scanned = result.counts.dark + result.counts.light;
    result.pictureArea = measure::calibratedArea(slope, intercept, scanned);
    result.darkArea = measure::calibratedArea(slope, intercept, result.counts.dark);
    m_limitColor = result.limitColor;
    m_pictureAreaLabel->setText(QString::fromStdString(measure::formatArea(result.pictureArea, separator)));
    m_darkAreaLabel->setText(QString::fromStdString(measure::formatArea(result.darkArea, separator)));
    m_darkPixelsLabel->setText(QString::fromStdString(measure::formatCount(result.counts.dark)));
    // One of one shows the gauge full, since the dialog already showed the row-by-row progress.
    m_gauge->setMaximum(1);
    m_gauge->setValue(1);
    m_statusLine->showMessage(QStringLiteral("Level 0 of the slide counted: %1 x %2 pixels.")
                                  .arg(m_slide.width)
                                  .arg(m_slide.height));
    m_statusLine->setAccessibleName(m_statusLine->currentMessage());
    // Copying results is switched off after a slide is measured.
    m_copyResultsAction->setEnabled(false);
}

} // namespace main_window
