#include "scripted_services.h"

namespace platform_fakes {

std::optional<QString> ScriptedOpenDialog::chooseFileToOpen(QWidget*, const platform::OpenFileRequest& request)
{
    requests << request;
    if (m_answers.isEmpty()) {
        ++unscriptedCalls;
        return std::nullopt;
    }
    return m_answers.dequeue();
}

void ScriptedMessages::showMessage(QWidget*, const QString& text, const QString& detail)
{
    shown << ShownMessage{text, detail, false};
}

bool ScriptedMessages::askYesNo(QWidget*, const QString& question)
{
    shown << ShownMessage{question, {}, true};
    if (m_answers.isEmpty()) {
        ++unscriptedCalls;
        return false;
    }
    return m_answers.dequeue();
}

QStringList ScriptedMessages::texts() const
{
    QStringList result;
    for (const ShownMessage& message : shown)
        result << message.text;
    return result;
}

} // namespace platform_fakes
