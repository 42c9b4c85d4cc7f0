#include "show_about.h"

#include "about_window.h"

namespace about_window {

void showAbout(const platform::AppFacts& facts, QWidget* parent)
{
    // On the heap with delete-on-close rather than on the stack: should the
    // parent go away while the window is open, it takes its child with it
    // instead of leaving a second owner behind.
    auto* window = new AboutWindow(facts, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->exec();
}

} // namespace about_window
