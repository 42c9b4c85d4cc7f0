/*
 * Builds a save-mode file dialog from a SaveFileRequest and runs it modally, returning the chosen
 * path or nothing.
 */
#include "qt_save_dialog.h"

#include "qt_file_dialog.h"

#include <QFileDialog>

namespace platform {

void configureSaveDialog(QFileDialog& dialog, const SaveFileRequest& request)
{
    dialog.setWindowTitle(request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    // The suffix is added only when the typed name has none: "data" with suffix csv becomes
    // data.csv.
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.proposedPath);
}

std::optional<QString> QtSaveDialog::chooseFileToSave(QWidget* parent, const SaveFileRequest& request)
{
    QFileDialog dialog(parent);
    configureSaveDialog(dialog, request);
    return runForOneFile(dialog);
}

} // namespace platform
