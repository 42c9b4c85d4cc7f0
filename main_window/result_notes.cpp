// What the window says about its results beyond the numbers: the picture's
// size and the resolution its file gives, where the calibration came from,
// the status line's room, and Ctrl+C for a result selected with the mouse.

#include "main_window.h"

#include "calib/calibration_panel.h"
#include "classic_font.h"
#include "measure/calibration_text.h"
#include "picture_surface.h"
#include "platform/number_locale.h"
#include "status_line.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace main_window {

namespace {

// Under the results, between "Dark pixels" and "About" (in twips 7080,
// 3390, 1695, 780 of the designed window): room the design left empty,
// ending where the buttons end, so a note wrapped in it never touches the
// window's edge.
const QRect kResultNotePlace(472, 226, 105, 52);
// The status line as designed; a longer message takes two lines from the
// end of the calibration hint's text to the window's edge, under the
// progress bar (which ends at 377).
const QRect kStatusPlace(392, 384, 185, 17);
constexpr int kWideStatusTop = 380;
const QString kResultNoteDescription =
    QStringLiteral("The picture's size, the resolution its file gives, and where the calibration of the results comes from");
constexpr int kWideStatusBottom = 411;

QString dpiNumber(double dpi, char separator)
{
    QString text = std::abs(dpi - std::round(dpi)) < 0.05 ? QString::number(std::lround(dpi))
                                                          : QString::number(dpi, 'f', 1);
    return text.replace(u'.', QLatin1Char(separator));
}

} // namespace

void MainWindow::createResultNotes()
{
    m_resultNote = new QLabel(this);
    m_resultNote->setObjectName(QStringLiteral("lblsource"));
    m_resultNote->setGeometry(kResultNotePlace);
    m_resultNote->setFont(classicFont());
    m_resultNote->setWordWrap(true);
    m_resultNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_resultNote->setAccessibleDescription(kResultNoteDescription);
    m_resultNote->hide();

    m_statusLine->setFont(classicFont());
    connect(m_statusLine, &QStatusBar::messageChanged, this, &MainWindow::fitStatusLine);

    // Ctrl+C copies what the mouse selected in a result. The labels take no
    // focus (the keyboard copies every result at once with Ctrl+Shift+C), so
    // the window takes the key; a focused text box keeps its own Ctrl+C.
    auto* copySelection = new QAction(QStringLiteral("Copy selected result"), this);
    copySelection->setObjectName(QStringLiteral("actcopyselection"));
    copySelection->setShortcut(QKeySequence::Copy);
    copySelection->setShortcutContext(Qt::WindowShortcut);
    connect(copySelection, &QAction::triggered, this, &MainWindow::copySelectedResult);
    addAction(copySelection);
    for (QLabel* result : {m_pictureAreaLabel, m_darkAreaLabel, m_darkPixelsLabel})
        result->installEventFilter(this);
}

bool MainWindow::eventFilterForResults(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        for (QLabel* result : {m_pictureAreaLabel, m_darkAreaLabel, m_darkPixelsLabel})
            if (watched == result)
                m_selectedResult = result;
    }
    return false;
}

bool MainWindow::copySelectedResult()
{
    QLabel* chosen = nullptr;
    if (m_selectedResult != nullptr && m_selectedResult->hasSelectedText())
        chosen = m_selectedResult;
    for (QLabel* result : {m_pictureAreaLabel, m_darkAreaLabel, m_darkPixelsLabel})
        if (chosen == nullptr && result->hasSelectedText())
            chosen = result;
    if (chosen == nullptr)
        return false;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(chosen->selectedText());
    return true;
}

