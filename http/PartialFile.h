#pragma once
// A local file's body through its partial file: "NAME.tmp", locked from before the request
// until it takes its name, so a later run can continue it and no other run writes to it.
// Beside it, "NAME.tmp.validator" keeps the validator it was started with, for If-Range, and
// the address it came from.

#include <cstdint>
#include <optional>
#include <span>

#include "base/Text.h"
#include "http/AppendFile.h"
#include "http/BodySink.h"

namespace bf {

// The partial file that stands for `target` until it is whole.
inline Text PartialPath(const Text& target) { return target + ".tmp"; }

class PartialFile final : public BodySink {
 public:
  // With a `baseFolder`, no folder below it is reached through a symbolic link. `source` is
  // the address the body comes from, kept beside the partial file; with `sourceBound`, a
  // partial file kept from another address (or from none) is no part of this one and is
  // started over.
  PartialFile(const Text& localPath, const Text& baseFolder, const Text& source = {},
              bool sourceBound = false)
      : m_target(localPath),
        m_partialPath(PartialPath(localPath)),
        m_baseFolder(baseFolder),
        m_source(source),
        m_sourceBound(sourceBound) {}

  // Opens and locks a partial file found there.
  FetchError Hold() override;
  const HeldPart* Held() const override { return m_held ? &*m_held : nullptr; }
  void Continued(const ResponseHead& head) override;
  FetchError Begin(std::int64_t offset, const ResponseHead& head) override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  // A full disk is told apart from other failed writes.
  FetchError WriteError() const override {
    return m_file.DiskFull() ? FetchError::kDiskFull : FetchError::kWriteFailed;
  }
  std::int64_t Size() const override { return m_file.Size(); }
  // The name is taken under the lock.
  FetchError Finish() override;
  FetchError Abandon(FetchError error, Leftover leftover) override;

 private:
  FetchError Open(bool create);
  void Remove();

  const Text m_target;
  const Text m_partialPath;
  const Text m_baseFolder;
  const Text m_source;
  const bool m_sourceBound;
  std::optional<HeldPart> m_held;
  AppendFile m_file;
};

}  // namespace bf
