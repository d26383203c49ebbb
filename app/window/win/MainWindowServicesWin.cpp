#include "app/window/win/MainWindowServicesWin.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/window/ShellServices.h"
#include "app/window/win/MainWindowWin.h"
#include "app/window/win/MessageLoopWin.h"

namespace bf {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kPumpTimer = 1;
// The pump also runs this often without a wake, so bytes show while a page is under way.
constexpr UINT kPumpIntervalMs = 100;
constexpr const wchar_t* kReceiverClass = L"BookFetchFetchReceiver";

}  // namespace

MainWindowServices::MainWindowServices(MainWindow& window) : m_window(window) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &MainWindowServices::ReceiverProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kReceiverClass;
  ::RegisterClassExW(&windowClass);  // the second fetch finds it registered
  m_receiver = ::CreateWindowExW(0, kReceiverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 instance, nullptr);
  if (m_receiver != nullptr) {
    ::SetWindowLongPtrW(m_receiver, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

MainWindowServices::~MainWindowServices() {
  // Wakes still queued go with the window.
  if (m_receiver != nullptr) ::DestroyWindow(m_receiver);
}

void MainWindowServices::SetStatus(const Text& text) { m_window.SetStatusText(text); }

// The message comes when the fetch is over: Start reads 开始 again behind it.
void MainWindowServices::ShowMessage(const Text& text, const Text& title, int flags) {
  m_window.ShowFetchEnded();
  bf::ShowMessage(text, title, flags);
}

void MainWindowServices::ShowFinished(const Text& text, const Text& title, int flags,
                                      const FinishedBook& book) {
  m_window.ShowFetchEnded();
  ShowFinishedMessage(text, title, flags, book);
}

void MainWindowServices::Pause(int milliseconds) {
  // The window stays live through the wait; Exit cuts it short.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!m_window.StopRequested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    const auto wait = static_cast<DWORD>(std::min<long long>(left, kPumpIntervalMs));
    ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (!DispatchPendingMessages()) break;
  }
}

void MainWindowServices::Progress(const FetchProgress& progress) {
  m_window.ShowProgress(progress);
}

LRESULT CALLBACK MainWindowServices::ReceiverProc(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  auto* self = reinterpret_cast<MainWindowServices*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message == kWakeMessage) {
    self->m_wakePending = false;
    self->RunPump();
    return 0;
  }
  if (self != nullptr && message == WM_TIMER && wParam == kPumpTimer) {
    self->RunPump();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void MainWindowServices::RunPump() {
  if (m_pump == nullptr || m_pumpDone || m_inPump) return;
  m_inPump = true;
  m_pumpDone = (*m_pump)();
  m_inPump = false;
}

void MainWindowServices::Await(const std::function<bool()>& pump) {
  if (pump()) return;
  m_pump = &pump;
  m_pumpDone = false;
  if (m_receiver != nullptr) ::SetTimer(m_receiver, kPumpTimer, kPumpIntervalMs, nullptr);
  bool quit = false;
  int quitCode = 0;
  while (!m_pumpDone) {
    MSG message;
    // Without the receiver nothing would end the wait: look at the pump between messages.
    if (m_receiver == nullptr) {
      ::MsgWaitForMultipleObjectsEx(0, nullptr, kPumpIntervalMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (!DispatchPendingMessages()) break;
      RunPump();
      continue;
    }
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quitCode = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) break;
    DispatchWindowMessage(message);
  }
  if (m_receiver != nullptr) ::KillTimer(m_receiver, kPumpTimer);
  // A quit request (or a broken queue) ended the loop: the fetch, cancelled by then, is seen
  // out without one.
  while (!m_pumpDone) {
    m_pumpDone = pump();
    if (!m_pumpDone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pump = nullptr;
  if (quit) ::PostQuitMessage(quitCode);
}

void MainWindowServices::Wake() {
  // One posted message at a time; the pump takes everything that came meanwhile.
  if (m_wakePending.exchange(true)) return;
  if (m_receiver == nullptr || !::PostMessageW(m_receiver, kWakeMessage, 0, 0)) {
    m_wakePending = false;
  }
}

}  // namespace bf
