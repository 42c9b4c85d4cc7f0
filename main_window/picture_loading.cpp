// "Load picture" and the scroll ranges of the picture view.

#include "main_window.h"

#include "picture_surface.h"
#include "responsive_wait.h"
#include "platform/app_facts.h"
#include "platform/busy_pointer.h"
#include "platform/decoding/picture_decoder.h"
#include "platform/decoding/picture_size_peek.h"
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
// Name patterns match case-sensitively on Linux, so the usual spellings of
// both extensions are listed (cameras write IMG_0001.JPG).
const QString kPictureFilter =
    QStringLiteral("Pictures (*.bmp *.jpg *.jpeg *.BMP *.JPG *.JPEG *.Bmp *.Jpg *.Jpeg)");
const QString kBadFormat = QStringLiteral("Format of the file is not so good!");

// A widget is at most QWIDGETSIZE_MAX pixels a side and img adds its frame:
// a longer picture would be cut short, its far end out of the scroll bars'
// reach.
constexpr int kLongestSide = QWIDGETSIZE_MAX - 2 * PictureSurface::kFrameWidth;

// The size a file's header states, for the memory check before decoding; an
// invalid size when the header does not tell (the decoder then decides).
// Only regular files are opened here: opening a pipe would wait for a writer.
QSize announcedSize(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return platform::peekPictureSize(file);
}

qint64 mebibytesRoundedUp(quint64 bytes) { return qint64((bytes + (1 << 20) - 1) >> 20); }

} // namespace

void MainWindow::loadPicture()
{
    const std::optional<QString> chosen =
        m_services.openDialog.chooseFileToOpen(this, {kOpenTitle, kPictureFilter, m_services.facts.directory});
    if (!chosen)
        return;

    if (const QSize announced = announcedSize(*chosen);
        announced.isValid() && !checkSurfaceFits(announced.width(), announced.height()))
        return;

    // Decoded aside first: a file that is no picture leaves the previous
    // picture, caption, results and loaded file exactly as they were. Off
    // this thread, so the window repaints and answers the desktop through a
    // long decode; the user's input waits as it would for a busy window.
    platform::DecodedPicture decoded;
    {
        const platform::BusyScope busy(m_services.busyPointer);
        decoded = resultKeepingWindowAlive<platform::DecodedPicture>(
            this, [&path = *chosen] { return platform::decodePictureFile(path); });
    }
    if (!decoded.ok()) {
        m_services.messages.showMessage(this, kBadFormat, decoded.failure);
        return;
    }
    const QSize size = decoded.image.size();
    if (size.width() > kLongestSide || size.height() > kLongestSide) {
        m_services.messages.showMessage(
            this, kBadFormat,
            QStringLiteral("The picture is %1 × %2 pixels; the view shows at most %3 pixels a side.")
                .arg(size.width())
                .arg(size.height())
                .arg(kLongestSide));
        return;
    }

    m_surface->setPicture(std::move(decoded.image));
    // Thumbs back to the start too, so they match the picture's place.
    m_horizontal->setValue(0);
    m_vertical->setValue(0);
    showPicturePlacedAt(0, 0);
    m_loadedFile = *chosen;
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

bool MainWindow::checkSurfaceFits(qint64 width, qint64 height)
{
    const quint64 needed = quint64(width) * quint64(height) * 4;
    const std::optional<std::uint64_t> available = m_services.memory.availableBytes();
    if (!available || needed <= *available)
        return true;
    m_services.messages.showMessage(
        this, kBadFormat,
        QStringLiteral("The picture is %1 × %2 pixels and needs %3 MiB of memory to show; the system has %4 MiB "
                       "available.")
            .arg(width)
            .arg(height)
            .arg(mebibytesRoundedUp(needed))
            .arg(qint64(*available >> 20)));
    return false;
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
