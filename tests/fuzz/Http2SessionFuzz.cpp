// libFuzzer target for the HTTP/2 glue: whatever a server sends on a connection after one
// request went out, cut into pieces as the wire would. Beyond "no crash, no hang", a head
// handed to the exchange is a final one, and its body reaches the receiver only after it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "http/Http2Session.h"
#include "http/HttpResponseParser.h"

using namespace bf;

namespace {

// The server's bytes, handed out once the request has gone; then the connection ends.
class Memory : public HttpConnection {
 public:
  explicit Memory(std::vector<Bytes> pieces) : m_pieces(std::move(pieces)) {}
  FetchError Open(const Url&) override { return FetchError::kNone; }
  bool IsOpen() const override { return true; }
  bool Send(const Bytes&) override { return true; }
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(waitSeconds), [&] { return m_go || m_woken; });
    if (m_woken || m_next >= m_pieces.size()) return ReceiveOutcome::kClosed;
    if (!m_go) return ReceiveOutcome::kSilent;
    piece = m_pieces[m_next++];
    return ReceiveOutcome::kData;
  }
  void Close() override {}
  void Go() {
    std::lock_guard lock(m_mutex);
    m_go = true;
    m_changed.notify_all();
  }
  void Wake() {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Bytes> m_pieces;
  std::size_t m_next = 0;
  bool m_go = false;
  bool m_woken = false;
};

// Counts what it is given; nothing may come before the head was read.
class Counter : public BodyReceiver {
 public:
  bool Take(std::span<const std::uint8_t> bytes) override {
    taken += bytes.size();
    return true;
  }
  std::size_t taken = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t cut = data[0] % 64 + 1;
  std::vector<Bytes> pieces;
  for (std::size_t at = 1; at < size; at += cut) {
    pieces.emplace_back(data + at, data + std::min(size, at + cut));
  }
  auto memory = std::make_unique<Memory>(std::move(pieces));
  Memory* raw = memory.get();
  Http2Session session(std::move(memory), [raw] { raw->Wake(); }, Http2Settings{});
  Http2End why = Http2End::kOpen;
  const auto stream = session.Submit(
      TextToBytes("GET /a HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n"), "https", 1, nullptr, why);
  raw->Go();
  if (!stream) return 0;
  ResponseHead head;
  if (session.AwaitHead(*stream, head, 1) == MessageWait::kReady) {
    if (head.status.code < 200 || head.status.code > 999) std::abort();
    Counter counter;
    session.Deliver(*stream, &counter);
    while (session.AwaitEnd(*stream, 1) == MessageWait::kSilent) {
    }
    session.Deliver(*stream, nullptr);
  }
  session.Close(*stream);
  return 0;
}
