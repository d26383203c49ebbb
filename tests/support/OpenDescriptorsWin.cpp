// Windows has no descriptor table to list; the process's kernel handles are the same measure.

#include <windows.h>

#include "tests/support/OpenDescriptors.h"

int OpenDescriptorCount() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return static_cast<int>(count);
}
