/*
 * Builds message boxes and yes/no boxes with no icon and the stored title as caption, and shows
 * them modally. The builders return unshown boxes, so their setup can be checked apart from
 * exec().
 */
#include "qt_message_boxes.h"

namespace platform {

std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                            const QString& detail)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::Ok);
    // An empty detail adds no Show Details button.
    if (!detail.isEmpty())
        box->setDetailedText(detail);
    return box;
}

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& caption, const QString& question)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, caption, question,
                                             QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    // Escape and the close box answer No rather than being refused.
    box->setEscapeButton(QMessageBox::No);
    return box;
}

void QtMessageBoxes::showMessage(QWidget* parent, const QString& text, const QString& detail)
{
    // The box is destroyed when exec() returns.
    makeMessageBox(parent, m_caption, text, detail)->exec();
}

bool QtMessageBoxes::askYesNo(QWidget* parent, const QString& question)
{
    // Only an explicit Yes gives true; No, Escape and the close box all give false.
    return makeQuestionBox(parent, m_caption, question)->exec() == QMessageBox::Yes;
}

} // namespace platform
