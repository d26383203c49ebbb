// Memory running out during a fetch ends the run with a message, never an abort. Allocations
// above a size this test arms fail as they would in a full address space.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "fetch/FetchBook.h"
#include "fetch/FetchObserver.h"
#include "fetch/Texts.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/TempDir.h"

namespace {

std::atomic<std::size_t> g_failAbove{0};

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
  const std::size_t limit = g_failAbove.load();
  if (limit != 0 && size > limit) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

}  // namespace

// Every single-object form, so each allocation is freed by the library that made it (arrays
// keep the runtime's own pair).
void* operator new(std::size_t size) {
  if (void* memory = Allocate(size, 0)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* memory = Allocate(size, static_cast<std::size_t>(alignment))) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace bf {

namespace {

class Recorder : public FetchObserver {
 public:
  void SetStatus(const Text&) override {}
  void ShowMessage(const Text& text, const Text&, int) override { messages.push_back(text); }
  std::vector<Text> messages;
};

TEST(OutOfMemory, EndsTheRunWithAMessage) {
  // A manifest of many canvases: the page list it gives is larger than memory allows.
  std::string manifest =
      R"({"@context":"http://iiif.io/api/presentation/3/context.json","type":"Manifest",)"
      R"("label":"Big","items":[)";
  for (int i = 0; i < 20000; ++i) manifest += i ? ",{}" : "{}";
  manifest += "]}";
  RecordingServer server;
  server.Serve("/big/manifest.json", manifest);
  TempDir root;
  FetchSettings settings;
  settings.bookRoot = root.Path().string();
  settings.requests.maxRequestsPerSecond = 1000;
  Recorder observer;
  g_failAbove = std::size_t{1} << 20;
  const FetchReport report = FetchBook(server.Origin() + "/big/manifest.json", settings, observer);
  g_failAbove = 0;
  EXPECT_EQ(report.runProblem, Text(texts::kOutOfMemory));
  EXPECT_FALSE(report.Complete());
  ASSERT_EQ(observer.messages.size(), 1u);
  EXPECT_EQ(observer.messages[0], Text(texts::kOutOfMemory));
}

}  // namespace

}  // namespace bf
