#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "app/cli/Terminal.h"

namespace bf {

namespace {

// Every text the program prints is UTF-8; a console left on the ANSI code page would show the
// Chinese status texts garbled. The progress line is cleared with an escape sequence, which
// the console acts on only when asked to. Set once, as the program starts.
bool SetUpConsole() {
  const bool utf8 = ::SetConsoleOutputCP(CP_UTF8) != 0;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    ::SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return utf8;
}

[[maybe_unused]] const bool g_consoleSetUp = SetUpConsole();

}  // namespace

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace bf
