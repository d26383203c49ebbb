#pragma once
// The sequential book fetch: from the address in the URL box, copy one online page-flipping
// book (start page, six fixed files, every page image its page list names) into a local book
// folder, one file after another over g_socket on the calling thread, with the window's event
// points between. It reads the box afresh for the base URL, the folder and the start page.

#include "classic/WindowServices.h"
#include "fetch/FetchObserver.h"
#include "fetch/FetchReport.h"

namespace bf {

// Runs one fetch on the calling thread.
FetchReport RunBookFetch(WindowServices& window, FetchObserver& observer,
                         const FetchSettings& settings = {});
inline FetchReport RunBookFetch(FetchWindow& window, const FetchSettings& settings = {}) {
  return RunBookFetch(window, window, settings);
}

}  // namespace bf
