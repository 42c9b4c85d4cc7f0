// "Load picture" and the scroll ranges of the picture view.

#include "main_window.h"

#include "picture_surface.h"
#include "responsive_wait.h"
#include "objects_window/objects_feature.h"
#include "surface_sink.h"

#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"
#include "platform/app_facts.h"
#include "platform/busy_pointer.h"
#include "platform/message_boxes.h"
#include "platform/open_dialog.h"
#include "platform/system_memory.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

namespace main_window {

namespace {

const QString kOpenTitle = QStringLiteral("Otevření souboru");
// Name patterns match case-sensitively in some file dialogs on Linux, so the
// usual spellings of each extension are listed (cameras write IMG_0001.JPG).
const QString kPictureFilter = QStringLiteral(
    "Pictures (*.bmp *.jpg *.jpeg *.png *.tif *.tiff"
    " *.BMP *.JPG *.JPEG *.PNG *.TIF *.TIFF"
    " *.Bmp *.Jpg *.Jpeg *.Png *.Tif *.Tiff)");
const QString kBadFormat = QStringLiteral("Format of the file is not so good!");

// A widget is at most QWIDGETSIZE_MAX pixels a side and img adds its frame:
// a longer picture would be cut short, its far end out of the scroll bars'
// reach.
constexpr int kLongestSide = QWIDGETSIZE_MAX - 2 * PictureSurface::kFrameWidth;

} // namespace

void MainWindow::loadPicture()
{
    const std::optional<QString> chosen =
        m_services.openDialog.chooseFileToOpen(this, {kOpenTitle, kPictureFilter, m_services.facts.directory});
    if (chosen)
        loadPictureFile(*chosen);
}

void MainWindow::loadPictureFile(const QString& path)
{
    // Full, as the dialog gives it: the caption and loadedFile show it.
    const QString chosen = QFileInfo(path).absoluteFilePath();

    // Decoded aside first: a file that is no picture leaves the previous
    // picture, caption, results and loaded file exactly as they were.
    // The sink refuses what the window cannot hold, or what the memory the
    // system has left cannot (the current picture stays held meanwhile), so
    // the decoder's own limit is the formats' alone. Off this thread, so the
    // window repaints and answers the desktop through a long decode; the
    // user's input waits as it would for a busy window.
    SurfaceSink sink(kLongestSide, m_services.memory.availableBytes());
    std::string failure;
    {
        const platform::BusyScope busy(m_services.busyPointer);
        failure = resultKeepingWindowAlive<std::string>(this, [&sink, path = QFile::encodeName(chosen)] {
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
    m_surface->setPicture(sink.takePicture());
    m_objects->pictureLoaded();
    // Thumbs back to the start too, so they match the picture's place.
    m_horizontal->setValue(0);
    m_vertical->setValue(0);
    showPicturePlacedAt(0, 0);
    m_loadedFile = chosen;
    m_gauge->setValue(0);
    for (QLabel* result : {m_pictureAreaLabel, m_darkAreaLabel, m_darkPixelsLabel})
        result->setText(QStringLiteral("unknown"));
    m_goButton->setEnabled(true);
    setWindowTitle(QStringLiteral("Skotula - ") + m_loadedFile);

    // The picture's outer size, frame included, against the area inside the
    // view's frame; the maximum brings the picture's far edge to the view's
    // inner edge. Any size a QImage can have fits the scroll bar's int.
    setScrollRange(m_vertical, m_surface->height(), m_viewInside->height());
    setScrollRange(m_horizontal, m_surface->width(), m_viewInside->width());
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
