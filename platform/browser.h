#pragma once

#include <QString>

#include <optional>

namespace platform {

// Shows a page of the user guide, a local HTML file, in the desktop's web
// browser, which runs on its own: the window does not wait for it.
class Browser {
public:
    virtual ~Browser() = default;

    // `page` is the absolute path of an existing HTML file. Nothing when a
    // browser was started with it, else the reason none was, in words for
    // the user.
    virtual std::optional<QString> openPage(const QString& page) = 0;
};

} // namespace platform
