/*
 * Keeps each tiled page's tiles in a folder of its own, marked by a record file naming the page's
 * address and its first and last tiles, and joins pages on one background thread.
 * PrepareTileFolder wipes and remakes the folder when the record differs. TilesOf and
 * JoinedPagePath give the join its input and output. PageJoiner::Add queues jobs under a mutex,
 * Work joins them one at a time into m_done, and the owner collects them with Take once the event
 * loop is woken.
 */
#include "fetch/TiledPages.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>

#include "base/Path.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

// Says which tiles a folder holds: the page's address and the first and last tiles'.
constexpr const char* kTileRecordName = "tiles";

Text TileRecord(const StageFile& page) {
  Text record = page.url + "\n";
  // With no tiles the record is only the address line, so it differs from the record made for the
  // same page once its tiles are known.
  if (!page.tiles.empty()) record += page.tiles.front().url + "\n" + page.tiles.back().url + "\n";
  return record;
}

}  // namespace

bool PrepareTileFolder(const Text& bookFolder, const StageFile& page) {
  const fs::path folder = PathFromText(bookFolder + "/" + page.tileFolder);
  const fs::path recordPath = folder / kTileRecordName;
  const Text record = TileRecord(page);
  const std::optional<Bytes> held = ReadWholeFile(TextFromPath(recordPath));
  std::error_code ec;
  // A matching record keeps the folder and its tiles; the result is still false when the path is
  // no longer a folder.
  if (held && BytesToText(*held) == record) return fs::is_directory(folder, ec);
  // Tiles of another image, another size or another grid: none of them is of use.
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  // Each call given an error_code sets or clears it afresh, so only create_directories decides
  // here.
  if (ec) return false;
  std::ofstream out(recordPath, std::ios::binary | std::ios::trunc);
  out << record;
  // The record is written last, so a folder whose record is missing or cut short is wiped again on
  // the next call.
  return static_cast<bool>(out.flush());
}

image::TiledPage TilesOf(const Text& bookFolder, const StageFile& page) {
  image::TiledPage tiles;
  tiles.width = static_cast<int>(page.width);
  tiles.height = static_cast<int>(page.height);
  for (const StageTile& tile : page.tiles) {
    tiles.tiles.push_back({bookFolder + "/" + tile.name, static_cast<int>(tile.x),
                           static_cast<int>(tile.y), static_cast<int>(tile.width),
                           static_cast<int>(tile.height)});
  }
  return tiles;
}

Text JoinedPagePath(const Text& bookFolder, const StageFile& page) {
  return bookFolder + "/" + page.tileFolder + "/page.jpg";
}

PageJoiner::PageJoiner(EventLoop& loop, const CancelToken* cancel)
    : m_loop(loop), m_cancel(cancel), m_thread([this] { Work(); }) {}

PageJoiner::~PageJoiner() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the lock so the worker cannot check the predicate, miss the flag and then sleep
    // through the notify.
    m_ending = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void PageJoiner::Add(std::size_t id, image::TiledPage page, Text output) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({id, std::move(page), std::move(output)});
  }
  m_wake.notify_all();
}

std::vector<std::pair<std::size_t, image::JoinResult>> PageJoiner::Take() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_done, {});
}

bool PageJoiner::Busy() const {
  std::lock_guard lock(m_mutex);
  // m_running counts a job already taken from the queue but not yet in m_done, so a join under way
  // still reads as busy.
  return !m_queue.empty() || m_running > 0 || !m_done.empty();
}

void PageJoiner::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_ending || !m_queue.empty(); });
      // Pages still queued at the end are left to their tiles, for the next run.
      if (m_ending) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
      ++m_running;
    }
    image::JoinResult result;
    try {
      result = image::JoinTiles(job.page, job.output, m_cancel);
    } catch (const std::bad_alloc&) {
      result.outcome = image::JoinOutcome::kFailed;
      result.detail = "out of memory";
    }
    {
      std::lock_guard lock(m_mutex);
      --m_running;
      m_done.emplace_back(job.id, std::move(result));
    }
    // The loop is woken only after the result is stored and the lock released, so a Take it runs
    // finds the result.
    m_loop.Wake();
  }
}

}  // namespace bf
