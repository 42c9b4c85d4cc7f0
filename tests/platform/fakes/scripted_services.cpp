/*
 * Fakes for the open and save dialogs and the message boxes. Each call records what it was asked,
 * then answers with the next value the test queued. When nothing is queued, it answers Cancel or
 * No and counts the call in unscriptedCalls, so a test can tell an unplanned question from a
 * planned Cancel. Message boxes also record where the parent's window stood.
 */
#include "scripted_services.h"

#include <QWidget>

namespace platform_fakes {

namespace {

// Takes the top-level window's position, because the parent passed in may be a child widget; with
// no parent the origin is recorded.
QPoint windowPlace(const QWidget* parent)
{
    return parent ? parent->window()->pos() : QPoint();
}

} // namespace

std::optional<QString> ScriptedOpenDialog::chooseFileToOpen(QWidget*, const platform::OpenFileRequest& request)
{
    requests << request;
    if (m_answers.isEmpty()) {
        ++unscriptedCalls;
        return std::nullopt;
    }
    return m_answers.dequeue();
}

QStringList ScriptedOpenDialog::chooseFilesToOpen(QWidget*, const platform::OpenFileRequest& request)
{
    requests << request;
    if (m_severalAnswers.isEmpty()) {
        ++unscriptedCalls;
        return {};
    }
    return m_severalAnswers.dequeue();
}

std::optional<QString> ScriptedSaveDialog::chooseFileToSave(QWidget*, const platform::SaveFileRequest& request)
{
    requests << request;
    if (m_answers.isEmpty()) {
        ++unscriptedCalls;
        return std::nullopt;
    }
    return m_answers.dequeue();
}

void ScriptedMessages::showMessage(QWidget* parent, const QString& text, const QString& detail)
{
    shown << ShownMessage{text, detail, false, windowPlace(parent)};
}

bool ScriptedMessages::askYesNo(QWidget* parent, const QString& question)
{
    shown << ShownMessage{question, {}, true, windowPlace(parent)};
    if (m_answers.isEmpty()) {
        ++unscriptedCalls;
        return false;
    }
    return m_answers.dequeue();
}

// Keeps only the main text of each box, dropping the detail and the kind, in the order the boxes
// were shown.
QStringList ScriptedMessages::texts() const
{
    QStringList result;
    for (const ShownMessage& message : shown)
        result << message.text;
    return result;
}

} // namespace platform_fakes
