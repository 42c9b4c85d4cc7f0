#include "qt_save_dialog.h"

#include <QFileDialog>

namespace platform {

void configureSaveDialog(QFileDialog& dialog, const SaveFileRequest& request)
{
    dialog.setWindowTitle(request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.proposedPath);
}

std::optional<QString> QtSaveDialog::chooseFileToSave(QWidget* parent, const SaveFileRequest& request)
{
    QFileDialog dialog(parent);
    configureSaveDialog(dialog, request);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front();
}

} // namespace platform
