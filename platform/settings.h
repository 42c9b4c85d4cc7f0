#pragma once

#include <QString>

#include <optional>

namespace platform {

// What the window remembers between sessions (the zoom last chosen, where
// the window stood, the Objects window's size): a comfort, never a
// condition. Keys are short paths ("window/zoom"); values are text the
// caller writes and checks itself, so a value that makes no sense is read
// as none.
class Settings {
public:
    virtual ~Settings() = default;

    // Nothing when the key was never written, or the store could not be
    // read (missing, unreadable, malformed): the caller's default then holds.
    virtual std::optional<QString> value(const QString& key) const = 0;
    // Kept for the next session where the store can be written; a failure
    // to write is not the user's to handle and is dropped.
    virtual void setValue(const QString& key, const QString& value) = 0;
};

} // namespace platform
