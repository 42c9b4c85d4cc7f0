#include "qt_open_dialog.h"

#include "qt_file_dialog.h"

#include <QFileDialog>

namespace platform {

void configureOpenDialog(QFileDialog& dialog, const OpenFileRequest& request, bool severalFiles)
{
    dialog.setWindowTitle(request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(severalFiles ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // The patterns spell each extension in every case, far too long for the
    // filter box; the description alone says what is offered.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(request.filter);
    dialog.setDirectory(request.startFolder);
}

std::optional<QString> QtOpenDialog::chooseFileToOpen(QWidget* parent, const OpenFileRequest& request)
{
    QFileDialog dialog(parent);
    configureOpenDialog(dialog, request);
    return runForOneFile(dialog);
}

QStringList QtOpenDialog::chooseFilesToOpen(QWidget* parent, const OpenFileRequest& request)
{
    QFileDialog dialog(parent);
    configureOpenDialog(dialog, request, true);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList chosen = dialog.selectedFiles();
    chosen.removeAll(QString());
    return chosen;
}

} // namespace platform
