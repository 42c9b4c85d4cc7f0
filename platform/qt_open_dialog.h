#pragma once

#include "open_dialog.h"

class QFileDialog;

namespace platform {

// QFileDialog for one existing file, or several.
class QtOpenDialog final : public OpenDialog {
public:
    std::optional<QString> chooseFileToOpen(QWidget* parent, const OpenFileRequest& request) override;
    QStringList chooseFilesToOpen(QWidget* parent, const OpenFileRequest& request) override;
};

// Sets title, filter (shown by its description alone), starting folder and
// the one-existing-file mode (or the several-existing-files mode); apart
// from showing it, this is the whole dialog, so tests check it without a
// modal window.
void configureOpenDialog(QFileDialog& dialog, const OpenFileRequest& request, bool severalFiles = false);

} // namespace platform
