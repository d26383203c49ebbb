#pragma once
// The sequential fetch tests' fixture: a recording server, g_socket, and a fresh current
// directory per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "classic/GlobalSockets.h"
#include "net/NetSocket.h"
#include "tests/support/BookFixture.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace fs = std::filesystem;

// Each test runs in a fresh current directory, as the window program runs beside its file.
class BookFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = fs::current_path();
    fs::current_path(m_work.Path());
    g_socket = &m_socket;
  }
  void TearDown() override {
    g_socket = nullptr;
    fs::current_path(m_previous);
  }

  std::vector<std::string> Targets(const TestBook& book, const std::vector<std::string>& names) {
    std::vector<std::string> targets;
    for (const std::string& name : names) targets.push_back(book.folder + name);
    return targets;
  }

  // Everything below the current directory, as relative paths.
  std::vector<std::string> Tree() {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(fs::current_path())) {
      entries.push_back(fs::relative(entry.path(), fs::current_path()).generic_string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  RecordingServer m_server;
  TempDir m_work;

 private:
  NetSocket m_socket;
  fs::path m_previous;
};

}  // namespace bf
