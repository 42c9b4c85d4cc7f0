#include "show_about.h"

namespace about_window {

void showAbout(const platform::AppFacts&, QWidget*) {} // placeholder until the About window lands

} // namespace about_window
