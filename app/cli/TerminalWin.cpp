#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "app/cli/Terminal.h"

namespace bf {

namespace {

// Every text the program prints is UTF-8; a console left on the ANSI code page would show the
// Chinese status texts garbled. Set once, as the program starts.
[[maybe_unused]] const bool g_utf8Console = ::SetConsoleOutputCP(CP_UTF8) != 0;

}  // namespace

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace bf
