#include "engine/Engine.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "http/Url.h"

namespace bf {

namespace {

Text HostKey(const Text& url) {
  const std::optional<Url> parsed = ParseUrl(url);
  return parsed ? PlaceKey(*parsed) : Text();
}

// "Too many requests", "unavailable": the host asks for less.
bool AsksForLess(int status) { return status == 429 || status == 503; }

// The host did not take the connection: nothing was asked, nothing answered.
bool ConnectFailed(FetchError error) {
  return error == FetchError::kConnectRefused || error == FetchError::kConnectTimedOut ||
         error == FetchError::kConnectFailed;
}

// Or it took the connection and said nothing within the wait.
bool CountsAgainstHost(FetchError error) {
  return ConnectFailed(error) || error == FetchError::kResponseTimedOut;
}

}  // namespace

namespace {

PoolSettings PoolFor(int connections, const RequestSettings& requests) {
  PoolSettings settings{connections,    requests.connectWaitSeconds, requests.http2, {},
                        requests.trace, requests.hostAddresses};
  // A PING answered within a few seconds, never later than the server may stay silent.
  settings.http2Settings.pingWaitSeconds =
      std::clamp(requests.receiveWaitSeconds, 1, settings.http2Settings.pingWaitSeconds);
  return settings;
}

}  // namespace

Engine::Engine(std::optional<int> connections, ValidatorStore* validators,
               const RequestSettings& requests)
    : m_connections(std::clamp(connections.value_or(kDefaultConnections), 1, kMaxConnections)),
      m_bounded(connections.has_value()),
      m_validators(validators),
      m_requests(requests),
      m_pacer(m_requests.maxRequestsPerSecond),
      m_pool(PoolFor(m_connections, m_requests)) {
  m_pacer.OnLowered([this](const Text& host, double perSecond) {
    if (m_callbacks.onPaceLowered) m_callbacks.onPaceLowered(host, perSecond);
  });
  // Waiters for a host see its HTTP/2 connection's room as soon as it is known.
  m_pool.OnPlaceChanged([this] {
    { std::lock_guard lock(m_mutex); }
    m_hostFree.notify_all();
  });
}

Engine::~Engine() {
  Cancel();
  Join();
}

void Engine::Start(std::vector<FileJob> jobs, Callbacks callbacks) {
  Join();
  {
    std::lock_guard lock(m_mutex);
    m_jobs = std::move(jobs);
    m_callbacks = std::move(callbacks);
    m_next = 0;
    m_finished = false;
    m_diskFull = false;
    // Enough workers for every stream of an HTTP/2 connection where one may be found.
    const bool mayStream =
        m_requests.http2 && std::any_of(m_jobs.begin(), m_jobs.end(), [](const FileJob& job) {
          return job.request.url.compare(0, 8, "https://") == 0;
        });
    const int workers =
        mayStream && !m_bounded ? std::max(m_connections, kMaxStreams) : m_connections;
    m_running = static_cast<int>(std::min<std::size_t>(m_jobs.size(), workers));
    if (m_running == 0) m_finished = true;
  }
  if (m_finished) {
    if (m_callbacks.onFinished) m_callbacks.onFinished();
    return;
  }
  const int workers = m_running;
  for (int i = 0; i < workers; ++i) m_workers.emplace_back([this] { Work(); });
}

bool Engine::Finished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

void Engine::Join() {
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
}

void Engine::Cancel() {
  {
    std::lock_guard lock(m_mutex);
    m_cancel.Cancel();
  }
  m_hostFree.notify_all();
  m_pool.InterruptAll();
}

bool Engine::DiskFull() const {
  std::lock_guard lock(m_mutex);
  return m_diskFull;
}

int Engine::AllowedFor(const Text& url) const {
  std::lock_guard lock(m_mutex);
  const Text key = HostKey(url);
  const auto it = m_hosts.find(key);
  return AllowedLocked(key, it == m_hosts.end() ? Host{} : it->second);
}

int Engine::AllowedLocked(const Text& key, const Host& host) const {
  return std::max(1, ParallelismFor(key) >> std::min(host.halvings, 16));
}

int Engine::ParallelismFor(const Text& key) const {
  const int streams = m_pool.StreamLimit(key);
  if (streams <= 0) return m_connections;
  return m_bounded ? std::min(streams, m_connections) : streams;
}

void Engine::Work() {
  FileJobContext context;
  context.cancel = &m_cancel;
  context.validators = m_validators;
  context.onBytes = m_callbacks.onBytes;
  context.health = this;
  if (m_pacer.Limited()) context.pacing = &m_pacer;
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_cancel.Cancelled() || m_diskFull || m_next >= m_jobs.size()) break;
      index = m_next++;
    }
    // Each job is one worker's: its request goes down as it is, not copied.
    FileJob& job = m_jobs[index];
    const Text key = HostKey(job.request.url);
    if (!Enter(key)) break;
    // A host given up fails the file without a try, inside the fetch.
    FileResult outcome;
    try {
      outcome = FetchFileJob(m_pool, std::move(job), m_requests, context);
    } catch (const std::bad_alloc&) {
      // This file fails; its partial file stays, and the others may still fit.
      outcome.error = FetchError::kOutOfMemory;
    }
    Leave(key, outcome);
    if (m_callbacks.onDone) m_callbacks.onDone(index, outcome);
  }
  bool last = false;
  {
    std::lock_guard lock(m_mutex);
    last = --m_running == 0;
    if (last) m_finished = true;
  }
  if (last && m_callbacks.onFinished) m_callbacks.onFinished();
}

