/*
 * Starts the windowed program and returns RunWindowProgram's exit code, which is -1 when the main
 * window cannot be made.
 */
#include "app/WindowStartup.h"

int main(int argc, char** argv) { return RunWindowProgram(argc, argv); }
