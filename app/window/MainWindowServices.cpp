#include "app/window/MainWindowServices.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/window/MainWindow.h"
#include "app/window/ShellServices.h"

namespace bf {

namespace {

// The pump also runs this often without a wake, so bytes show while a page is under way.
constexpr int kPumpIntervalMs = 100;

}  // namespace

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
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
    if (m_window.StopRequested()) loop.quit();
  });
  watch.start(kPumpIntervalMs);
  loop.exec();
}

void MainWindowServices::Progress(const FetchProgress& progress) {
  m_window.ShowProgress(progress);
}

void MainWindowServices::Await(const std::function<bool()>& pump) {
  if (pump()) return;
  QEventLoop loop;
  QTimer timer;
  bool done = false;
  auto run = [&] {
    if (!done && pump()) {
      done = true;
      loop.quit();
    }
  };
  QObject::connect(&timer, &QTimer::timeout, &loop, run);
  timer.start(kPumpIntervalMs);
  m_pump = &pump;
  m_loop = &loop;
  loop.exec();
  // The application quitting (its last window closed) ends every loop; the fetch, already
  // cancelled then, is seen out without one.
  while (!done) {
    if (pump()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_loop = nullptr;
  m_pump = nullptr;
}

void MainWindowServices::Wake() {
  // One queued call at a time; the pump takes everything that came meanwhile.
  if (m_wakePending.exchange(true)) return;
  QMetaObject::invokeMethod(
      &m_receiver,
      [this] {
        m_wakePending = false;
        if (m_loop != nullptr && m_pump != nullptr && (*m_pump)()) m_loop->quit();
      },
      Qt::QueuedConnection);
}

}  // namespace bf
