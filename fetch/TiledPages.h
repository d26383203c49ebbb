#pragma once
// Pages joined from tiles: each page's tiles wait in a folder of its own (so a stopped run
// goes on from the tiles it has), then one thread beside the fetch joins them, page after
// page, while the engine fetches the next pages' tiles; a joined page takes its place and its
// tiles go.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "book/BookLayout.h"
#include "fetch/EventLoop.h"
#include "image/TileJoin.h"

namespace bf {

// Makes the page's tile folder ready: what it holds stays only when it came for these very
// tiles (a record in the folder says which); false when it cannot be made.
bool PrepareTileFolder(const Text& bookFolder, const StageFile& page);

// The page's tiles as the join takes them.
image::TiledPage TilesOf(const Text& bookFolder, const StageFile& page);

// Where the join writes the page before it takes its name.
Text JoinedPagePath(const Text& bookFolder, const StageFile& page);

class PageJoiner {
 public:
  // Results are announced through loop.Wake(); `cancel` stops a join under way.
  PageJoiner(EventLoop& loop, const CancelToken* cancel);
  ~PageJoiner();
  PageJoiner(const PageJoiner&) = delete;
  PageJoiner& operator=(const PageJoiner&) = delete;

  // Queues a page (`id` is the caller's) to be joined into `output`.
  void Add(std::size_t id, image::TiledPage page, Text output);
  // The joins finished since the last call, in the order they finished.
  std::vector<std::pair<std::size_t, image::JoinResult>> Take();
  // Pages queued or being joined whose results are not yet taken.
  bool Busy() const;

 private:
  struct Job {
    std::size_t id = 0;
    image::TiledPage page;
    Text output;
  };
  void Work();

  EventLoop& m_loop;
  const CancelToken* m_cancel;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Job> m_queue;
  std::vector<std::pair<std::size_t, image::JoinResult>> m_done;
  int m_running = 0;
  bool m_ending = false;
  std::thread m_thread;
};

}  // namespace bf
