#pragma once

#include <QString>

class QWidget;

namespace platform {

// Modal message boxes captioned with the application title, without an icon.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    // An OK box. `detail`, when not empty, is offered behind a details button
    // so that the main text stays short (a decoder's reason, for example).
    virtual void showMessage(QWidget* parent, const QString& text, const QString& detail = {}) = 0;

    // A Yes/No box with Yes as the default button; true for Yes. Closing the
    // box any other way counts as No.
    virtual bool askYesNo(QWidget* parent, const QString& question) = 0;
};

} // namespace platform
