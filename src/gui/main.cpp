#include "gui/shell.h"

// quorvel_gui, the desktop program.
int main(int argc, char** argv) { return router::gui::RunShell(argc, argv); }
