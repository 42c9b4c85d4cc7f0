#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace platform {

// What the open dialog shows: its title, one filter line in Qt's form
// ("Pictures (*.bmp *.jpg)") and the folder it starts in.
struct OpenFileRequest {
    QString title;
    QString filter;
    QString startFolder;
};

// Lets the user choose one existing file to open.
class OpenDialog {
public:
    virtual ~OpenDialog() = default;

    // Modal over `parent`. Returns the chosen file's full path, or nothing
    // when the user cancelled or the dialog could not be shown.
    virtual std::optional<QString> chooseFileToOpen(QWidget* parent, const OpenFileRequest& request) = 0;
};

} // namespace platform
