#pragma once

namespace main_window {

// Gives screen readers a role that says what the window's own widgets are:
// the main window a window, the picture view a pane, the picture surface a
// picture (Qt would call them a client, a border and a client). Safe to call
// more than once; installs one interface factory for the whole program.
void installAccessibleRoles();

} // namespace main_window
