#pragma once

#include <QString>
#include <QStringList>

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

    // The same for several existing files at once, in the order the dialog
    // gives them. Empty when the user cancelled or the dialog could not be
    // shown. A dialog that can choose only one file asks for one.
    virtual QStringList chooseFilesToOpen(QWidget* parent, const OpenFileRequest& request)
    {
        const std::optional<QString> chosen = chooseFileToOpen(parent, request);
        return chosen ? QStringList{*chosen} : QStringList();
    }
};

} // namespace platform
