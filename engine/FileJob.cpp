#include "engine/FileJob.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/Path.h"
#include "book/BookPlan.h"
#include "book/FileChecks.h"
#include "engine/ValidatorStore.h"
#include "http/FileFetch.h"
#include "http/HttpDate.h"
#include "http/PartialFile.h"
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
void AddValidators(const Text& name, const FileJobContext& context, FileRequest& request) {
  Validators validators;
  if (context.validators == nullptr || !context.validators->Find(name, validators)) return;
  if (request.sourceBound && validators.url != request.url) return;
  const fs::path path = PathFromText(request.localPath);
  std::error_code ec;
  if (fs::exists(PathFromText(PartialPath(request.localPath)), ec)) return;
  const std::optional<SysSeconds> modified = ModificationTime(path);
  if (!modified) return;
  request.ifNoneMatch = validators.etag;
  // The file's time was set from Last-Modified when it was written.
  if (!validators.lastModified.empty()) request.ifModifiedSince = FormatHttpDate(*modified);
}

void KeepValidators(const FileJob& job, const FileJobContext& context, const FileResult& result) {
  if (const std::optional<SysSeconds> time = ParseHttpDate(result.lastModified)) {
    std::error_code ignored;
    fs::last_write_time(PathFromText(job.request.localPath),
                        std::chrono::file_clock::from_sys(*time), ignored);
  }
  if (context.validators != nullptr) {
    context.validators->Set(job.name, {result.etag, result.lastModified, job.request.url});
  }
}

}  // namespace

FileResult FetchFileJob(ConnectionSource& connections, FileJob job, const RequestSettings& settings,
                        const FileJobContext& context) {
  FileRequest& request = job.request;
  request.cancel = context.cancel;
  request.health = context.health;
  request.pacing = context.pacing;
  request.keepConnection = true;
  // Fewer, larger writes: six exchanges at once share the disk.
  request.flushThreshold = kFlushBytes;
  // The book folder: no folder below it is followed through a link.
  const Text& localPath = request.localPath;
  const Text tail = "/" + job.name;
  if (localPath.size() > tail.size() &&
      localPath.compare(localPath.size() - tail.size(), tail.size(), tail) == 0) {
    request.baseFolder = localPath.substr(0, localPath.size() - tail.size());
  }
  if (!job.transient) AddValidators(job.name, context, request);
  // A resumed file starts at its partial size: only what this run brings counts.
  std::error_code ec;
  const std::uintmax_t partial = fs::file_size(PathFromText(PartialPath(localPath)), ec);
  std::int64_t reported = ec ? 0 : static_cast<std::int64_t>(partial);
  request.onReceivedSize = [&](std::int64_t received) {
    if (context.onBytes && received > reported) context.onBytes(received - reported);
    reported = std::max(reported, received);
  };
  FileResult result = FetchFile(connections, request, settings);
  if (!job.fallbackUrl.empty() && result.error == FetchError::kHttpStatus && result.status == 404 &&
      !(context.cancel != nullptr && context.cancel->Cancelled())) {
    result = FetchFile(connections, job.fallbackUrl, request, settings);
  }
  if (result.Ok() && !result.notModified) {
    const Text head = job.image ? ReadFileHead(localPath, 64) : Text();
    if (job.image && !LooksLikeImage(std::string_view(head).substr(0, kImageHeadBytes))) {
      std::error_code ignored;
      fs::remove(PathFromText(localPath), ignored);
      // An error or login page answered with 200 under the page's name.
      const std::size_t first = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
      result.error = first != Text::npos && head[first] == '<' ? FetchError::kWebPageNotImage
                                                               : FetchError::kNotAnImage;
    } else if (!job.transient) {
      KeepValidators(job, context, result);
    }
  }
  return result;
}

}  // namespace bf
