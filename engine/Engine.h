#pragma once
// The download engine: a batch of file jobs shared out to worker threads that fetch over
// persistent connections from one pool, at most N files to a host at once whatever the
// protocol when N is given; by default six over HTTP/1.1, or as many as its HTTP/2
// connection carries streams (halved each time a host answers 429 or 503, and doubled again
// after every 20 files that arrive), each request to a host no sooner than its pace allows
// (RequestPacer). One batch at a time; the pool and the per-host limits last as long as the
// engine, so a second batch reuses the first's connections.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/CancelToken.h"
#include "engine/ConnectionPool.h"
#include "engine/FileJob.h"
#include "engine/RequestPacer.h"
#include "http/HostHealth.h"
#include "http/RequestSettings.h"

namespace bf {

inline constexpr int kDefaultConnections = 6;
// The files at once a run allows when it names no number (see the constructor).
inline constexpr std::optional<int> kDefaultParallelism;
inline constexpr int kMaxConnections = 16;
// Failed attempts in a row at a host (connects that fail, requests that hear nothing),
// counted as they happen, after which no further attempt is made at it this run: five, or two
// for each file allowed at once when that is more, so one stall of every connection (or
// stream) at once does not give up a host that is only slow.
inline constexpr int kHostFailedAttempts = 5;

class Engine : private HostHealth {
 public:
  // Called on a worker thread after each file, and once when the batch is over.
  struct Callbacks {
    std::function<void(std::size_t index, const FileResult& outcome)> onDone;
    std::function<void()> onFinished;
    std::function<void(std::int64_t)> onBytes;
    // A host asked to be asked more slowly: its pace is now perSecond requests a second.
    std::function<void(const Text& host, double perSecond)> onPaceLowered;
  };

  // connections: files at once to a host, 1 to kMaxConnections, whatever the protocol;
  // unset: kDefaultConnections over HTTP/1.1, and as many as an HTTP/2 connection carries.
  // `requests`: what every request carries; held by reference, so it must outlive the engine.
  Engine(std::optional<int> connections, ValidatorStore* validators,
         const RequestSettings& requests);
  Engine(std::optional<int>, ValidatorStore*, RequestSettings&&) = delete;
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The validators of the batches started from now on (none: every file fetched whole).
  void UseValidators(ValidatorStore* validators) { m_validators = validators; }
  // Starts a batch; the previous one must have been joined. Jobs not yet begun when the
  // engine is cancelled are never reported.
  void Start(std::vector<FileJob> jobs, Callbacks callbacks);
  bool Finished() const;
  // Waits for the batch's workers to end.
  void Join();

  // From any thread: no new file starts, transfers under way stop at once and keep their
  // partial files.
  void Cancel();
  bool Cancelled() const { return m_cancel.Cancelled(); }

  // The parallelism now allowed towards the URL's host.
  int AllowedFor(const Text& url) const;
  // A file failed because the disk is full: no later file of the batch was started.
  bool DiskFull() const;

 private:
  struct Host {
    int halvings = 0;  // each 429 or 503 halves what the host is allowed
    int arrived = 0;   // files in a row since, which win back a halving every 20
    int active = 0;
    int failedAttempts = 0;  // in a row; any answer resets
    std::chrono::steady_clock::time_point firstFailure;  // when the first of them began
    HostGiveUp givenUp;
  };

  void Work();
  // The host's entry, made on first use; under m_mutex.
  Host& HostAt(const Text& key);
  // Files at once towards the host; under m_mutex.
  int AllowedLocked(const Text& key, const Host& host) const;
  // The connections, or the streams of its HTTP/2 connection, before any halving.
  int ParallelismFor(const Text& key) const;
  bool Enter(const Text& key);
  void Leave(const Text& key, const FileResult& outcome);
  void Attempted(const Url& url, FetchError error,
                 std::chrono::steady_clock::duration took) override;
  HostGiveUp GivenUp(const Url& url) const override;
  void AskedToWait(const Url& url, std::chrono::seconds pause) override;

  const int m_connections;
  const bool m_bounded;  // the connections were given: they bound HTTP/2 streams too
  ValidatorStore* m_validators;
  const RequestSettings& m_requests;
  CancelToken m_cancel;
  // Spaces the requests to each host as m_requests.maxRequestsPerSecond allows, for as long
  // as the engine lasts.
  RequestPacer m_pacer;

  mutable std::mutex m_mutex;
  std::condition_variable m_hostFree;
  std::map<Text, Host> m_hosts;
  std::vector<FileJob> m_jobs;
  Callbacks m_callbacks;
  std::size_t m_next = 0;
  int m_running = 0;
  bool m_finished = true;
  bool m_diskFull = false;
  std::vector<std::thread> m_workers;
  // Last, so it ends first: its sessions' readers tell the engine of changes until then.
  ConnectionPool m_pool;
};

}  // namespace bf
