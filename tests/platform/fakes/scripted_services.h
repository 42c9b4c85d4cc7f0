#pragma once

#include "platform/app_facts.h"
#include "platform/browser.h"
#include "platform/busy_pointer.h"
#include "platform/message_boxes.h"
#include "platform/number_locale.h"
#include "platform/open_dialog.h"
#include "platform/save_dialog.h"
#include "platform/services.h"
#include "platform/settings.h"
#include "scripted_system_memory.h"

#include <QHash>
#include <QList>
#include <QQueue>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform_fakes {

// The open dialog as a test scripts it: each call takes the next queued
// answer (a path, or nothing for Cancel) and records the request.
class ScriptedOpenDialog final : public platform::OpenDialog {
public:
    void queueChoice(const QString& path) { m_answers.enqueue(path); }
    void queueCancel() { m_answers.enqueue(std::nullopt); }

    // For the several-files dialog: an empty list is Cancel.
    void queueChoices(const QStringList& paths) { m_severalAnswers.enqueue(paths); }

    std::optional<QString> chooseFileToOpen(QWidget* parent, const platform::OpenFileRequest& request) override;
    QStringList chooseFilesToOpen(QWidget* parent, const platform::OpenFileRequest& request) override;

    QList<platform::OpenFileRequest> requests; // both kinds, in order
    int unscriptedCalls = 0; // asked with nothing queued: answered Cancel
private:
    QQueue<std::optional<QString>> m_answers;
    QQueue<QStringList> m_severalAnswers;
};

// The save dialog as a test scripts it: each call takes the next queued
// answer (a path, or nothing for Cancel) and records the request.
class ScriptedSaveDialog final : public platform::SaveDialog {
public:
    void queueChoice(const QString& path) { m_answers.enqueue(path); }
    void queueCancel() { m_answers.enqueue(std::nullopt); }

    std::optional<QString> chooseFileToSave(QWidget* parent, const platform::SaveFileRequest& request) override;

    QList<platform::SaveFileRequest> requests;
    int unscriptedCalls = 0; // asked with nothing queued: answered Cancel
private:
    QQueue<std::optional<QString>> m_answers;
};

struct ShownMessage {
    QString text;
    QString detail;
    bool question = false; // a Yes/No box rather than an OK box
    QPoint parentWindowPlace; // where the parent's window stood when the box came up; a real box centres on it
};

// Message boxes that record what they were asked and answer Yes/No from a
// queue.
class ScriptedMessages final : public platform::MessageBoxes {
public:
    void queueAnswer(bool yes) { m_answers.enqueue(yes); }

    void showMessage(QWidget* parent, const QString& text, const QString& detail = {}) override;
    bool askYesNo(QWidget* parent, const QString& question) override;

    QStringList texts() const; // the main texts, in order
    QList<ShownMessage> shown;
    int unscriptedCalls = 0; // asked with nothing queued: answered No
private:
    QQueue<bool> m_answers;
};

// Records "busy" and "normal" in the order they were asked for.
class RecordingBusyPointer final : public platform::BusyPointer {
public:
    void showBusy() override { events << QStringLiteral("busy"); }
    void showNormal() override { events << QStringLiteral("normal"); }
    QStringList events;
};

class FixedNumberLocale final : public platform::NumberLocale {
public:
    char separator = ',';
    char decimalSeparator() const override { return separator; }
};

// A browser that records the pages it was asked to show and starts none;
// `failure`, when set, is the reason it gives instead.
class RecordingBrowser final : public platform::Browser {
public:
    std::optional<QString> openPage(const QString& page) override
    {
        pages << page;
        return failure;
    }
    QStringList pages;
    std::optional<QString> failure;
};

// Settings held in memory: a test writes what an earlier session would
// have left, and reads what the window keeps.
class MemorySettings final : public platform::Settings {
public:
    std::optional<QString> value(const QString& key) const override
    {
        const auto found = values.constFind(key);
        return found == values.cend() ? std::nullopt : std::optional<QString>(*found);
    }
    void setValue(const QString& key, const QString& value) override { values.insert(key, value); }
    QHash<QString, QString> values;
};

// All services at once, for constructing a window under test.
struct ScriptedServices {
    platform::AppFacts facts;
    ScriptedOpenDialog openDialog;
    ScriptedMessages messages;
    RecordingBusyPointer busyPointer;
    FixedNumberLocale numbers;
    ScriptedSystemMemory memory = plentyOfMemory();
    ScriptedSaveDialog saveDialog;
    RecordingBrowser browser;
    MemorySettings settings;

    platform::Services services()
    {
        return {facts, openDialog, messages, busyPointer, numbers, memory, saveDialog, browser, settings};
    }

    // More than any test picture needs, so only a test that means to runs short.
    static ScriptedSystemMemory plentyOfMemory()
    {
        ScriptedSystemMemory plenty;
        plenty.physical = std::uint64_t(64) << 30;
        plenty.available = std::uint64_t(48) << 30;
        return plenty;
    }
};

} // namespace platform_fakes
