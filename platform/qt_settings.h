#pragma once

#include "settings.h"

#include <QSettings>

#include <memory>

namespace platform {

// The settings in an INI file, skotula/skotula.conf under the user's
// configuration folder (XDG_CONFIG_HOME, else ~/.config), read when made
// and written when changed values are flushed (at the latest when this goes).
// A file that cannot be read or is malformed counts as empty: every value
// takes its default, and the next write replaces the file.
class QtSettings final : public Settings {
public:
    QtSettings();
    // For tests: the file at `path` instead.
    explicit QtSettings(const QString& path);
    ~QtSettings() override;

    std::optional<QString> value(const QString& key) const override;
    void setValue(const QString& key, const QString& value) override;

    // Where the values are kept.
    QString fileName() const;
    // The configuration folder's file, as QtSettings() uses it.
    static QString defaultPath();

private:
    std::unique_ptr<QSettings> m_settings;
    bool m_readable = false;
};

} // namespace platform
