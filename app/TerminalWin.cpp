/*
 * Windows test of whether standard output is a terminal.
 */
#include <io.h>
#include <stdio.h>

#include "app/Terminal.h"

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
