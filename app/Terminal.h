#pragma once
// Whether standard output is a terminal (progress can then be redrawn on one line).
bool StdoutIsTerminal();
