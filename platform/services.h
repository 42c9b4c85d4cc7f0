#pragma once

namespace platform {

struct AppFacts;
class Browser;
class BusyPointer;
class MessageBoxes;
class NumberLocale;
class OpenDialog;
class SaveDialog;
class Settings;
class SystemMemory;

// Everything a window asks of the platform, handed to it when it is built.
// The window keeps the references; the owner outlives the window (main() or
// a test's scripted services).
struct Services {
    const AppFacts& facts;
    OpenDialog& openDialog;
    MessageBoxes& messages;
    BusyPointer& busyPointer;
    const NumberLocale& numbers;
    const SystemMemory& memory;
    SaveDialog& saveDialog;
    Browser& browser;
    Settings& settings;
};

} // namespace platform
