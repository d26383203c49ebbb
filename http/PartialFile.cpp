#include "http/PartialFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/Path.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseParser.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

// The validator a partial file was started with lives beside it, and the address it came
// from: a line each.
Text ValidatorPath(const Text& partialPath) { return partialPath + ".validator"; }

struct SideFile {
  Text validator;
  Text source;
};

SideFile ReadSideFile(const Text& partialPath) {
  std::ifstream in(PathFromText(ValidatorPath(partialPath)), std::ios::binary);
  SideFile side;
  std::getline(in, side.validator);
  std::getline(in, side.source);
  if (!FitsOneHeaderLine(side.validator)) side.validator.clear();
  return side;
}

void RemoveValidator(const Text& partialPath) {
  std::error_code ec;
  fs::remove(PathFromText(ValidatorPath(partialPath)), ec);
}

// If-Range compares strongly: a weak entity tag would never match, so the date stands in.
Text ValidatorOf(const ResponseHead& head) {
  if (!head.etag.empty() && head.etag.rfind("W/", 0) != 0) return head.etag;
  return head.lastModified;
}

void WriteSideFile(const Text& partialPath, const Text& validator, const Text& source) {
  if (validator.empty() && source.empty()) {
    RemoveValidator(partialPath);
    return;
  }
  std::ofstream out(PathFromText(ValidatorPath(partialPath)), std::ios::binary | std::ios::trunc);
  out << validator << '\n';
  if (!source.empty()) out << source << '\n';
}

}  // namespace

FetchError PartialFile::Hold() {
  if (const FetchError opened = Open(false); opened != FetchError::kNone) return opened;
  if (!m_file.IsOpen()) return FetchError::kNone;
  const SideFile side = ReadSideFile(m_partialPath);
  // The start of another file: continuing it would join two images into one.
  if (m_sourceBound && side.source != m_source) {
    Remove();
    return FetchError::kNone;
  }
  m_held = HeldPart{m_file.Size(), side.validator};
  return FetchError::kNone;
}

void PartialFile::Continued(const ResponseHead& head) {
  // A partial file from before validators were kept gets the one its server gives now.
  if (m_held && m_held->validator.empty()) {
    WriteSideFile(m_partialPath, ValidatorOf(head), m_source);
  }
}

FetchError PartialFile::Begin(std::int64_t offset, const ResponseHead& head) {
  if (!m_file.IsOpen()) {
    if (const FetchError opened = Open(true); opened != FetchError::kNone) return opened;
  }
  // A whole file sent to a range request (a changed one, to If-Range) starts the partial
  // file over, and so does one another run left while this request went out.
  if (offset == 0) {
    if (m_file.Size() != 0 && !m_file.Empty()) {
      return Abandon(FetchError::kWriteFailed, Leftover::kRemove);
    }
    WriteSideFile(m_partialPath, ValidatorOf(head), m_source);
  }
  return FetchError::kNone;
}

bool PartialFile::Write(std::span<const std::uint8_t> bytes) {
  return m_file.Write(bytes.data(), bytes.size());
}

FetchError PartialFile::Finish() {
  // The name is taken while the lock is held, so no other run writes to it after.
  // A partial file that cannot take its name stays for the next call, which finds it whole.
  RemoveValidator(m_partialPath);
  return m_file.RenameTo(m_target) ? FetchError::kNone : FetchError::kRenameFailed;
}

FetchError PartialFile::Abandon(FetchError error, Leftover leftover) {
  if (leftover == Leftover::kKeep) {
    m_file.Close();
  } else {
    Remove();
  }
  return error;
}

FetchError PartialFile::Open(bool create) {
  switch (m_file.Open(m_partialPath, create, m_baseFolder)) {
    case AppendFile::Opened::kOpen:
    case AppendFile::Opened::kMissing:
      return FetchError::kNone;
    case AppendFile::Opened::kLocked:
      return FetchError::kPartialLocked;
    case AppendFile::Opened::kSymlinkFolder:
      return FetchError::kSymlinkFolder;
    case AppendFile::Opened::kTooManyOpen:
      return FetchError::kFileOutOfDescriptors;
    case AppendFile::Opened::kFailed:
      break;
  }
  return FetchError::kFileOpenFailed;
}

void PartialFile::Remove() {
  if (!m_file.IsOpen()) return;
  RemoveValidator(m_partialPath);
  m_file.Remove();
}

}  // namespace bf
