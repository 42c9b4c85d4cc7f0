// A picture file dropped from a file manager loads as "Load picture" would.

#include "main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <optional>

namespace main_window {

namespace {

// The one local file a drag carries, or nothing: several files, a folder,
// a web address or plain text are not a picture to open.
std::optional<QString> droppedFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

// The file is only read, so the drop is a copy (or a link, when that is all
// the source offers); never a move, after which a file manager deletes the
// original.
bool acceptAsCopy(QDropEvent* event)
{
    for (Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction})
        if (event->possibleActions() & action) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    event->ignore();
    return false;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedFile(event->mimeData()))
        acceptAsCopy(event);
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const std::optional<QString> path = droppedFile(event->mimeData());
    if (!path) {
        event->ignore();
        return;
    }
    // Loaded once the drop is over: the file manager waits for the drop to
    // finish, and would hang behind a message box shown inside it.
    if (acceptAsCopy(event))
        QMetaObject::invokeMethod(this, [this, file = *path] { loadPictureFile(file); }, Qt::QueuedConnection);
}

} // namespace main_window
