#pragma once
// The book fetch: from the address in the URL box, copy one online page-flipping book (start
// page, six fixed files, every page image its page list names) into a local book folder.

#include <vector>

#include "app/WindowServices.h"
#include "base/Text.h"

namespace bf {

// The base URL: through the slash that closes the last one-character folder of the path.
inline constexpr const char* kBaseUrlPattern = "http://.*/.*/./";

// One page image name per match. Each match ends at the "jpg" that ends a name: one followed
// by the end of the line or a character that cannot continue a name in a page list (white
// space, a quote, markup brackets, a list separator, the start of a query or fragment, a
// closing bracket). A "jpg" inside a folder or file name (pages/jpg1/2.jpg, pages/a.jpg.jpg)
// is followed by a name character and so does not end the match.
inline constexpr const char* kPageListPattern = R"re(pages/[^\s"'<>]*?jpg(?![^\s"'<>,;|?#)\]}]))re";

struct FetchSettings {
  // The folder that holds the book folder; empty means the current directory.
  Text bookRoot;
};

struct FetchFailure {
  Text name;    // relative to the book folder, e.g. "pages/3.jpg"
  Text url;     // empty when the name was refused before any request
  Text reason;  // short, for people
};

struct FetchReport {
  bool addressUnusable = false;  // nothing was created or downloaded
  Text addressProblem;           // why, when addressUnusable
  Text baseUrl;
  Text bookFolder;         // the local path of the book folder, root included
  int filesRequested = 0;  // start page, fixed files and page names, refused ones too
  int filesFetched = 0;
  std::vector<FetchFailure> failures;

  bool Complete() const { return !addressUnusable && failures.empty(); }
};

// Runs one fetch on the calling thread against the given window.
FetchReport RunBookFetch(WindowServices& window, const FetchSettings& settings = {});

// True for a relative path of plain segments: no empty, "." or ".." segment, no backslash,
// no colon (a drive letter elsewhere), not absolute. Such a path stays inside its folder.
bool IsPlainRelativePath(const Text& path);

// Status text and warning message for a run in which some files failed.
Text FailureStatusText(const FetchReport& report);
Text FailureMessageText(const FetchReport& report);

// Short reason for an HttpDownload result code.
Text DownloadFailureReason(int result);

}  // namespace bf
