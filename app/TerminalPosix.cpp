/*
 * POSIX test of whether standard output is a terminal.
 */
#include <unistd.h>

#include "app/Terminal.h"

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
