#pragma once

#include <QString>

#include <utility>

namespace main_window {

// The one name filter of every open dialog for pictures, in Qt's form: the
// four formats the decoders read, each extension in any mix of upper and
// lower case ("*.[jJ][pP][gG]"), so a dialog that matches case-sensitively
// still lists IMG_0001.JPG. The dialog shows it as "Pictures".
QString pictureFilter();

// Where the open dialogs start: the program's folder until the user chooses
// a picture, then the folder of the last one chosen, for the rest of the
// session (nothing is written to disk). Shared by "Load picture" and the
// fit dialog's "Add pictures…".
class PictureFolder {
public:
    explicit PictureFolder(QString startFolder) : m_folder(std::move(startFolder)) {}

    const QString& folder() const { return m_folder; }
    // `chosenFile` is a full path the dialog returned.
    void remember(const QString& chosenFile);

private:
    QString m_folder;
};

} // namespace main_window
