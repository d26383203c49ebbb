#pragma once
// Whether standard output is a terminal (progress can then be redrawn on one line).

namespace bf {

bool StdoutIsTerminal();

}  // namespace bf
