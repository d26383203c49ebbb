#include <unistd.h>

#include "app/cli/Terminal.h"

namespace bf {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace bf
