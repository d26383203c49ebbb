#pragma once
// Shared by the engine tests: a plain answer and one batch run to its end.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/FileJob.h"

namespace bf {

inline std::string Answer(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

// Runs one batch to its end; outcomes by job.
struct BatchResult {
  std::vector<FileResult> outcomes;
  std::int64_t bytes = 0;
};

inline BatchResult RunBatch(Engine& engine, std::vector<FileJob> jobs) {
  BatchResult result;
  result.outcomes.resize(jobs.size());
  std::mutex mutex;
  std::atomic<std::int64_t> bytes{0};
  Engine::Callbacks callbacks;
  callbacks.onDone = [&](std::size_t index, const FileResult& outcome) {
    std::lock_guard lock(mutex);
    result.outcomes[index] = outcome;
  };
  callbacks.onBytes = [&](std::int64_t n) { bytes += n; };
  engine.Start(std::move(jobs), std::move(callbacks));
  engine.Join();
  result.bytes = bytes;
  return result;
}

}  // namespace bf
