#include <io.h>
#include <stdio.h>

#include "app/cli/Terminal.h"

namespace bf {

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace bf
