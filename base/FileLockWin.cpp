// The lock file on Windows: opened unshared, so another holder is refused at once, and marked
// to be deleted on close, so it goes with the lock (even when the program dies holding it).
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/FileLock.h"
#include "base/Path.h"
#include "base/WideText.h"

namespace bf {

namespace {

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileLock::Outcome FileLock::TryLock(const Text& path) {
  Release();
  std::wstring wide;
  if (!WideFromText(path, &wide)) return Outcome::kCannotWrite;
  if (NameTooLong(path)) return Outcome::kNameTooLong;
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Outcome::kBusy;
    if (error == ERROR_FILENAME_EXCED_RANGE) return Outcome::kNameTooLong;
    return Outcome::kCannotWrite;
  }
  m_handle = reinterpret_cast<std::intptr_t>(file);
  m_path = path;
  return Outcome::kLocked;
}

void FileLock::Release() {
  if (m_handle == kNone) return;
  ::CloseHandle(Native(m_handle));
  m_handle = kNone;
  m_path.clear();
}

}  // namespace bf
