#pragma once

#include "app_facts.h"
#include "linux_system_memory.h"
#include "qt_browser.h"
#include "qt_busy_pointer.h"
#include "qt_message_boxes.h"
#include "qt_number_locale.h"
#include "qt_open_dialog.h"
#include "qt_save_dialog.h"
#include "qt_settings.h"
#include "services.h"

#include <utility>

namespace platform {

// The real services, owned in one place for main(); lives as long as the
// windows that were given services().
class QtServices {
public:
    explicit QtServices(AppFacts facts) : m_facts(std::move(facts)), m_messages(m_facts.title) {}
    QtServices(const QtServices&) = delete;
    QtServices& operator=(const QtServices&) = delete;

    Services services() { return {m_facts, m_openDialog, m_messages, m_busyPointer, m_numbers, m_memory, m_saveDialog, m_browser, m_settings}; }

private:
    AppFacts m_facts;
    QtOpenDialog m_openDialog;
    QtMessageBoxes m_messages;
    QtBusyPointer m_busyPointer;
    QtNumberLocale m_numbers;
    LinuxSystemMemory m_memory;
    QtSaveDialog m_saveDialog;
    QtBrowser m_browser;
    QtSettings m_settings;
};

} // namespace platform
