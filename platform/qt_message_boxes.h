#pragma once

#include "message_boxes.h"

#include <QMessageBox>

#include <memory>

namespace platform {

// QMessageBox with the application title as caption and no icon.
class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QString caption) : m_caption(std::move(caption)) {}

    void showMessage(QWidget* parent, const QString& text, const QString& detail = {}) override;
    bool askYesNo(QWidget* parent, const QString& question) override;

private:
    QString m_caption;
};

// The boxes as they will be shown, built but not shown, so tests can check
// caption, icon, buttons and default without a modal window.
std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                            const QString& detail);
std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& caption, const QString& question);

} // namespace platform
