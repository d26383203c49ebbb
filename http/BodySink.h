#pragma once
// Where an exchange puts the body it receives: a local file through its partial file, or
// what its caller gives (the single-download call's memory). The exchange decides what a
// response means; the sink keeps the bytes.

#include <cstdint>
#include <span>

#include "base/Text.h"
#include "http/FetchError.h"

namespace bf {

struct ResponseHead;

// What an earlier run left for this one to continue.
struct HeldPart {
  std::int64_t size = 0;
  Text validator;  // the one it was started with, for If-Range; empty when unknown
};

class BodySink {
 public:
  enum class Leftover { kKeep, kRemove };

  virtual ~BodySink() = default;

  // Before the request: takes hold of what an earlier run left, if anything.
  virtual FetchError Hold() { return FetchError::kNone; }
  // What Hold found to continue; null when the body starts afresh.
  virtual const HeldPart* Held() const { return nullptr; }
  // A part that continues what is held is coming.
  virtual void Continued(const ResponseHead&) {}
  // The body is coming and lands at `offset`; 0 starts over whatever is held.
  virtual FetchError Begin(std::int64_t offset, const ResponseHead& head) = 0;
  // False when not every byte could be kept.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // What the last failed write means.
  virtual FetchError WriteError() const { return FetchError::kWriteFailed; }
  // The bytes kept, those held before included; -1 when nothing is.
  virtual std::int64_t Size() const = 0;
  // The body came whole: what was kept becomes the result.
  virtual FetchError Finish() = 0;
  // The body ends with `error`; what was kept stays for a later run or goes. Gives back `error`.
  virtual FetchError Abandon(FetchError error, Leftover leftover) = 0;
};

}  // namespace bf