Engine::Host& Engine::HostAt(const Text& key) {
  return m_hosts.try_emplace(key).first->second;
}

bool Engine::Enter(const Text& key) {
  std::unique_lock lock(m_mutex);
  Host& host = HostAt(key);
  m_hostFree.wait(lock, [&] {
    return m_cancel.Cancelled() || host.active < AllowedLocked(key, host);
  });
  if (m_cancel.Cancelled()) return false;
  ++host.active;
  return true;
}

void Engine::Attempted(const Url& url, FetchError error,
                       std::chrono::steady_clock::duration took) {
  if (error == FetchError::kCancelled) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(m_mutex);
  Host& host = HostAt(PlaceKey(url));
  // What the host asked for holds whatever answers come after.
  if (host.givenUp.error == FetchError::kHostAskedToWait) return;
  if (!CountsAgainstHost(error)) {
    // Anything else came from the host, or had nothing to do with it: it counts afresh.
    host.failedAttempts = 0;
    host.givenUp = {};
    return;
  }
  const auto began = now - took;
  if (host.failedAttempts == 0 || began < host.firstFailure) host.firstFailure = began;
  ++host.failedAttempts;
  // Twice what runs at once there: one stall of every connection, or of every stream of an
  // HTTP/2 connection, does not give up a host that is only slow (the files under way count,
  // as the connection they share may have been given up meanwhile).
  const int atOnce = std::max(ParallelismFor(PlaceKey(url)), host.active);
  const int giveUpAfter = std::max(kHostFailedAttempts, 2 * atOnce);
  if (host.givenUp.error == FetchError::kNone && host.failedAttempts >= giveUpAfter) {
    host.givenUp.error = ConnectFailed(error) ? FetchError::kHostNotAnswering
                                              : FetchError::kHostSilent;
    host.givenUp.waitedSeconds = static_cast<int>(
        std::chrono::round<std::chrono::seconds>(now - host.firstFailure).count());
    if (m_requests.trace != nullptr) {
      m_requests.trace->GivenUp(PlaceKey(url), host.givenUp.error, host.givenUp.waitedSeconds);
    }
  }
}

void Engine::AskedToWait(const Url& url, std::chrono::seconds pause) {
  std::lock_guard lock(m_mutex);
  Host& host = HostAt(PlaceKey(url));
  host.givenUp.error = FetchError::kHostAskedToWait;
  host.givenUp.waitedSeconds = static_cast<int>(
      std::min<std::chrono::seconds::rep>(pause.count(), std::numeric_limits<int>::max()));
}

HostGiveUp Engine::GivenUp(const Url& url) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_hosts.find(PlaceKey(url));
  return it == m_hosts.end() ? HostGiveUp{} : it->second.givenUp;
}

void Engine::Leave(const Text& key, const FileResult& outcome) {
  int slowedTo = 0;
  {
    std::lock_guard lock(m_mutex);
    Host& host = m_hosts[key];
    --host.active;
    if (AsksForLess(outcome.status)) {
      ++host.halvings;
      host.arrived = 0;
      slowedTo = AllowedLocked(key, host);
    } else if (outcome.Ok() && host.halvings > 0 && ++host.arrived >= kSuccessesPerStep) {
      --host.halvings;
      host.arrived = 0;
    }
    // The disk is shared by every file: asking the server for more only fills nothing.
    if (outcome.error == FetchError::kDiskFull) m_diskFull = true;
  }
  m_hostFree.notify_all();
  if (slowedTo > 0 && m_requests.trace != nullptr) m_requests.trace->Slowed(key, slowedTo);
}

}  // namespace bf
