// "Load picture" and the scroll ranges of the picture view.

#include "main_window.h"

#include "measuring_choice.h"
#include "picture_files.h"
#include "picture_surface.h"
#include "responsive_wait.h"
#include "objects_window/objects_feature.h"
#include "surface_sink.h"
#include "main_window/view/scaled_drawing.h"

#include "calib/calibration_file.h"
#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"
#include "platform/app_facts.h"
#include "platform/busy_pointer.h"
#include "platform/message_boxes.h"
#include "platform/open_dialog.h"
#include "platform/system_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include <filesystem>
#include <system_error>

namespace main_window {

namespace {

const QString kOpenTitle = QStringLiteral("Otevření souboru");
const QString kBadFormat = QStringLiteral("Format of the file is not so good!");

// A widget is at most QWIDGETSIZE_MAX pixels a side and img adds its frame:
// a longer picture would be cut short, its far end out of the scroll bars'
// reach.
constexpr int kLongestSide = QWIDGETSIZE_MAX - 2 * PictureSurface::kFrameWidth;

// A slide's overview: the largest level of at most 2^24 pixels (a 4096 x
// 4096 square, 64 MiB held), so a 60,000 x 60,000 slide opens in a fraction
// of the window's memory.
constexpr std::int64_t kSlideOverviewPixels = std::int64_t(1) << 24;

} // namespace

void MainWindow::loadPicture()
{
    const std::optional<QString> chosen =
        m_services.openDialog.chooseFileToOpen(this, {kOpenTitle, pictureFilter(), m_pictureFolder.folder()});
    if (!chosen)
        return;
    m_pictureFolder.remember(*chosen);
    const QString full = QFileInfo(*chosen).absoluteFilePath();
    loadPictureAt(QFile::encodeName(full), full);
}

void MainWindow::loadPictureFile(const QString& path)
{
    // Full, as the dialog gives it: the caption and loadedFile show it.
    const QString chosen = QFileInfo(path).absoluteFilePath();
    if (!tellIfMissing(QFile::encodeName(chosen), chosen))
        loadPictureAt(QFile::encodeName(chosen), chosen);
}

void MainWindow::loadPictureFileBytes(const QByteArray& path)
{
    QByteArray full = path;
    if (!path.startsWith('/'))
        full = QFile::encodeName(QDir::currentPath()) + '/' + path;
    if (!tellIfMissing(full, shownPath(full)))
        loadPictureAt(full, shownPath(full));
}

bool MainWindow::tellIfMissing(const QByteArray& path, const QString& shownPath)
{
    // A mistyped name, or a dropped file that went meanwhile, is no question
    // of format. (The open dialog gives only files that are there.)
    std::error_code failure;
    const auto status = std::filesystem::status(std::filesystem::path(path.toStdString()), failure);
    if (status.type() != std::filesystem::file_type::not_found)
        return false;
    m_services.messages.showMessage(
        this, QStringLiteral("The file \"%1\" does not exist.").arg(calib::printableText(shownPath)));
    return true;
}

void MainWindow::reloadPicture()
{
    if (m_loadedFile.isEmpty())
        return;
    const QString chosen = m_loadedFile;
    if (!tellIfMissing(QFile::encodeName(chosen), chosen))
        loadPictureAt(QFile::encodeName(chosen), chosen, true);
}

void MainWindow::loadPictureAt(const QByteArray& path, const QString& shownPath, bool reloading)
{
    // Decoded aside first: a file that is no picture leaves the previous
    // picture, caption, results and loaded file exactly as they were.
    // The sink refuses what the window cannot hold, or what the memory the
    // system has left cannot (the current picture stays held meanwhile), so
    // the decoder's own limit is the formats' alone. Off this thread, so the
    // window repaints and answers the desktop through a long decode; the
    // user's input waits as it would for a busy window.
    SurfaceSink sink(kLongestSide, m_services.memory.availableBytes());
    std::string failure;
    // A whole slide is shown at a level that fits (slide_view.cpp).
    decoding::SlideFacts slide;
    bool isSlide = false;
    {
        const platform::BusyScope busy(m_services.busyPointer);
        failure = resultKeepingWindowAlive<std::string>(this, [&sink, &path, &slide, &isSlide] {
            if (isSlideFile(path)) {
                isSlide = true;
                return decoding::decodeSlideOverview(path.toStdString(), sink, kSlideOverviewPixels, slide);
            }
            decoding::FileSource file;
            std::string reason = file.open(path.toStdString());
            if (reason.empty())
                reason = decoding::decodePicture(file, sink, decoding::kStreamingLimits).failure;
            return reason;
        });
    }
    if (!failure.empty()) {
        m_services.messages.showMessage(this, kBadFormat, QString::fromStdString(failure));
        return;
    }
    // The same picture at the same size is shown as it was: the zoom and the
    // place the user had come to.
    const QSize formerSize = m_surface->hasPicture() ? m_surface->picture().size() : QSize();
    const double formerZoom = zoom();
    const QPoint formerScroll(m_horizontal->value(), m_vertical->value());
    QImage picture = sink.takePicture();
    const bool keepView = reloading && picture.size() == formerSize;
    m_surface->setPicture(std::move(picture));
    m_fileDpiX = sink.dpiX();
    m_fileDpiY = sink.dpiY();
    m_fileResolution = sink.resolution();
    m_slidePath = isSlide ? path : QByteArray();
    m_slide = slide;
    m_objects->pictureLoaded(reloading);
    // Thumbs back to the start too, so they match the picture's place.
    m_horizontal->setValue(0);
    m_vertical->setValue(0);
    showPicturePlacedAt(0, 0);
    m_loadedFile = shownPath;
    m_marked = false;
    m_resultInputs.clear();
    m_resultSettings.clear();
    m_resultLesions.clear();
    m_resultCalibration.clear();
    m_resultGeometry.clear();
    // The marks found in the last picture are not this one's.
    m_marksAtText->setPlaceholderText(QString());
    m_copyResultsAction->setEnabled(false);
    m_gauge->setValue(0);
    for (QLabel* result : {m_pictureAreaLabel, m_darkAreaLabel, m_darkPixelsLabel})
        result->setText(QStringLiteral("unknown"));
    m_goButton->setEnabled(true);
    m_choice->pictureReplaced();
    m_choice->setPictureFile(m_loadedFile);
    setWindowTitle(QStringLiteral("Skotula - ") + m_loadedFile + m_choice->captionNote());

    // The picture's outer size, frame included, against the area inside the
    // view's frame; the maximum brings the picture's far edge to the view's
    // inner edge. Any size a QImage can have fits the scroll bar's int.
    setScrollRange(m_vertical, m_surface->height(), m_viewInside->height());
    setScrollRange(m_horizontal, m_surface->width(), m_viewInside->width());
    if (keepView && formerZoom != 1.0) {
        if (view::reducedLevelFor(formerZoom) > 0)
            m_surface->prepareReducedViews();
        m_surface->setScale(formerZoom);
        setScrollRange(m_vertical, m_surface->height(), m_viewInside->height());
        setScrollRange(m_horizontal, m_surface->width(), m_viewInside->width());
    }
    if (!keepView)
        openAtRememberedZoom();
    if (keepView) {
        m_horizontal->setValue(formerScroll.x());
        m_vertical->setValue(formerScroll.y());
        showPicturePlacedAt(-m_horizontal->value(), -m_vertical->value());
    }
    showResultNotes();
    // A new picture opens at its own size, the designed way, until the user
    // chooses another zoom: when that shows only its top-left corner, the
    // status line says how to see it whole.
    if (!reloading && zoom() == 1.0
        && (m_surface->picture().width() > m_viewInside->width()
            || m_surface->picture().height() > m_viewInside->height())) {
        m_statusLine->showMessage(
            QStringLiteral("Shown at 100 %: Ctrl+0 shows the whole picture, Ctrl+1 its pixels again."));
        m_statusLine->setAccessibleName(m_statusLine->currentMessage());
    }
    if (isSlide) {
        m_statusLine->showMessage(
            QStringLiteral("A slide of %1 x %2 pixels, shown from level %3 of %4 at 1/%5: Calculate area counts level 0.")
                .arg(slide.width)
                .arg(slide.height)
                .arg(slide.level)
                .arg(slide.levels)
                .arg(slide.downsample, 0, 'g', 4));
        m_statusLine->setAccessibleName(m_statusLine->currentMessage());
    }
    if (reloading)
        m_choice->pictureReloaded();
}

void MainWindow::setScrollRange(QScrollBar* bar, int surfaceOuter, int viewInner)
{
    if (surfaceOuter > viewInner) {
        bar->setMaximum(surfaceOuter - viewInner);
        bar->setEnabled(true);
    } else {
        // No range left over from a larger picture for anything to reach.
        bar->setMaximum(0);
        bar->setEnabled(false);
    }
}

} // namespace main_window
