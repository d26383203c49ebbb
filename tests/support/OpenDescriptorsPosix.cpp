/*
 * Counts the entries of /proc/self/fd, and among them those whose link target starts with
 * "socket:".
 */
#include <filesystem>

#include "tests/support/OpenDescriptors.h"

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

int OpenSocketCount() {
  int count = 0;
  std::error_code ec;
  // With the error_code forms, an unreadable folder or link counts as nothing instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++count;
  }
  return count;
}
