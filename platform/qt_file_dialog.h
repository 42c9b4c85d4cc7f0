#pragma once

#include <QFileDialog>
#include <QString>

#include <optional>

namespace platform {

// Runs a configured file dialog; the one file chosen, nothing when it was
// cancelled or gave no name.
inline std::optional<QString> runForOneFile(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return chosen.front();
}

} // namespace platform
