#include "qt_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

QtSettings::QtSettings() : QtSettings(defaultPath()) {}

QtSettings::QtSettings(const QString& path)
{
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // A directory or an unreadable file in the file's place reads as an
    // access error, a damaged one as a format error: both are no settings.
    m_readable = m_settings->status() == QSettings::NoError;
}

QtSettings::~QtSettings() = default;

QString QtSettings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/skotula/skotula.conf");
}

QString QtSettings::fileName() const
{
    return m_settings->fileName();
}

std::optional<QString> QtSettings::value(const QString& key) const
{
    if (!m_readable)
        return std::nullopt;
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

void QtSettings::setValue(const QString& key, const QString& value)
{
    if (!m_readable) {
        // A damaged file of ours is replaced by one holding what is written
        // from now on; a directory or a file we may not read stays as it is.
        const QString path = m_settings->fileName();
        const QFileInfo place(path);
        if (m_settings->status() != QSettings::FormatError || !place.isFile() || !QFile::remove(path))
            return;
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        m_readable = m_settings->status() == QSettings::NoError;
        if (!m_readable)
            return;
    }
    // QSettings makes the folder on writing; a place it cannot write leaves
    // the value unwritten.
    m_settings->setValue(key, value);
    m_settings->sync();
}

} // namespace platform
