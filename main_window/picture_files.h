#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

namespace main_window {

// The one name filter of every open dialog for pictures, in Qt's form: the
// four formats the decoders read, each extension in any mix of upper and
// lower case ("*.[jJ][pP][gG]"), so a dialog that matches case-sensitively
// still lists IMG_0001.JPG. The dialog shows it as "Pictures".
QString pictureFilter();

// A path from the system's bytes as the caption shows it: valid UTF-8 as it
// stands; otherwise each byte beyond ASCII as \xHH (upper-case hex), so a
// Latin-1 name reads "caf\xE9.bmp" rather than with a replacement mark.
QString shownPath(const QByteArray& path);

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
