// Windows has no descriptor table to list; the process's kernel handles are the same measure.

#include "tests/support/OpenDescriptors.h"

#include <windows.h>

int OpenDescriptorCount() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return static_cast<int>(count);
}
