#include "engine/FileJob.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/Path.h"
#include "engine/HttpDate.h"
#include "engine/ValidatorStore.h"
#include "http/HttpTransfer.h"
#include "http/Url.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kFlushBytes = 64 * 1024;

std::optional<SysSeconds> ModificationTime(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
}

// A complete copy with validators from the run that wrote it is asked for conditionally;
// a partial file is resumed instead, as always.
void AddValidators(const FileJob& job, const FileJobContext& context, TransferOptions& options) {
  Validators validators;
  if (context.validators == nullptr || !context.validators->Find(job.name, validators)) return;
  const fs::path path = PathFromText(job.localPath);
  std::error_code ec;
  if (fs::exists(PathFromText(job.localPath + ".tmp"), ec)) return;
  const std::optional<SysSeconds> modified = ModificationTime(path);
  if (!modified) return;
  options.ifNoneMatch = validators.etag;
  // The file's time was set from Last-Modified when it was written.
  if (!validators.lastModified.empty()) options.ifModifiedSince = FormatHttpDate(*modified);
}

void KeepValidators(const FileJob& job, const FileJobContext& context,
                    const TransferResult& result) {
  if (const std::optional<SysSeconds> time = ParseHttpDate(result.lastModified)) {
    std::error_code ignored;
    fs::last_write_time(PathFromText(job.localPath), std::chrono::file_clock::from_sys(*time),
                        ignored);
  }
  if (context.validators != nullptr) {
    context.validators->Set(job.name, {result.etag, result.lastModified});
  }
}

// A kept connection the server closed while it stood idle fails before any answer: the
// request never reached it, so it is sent again once on a fresh connection.
bool WorthAnotherTry(const TransferResult& result, bool reused) {
  return reused && !result.answered &&
         (result.error == FetchError::kSendFailed || result.error == FetchError::kNoResponse ||
          result.error == FetchError::kConnectionLost);
}

}  // namespace

FileOutcome FetchFileJob(ConnectionSource& connections, const FileJob& job,
                         const FileJobContext& context) {
  FileOutcome outcome;
  const std::optional<Url> url = ParseUrl(job.url);
  if (!url) {
    outcome.error = FetchError::kBadUrl;
    return outcome;
  }
  TransferOptions options;
  options.localPath = job.localPath;
  options.keepConnection = true;
  // Fewer, larger writes: six transfers at once share the disk.
  options.flushThreshold = kFlushBytes;
  options.cancel = context.cancel;
  AddValidators(job, context, options);
  std::int64_t reported = 0;
  options.onReceivedSize = [&](std::int64_t received) {
    if (context.onBytes && received > reported) context.onBytes(received - reported);
    reported = std::max(reported, received);
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A resumed file starts at its partial size: only what this run brings counts.
    std::error_code ec;
    const std::uintmax_t partial = fs::file_size(PathFromText(job.localPath + ".tmp"), ec);
    reported = ec ? 0 : static_cast<std::int64_t>(partial);
    HttpConnection& connection = connections.Acquire(*url);
    // The second try goes out on a connection of its own.
    if (attempt > 0 && connection.IsOpen()) connection.Close();
    const bool reused = connection.IsOpen();
    const TransferResult result = RunTransfer(connection, *url, options);
    connections.Release(connection, result.connectionKept);
    outcome.error = result.error;
    outcome.status = result.status;
    outcome.notModified = result.notModified;
    const bool cancelled = context.cancel != nullptr && context.cancel->Cancelled();
    if (cancelled && !result.Ok()) outcome.error = FetchError::kCancelled;
    if (!cancelled && WorthAnotherTry(result, reused)) continue;
    if (result.Ok() && !result.notModified) KeepValidators(job, context, result);
    break;
  }
  return outcome;
}

}  // namespace bf
