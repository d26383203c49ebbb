#pragma once
// The book fetch: from a book's address, the layout says what to fetch stage by stage; the
// files travel on the download engine's threads over persistent connections, then the reader
// files are written. Status, progress and the closing message go to the observer. A window
// lends its event loop so it keeps handling its events meanwhile; without one the fetch waits
// on the calling thread and does not pause. Every observer call runs on the calling thread.

#include "base/Text.h"
#include "fetch/EventLoop.h"
#include "fetch/FetchObserver.h"
#include "fetch/FetchReport.h"

namespace bf {

// IIIF image servers of large libraries block clients that ask fast (one blocks for minutes
// after 10 requests in 10 s): unless told otherwise, a request every 1.25 s to each host, over
// at most two connections.
inline constexpr double kIiifRequestsPerSecond = 0.8;
inline constexpr int kIiifConnections = 2;

// A cancel stops transfers under way, no new file starts, partial files stay.
FetchReport FetchBook(const Text& address, const FetchSettings& settings,
                      FetchObserver& observer, EventLoop* loop = nullptr);

}  // namespace bf