QString MainWindow::calibrationWords() const
{
    const auto* panel = findChild<calib::CalibrationPanel*>();
    QString words;
    switch (panel ? panel->source() : calib::CalibrationPanel::Source::Defaults) {
    case calib::CalibrationPanel::Source::Defaults: words = QStringLiteral("the defaults"); break;
    case calib::CalibrationPanel::Source::File: words = QStringLiteral("calib.cfg"); break;
    case calib::CalibrationPanel::Source::PartlyFile:
        words = QStringLiteral("calib.cfg, default intercept");
        break;
    case calib::CalibrationPanel::Source::Fitted:
        words = QStringLiteral("fitted at limit %1").arg(panel->fittedLimit());
        break;
    case calib::CalibrationPanel::Source::Typed: words = QStringLiteral("typed in"); break;
    }
    // The resolution whose square pixels have the slope's area: beside a
    // file's own dpi it shows a calibration made for another scanner setting.
    const char separator = m_services.numbers.decimalSeparator();
    if (const auto slope = measure::regionalFloat(m_slopeText->text().toStdString(), separator);
        slope && *slope > 0)
        words += QStringLiteral(" (%1 dpi)").arg(dpiNumber(25.4 / std::sqrt(double(*slope)), separator));
    return words;
}

void MainWindow::showResultNotes()
{
    const char separator = m_services.numbers.decimalSeparator();
    const struct {
        QLabel* label;
        QString what;
    } results[] = {{m_pictureAreaLabel, QStringLiteral("Picture area in mm2")},
                   {m_darkAreaLabel, QStringLiteral("Dark area in mm2")},
                   {m_darkPixelsLabel, QStringLiteral("Number of dark pixels")}};
    for (const auto& result : results)
        result.label->setAccessibleDescription(
            m_resultCalibration.isEmpty() || result.label == m_darkPixelsLabel
                ? result.what
                : result.what + QStringLiteral(", calibration: ") + m_resultCalibration
                      + (m_resultGeometry.isEmpty() ? QString() : QStringLiteral("; ") + m_resultGeometry));
    if (!m_surface->hasPicture()) {
        m_resultNote->hide();
        return;
    }
    const QSize size = m_surface->picture().size();
    QString note = QStringLiteral("%1 \u00d7 %2 px").arg(size.width()).arg(size.height());
    if (m_fileDpiX > 0 && m_fileDpiY > 0)
        note += m_fileDpiX == m_fileDpiY ? QStringLiteral(", %1 dpi").arg(dpiNumber(m_fileDpiX, separator))
                                         : QStringLiteral(", %1 \u00d7 %2 dpi")
                                               .arg(dpiNumber(m_fileDpiX, separator), dpiNumber(m_fileDpiY, separator));
    if (!m_resultCalibration.isEmpty())
        note += QStringLiteral("\nCalibration: ") + m_resultCalibration;
    // The lines its place holds, a longer note ending in an ellipsis rather
    // than cut at the place's bottom; the whole of it in the tooltip and,
    // for a screen reader, the description.
    const QString shown = fittedText(note, m_resultNote->font(), kResultNotePlace.width(),
                                     std::max(1, kResultNotePlace.height() / m_resultNote->fontMetrics().lineSpacing()));
    m_resultNote->setText(shown);
    m_resultNote->setToolTip(shown == note ? QString() : note);
    m_resultNote->setAccessibleDescription(
        kResultNoteDescription
        + (shown == note ? QString() : QStringLiteral(". In full: ") + QString(note).replace(u'\n', u' ')));
    m_resultNote->show();
}

void MainWindow::fitStatusLine()
{
    // The designed place while the message fits it (and at rest, empty).
    const QString message = m_statusLine->currentMessage();
    const QFontMetrics metrics = m_statusLine->fontMetrics();
    const bool wide = !message.isEmpty() && metrics.horizontalAdvance(message) + 4 > kStatusPlace.width();
    if (!wide) {
        m_statusLine->setGeometry(kStatusPlace);
        return;
    }
    // Past the longer of the hint's two texts, so the toggle stays named.
    const int hintEnd = m_toggleHintLabel->x()
                        + metrics.horizontalAdvance(QStringLiteral("Ctrl+Alt+Shift+G - calibration parameters")) + 12;
    m_statusLine->setGeometry(QRect(QPoint(hintEnd, kWideStatusTop),
                                    QPoint(kStatusPlace.right(), kWideStatusBottom)));
    m_statusLine->raise();
}

} // namespace main_window
