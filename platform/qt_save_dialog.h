#pragma once

#include "save_dialog.h"

class QFileDialog;

namespace platform {

// QFileDialog in its save mode.
class QtSaveDialog final : public SaveDialog {
public:
    std::optional<QString> chooseFileToSave(QWidget* parent, const SaveFileRequest& request) override;
};

// Sets title, filter, proposed name, default suffix and the save mode; apart
// from showing it, this is the whole dialog, so tests check it without a
// modal window.
void configureSaveDialog(QFileDialog& dialog, const SaveFileRequest& request);

} // namespace platform
