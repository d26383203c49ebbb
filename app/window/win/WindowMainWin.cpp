#include <windows.h>

#include "app/window/WindowStartup.h"

// The program takes no arguments; the window is its whole interface.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return bf::RunWindowProgram(0, nullptr); }
