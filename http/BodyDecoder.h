#pragma once
// Undoes a gzip or deflate content coding that a server applied unasked, piece by piece, so
// that a file is never stored compressed.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/Text.h"

namespace bf {

class BodyDecoder {
 public:
  enum class Status { kMore, kDone, kError, kTooLarge };

  // Whether `coding` (a Content-Encoding value) names one this decoder undoes.
  static bool Knows(std::string_view coding);

  explicit BodyDecoder(std::string_view coding);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Replaces `out` with what `in` decodes to; kTooLarge once that passes `maxOut` bytes, kDone
  // when the coded stream has ended (bytes after its end are an error). kError also for a
  // stream that decodes to more than 100 times its size once past its first megabyte: no
  // file of a book compresses so well, and the check costs nothing.
  Status Feed(std::span<const std::uint8_t> in, Bytes& out, std::int64_t maxOut);
  bool Done() const { return m_done; }

 private:
  bool Bomb() const;

  struct Stream;
  std::unique_ptr<Stream> m_stream;
  bool m_deflate = false;
  bool m_started = false;
  bool m_done = false;
};

}  // namespace bf
