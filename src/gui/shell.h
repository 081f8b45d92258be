#pragma once

// quorvel_gui's shell: everything outside the board canvas. The window and
// its OpenGL context, Dear ImGui, the application configuration and the
// window's settings, the program log, the frame loop with the "File" menu
// and the open and save choosers, the settings saved every 2 seconds when
// they changed, and the exit, which a watchdog bounds to ten seconds.

namespace router::gui {

// The program: exit code 0 after a normal exit (the menu, the window's
// close box, SIGTERM or SIGHUP) or the usage of --help, 1 without a display
// or a window, 2 for an option it does not know, 3 when a test build's
// script failed, 4 when the exit hung and was cut short.
[[nodiscard]] int RunShell(int argc, char** argv);

}  // namespace router::gui
