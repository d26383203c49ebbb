/*
 * Entry point: passes argc and argv to RunWindowProgram and returns its exit code.
 */
#include "app/window/WindowStartup.h"

using namespace bf;

int main(int argc, char** argv) { return RunWindowProgram(argc, argv); }
