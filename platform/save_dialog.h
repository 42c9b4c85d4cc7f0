#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace platform {

// What the save dialog shows: its title, one filter line in Qt's form
// ("CSV files (*.csv)"), the name it proposes (a full path, or a name in the
// start folder) and the suffix added to a chosen name without one.
struct SaveFileRequest {
    QString title;
    QString filter;
    QString proposedPath;
    QString defaultSuffix;
};

// Lets the user choose where to save a file. Writing it is the caller's job.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;

    // Modal over `parent`. Returns the chosen file's full path (the dialog
    // has asked about replacing an existing file), or nothing when the user
    // cancelled or the dialog could not be shown.
    virtual std::optional<QString> chooseFileToSave(QWidget* parent, const SaveFileRequest& request) = 0;
};

} // namespace platform
