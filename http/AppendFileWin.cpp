// The partial file on Windows: the path is UTF-8 and becomes UTF-16 for CreateFileW, so book
// folders with Chinese names work whatever the ANSI code page is. The lock is the share mode:
// while one download holds the file, others may read it but no one may open it for writing.

#include "http/AppendFile.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/WideText.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// True when a folder between `base` and the file's folder is a link or junction (a reparse
// point), which could lead the bytes out of the book folder.
bool LinkedFolderBelow(const fs::path& base, const fs::path& parent) {
  const fs::path relative = parent.lexically_relative(base);
  if (relative.empty() || *relative.begin() == L"..") return false;
  fs::path at = base;
  for (const fs::path& part : relative) {
    if (part == L".") continue;
    at /= part;
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

AppendFile::~AppendFile() { Close(); }

AppendFile::Opened AppendFile::Open(const Text& path, bool create, const Text& baseFolder) {
  Close();
  m_diskFull = false;
  std::wstring wide;
  if (!WideFromText(path, &wide)) return Opened::kFailed;
  std::wstring wideBase;
  if (!baseFolder.empty() && WideFromText(baseFolder, &wideBase) &&
      LinkedFolderBelow(fs::path(wideBase), fs::path(wide).parent_path())) {
    return Opened::kSymlinkFolder;
  }
  for (int tries = 0; tries < 8; ++tries) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link planted at the partial name as itself, and it
    // is refused below, so the bytes never go where the link points. No DELETE access: readers
    // that do not share deletion (most do not) could not open the file beside it.
    const HANDLE file = ::CreateFileW(
        wide.c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Opened::kLocked;
      if (error == ERROR_FILE_NOT_FOUND && !create) return Opened::kMissing;
      if (error == ERROR_TOO_MANY_OPEN_FILES) return Opened::kTooManyOpen;
      return Opened::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      ::CloseHandle(file);
      return Opened::kFailed;
    }
    // A file with other names would change them too: only our name goes, and a new file
    // takes it.
    if (info.nNumberOfLinks > 1) {
      ::CloseHandle(file);
      if (!::DeleteFileW(wide.c_str())) return Opened::kFailed;
      if (!create) return Opened::kMissing;
      continue;
    }
    m_file = reinterpret_cast<FileHandle>(file);
    m_name = path;
    return Opened::kOpen;
  }
  return Opened::kFailed;
}

bool AppendFile::IsOpen() const { return m_file != kNoFile; }

bool AppendFile::Empty() {
  if (!IsOpen()) return false;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  return ::SetFilePointerEx(Native(m_file), start, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(Native(m_file));
}

bool AppendFile::Write(const std::uint8_t* data, std::size_t size) {
  if (!IsOpen()) return false;
  constexpr std::size_t kMaxChunk = 1u << 30;
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk);
    // Both offsets all ones: this write goes to the end of the file, wherever the pointer is.
    OVERLAPPED atEnd = {};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (!::WriteFile(Native(m_file), data, chunk, &written, &atEnd) || written == 0) {
      const DWORD error = ::GetLastError();
      m_diskFull = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

std::int64_t AppendFile::Size() const {
  LARGE_INTEGER size;
  if (!IsOpen() || !::GetFileSizeEx(Native(m_file), &size)) return -1;
  return size.QuadPart;
}

// Renaming or removing through the handle needs DELETE access, which the open leaves out, so
// the name changes right after the handle closes. A download that opened the file in that
// moment holds it unshared for deletion, and the rename then fails instead of moving its file.
bool AppendFile::RenameTo(const Text& target) {
  if (!IsOpen()) return false;
  std::wstring from;
  std::wstring wideTarget;
  const bool named = WideFromText(m_name, &from) && WideFromText(target, &wideTarget);
  Close();
  if (!named) return false;
  // Same folder as the partial file, as on POSIX; an existing file of that name is replaced.
  const std::wstring to =
      (fs::path(from).parent_path() / fs::path(wideTarget).filename()).wstring();
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void AppendFile::Remove() {
  if (!IsOpen()) return;
  std::wstring name;
  const bool named = WideFromText(m_name, &name);
  Close();
  if (named) ::DeleteFileW(name.c_str());
}

void AppendFile::Close() {
  if (IsOpen()) ::CloseHandle(Native(m_file));
  m_file = kNoFile;
  m_name.clear();
}

}  // namespace bf
