#pragma once

class QWidget;

namespace platform { struct AppFacts; }

namespace about_window {

// Shows a new modal About window over `parent` and returns when it is closed;
// the window is freed on closing.
void showAbout(const platform::AppFacts& facts, QWidget* parent);

} // namespace about_window
