// Drives bookfetch.exe as a person would: types an address into the address box, presses
// Start, reads and answers the message box, presses Exit; makes the window wider and narrower;
// starts a fetch with Enter and stops it with Start (which reads 停止 meanwhile); and stops a
// fetch under way with Exit and with the close box. Needs a display and the servers the caller
// starts, so ctest does not run it:
//   window_driver BOOKFETCH_EXE WORKDIR BOOK_URL SLOW_BOOK_URL
// Each case copies the program into a folder of its own under WORKDIR and starts it from
// WORKDIR, so the book must land beside the copy. Prints one line per case; exit code 0 when
// every case passed. The texts expected are in the user's language, as the program's are.

#include <windows.h>
// After windows.h: it uses its types without including it.
#include <commctrl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/window/win/ControlIdsWin.h"
#include "base/Language.h"
#include "base/WideText.h"
#include "fetch/Texts.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using bf::TextFromWide;
using bf::ToWide;
using bf::WaitFor;
namespace ids = bf::window_ids;

// Another process's window text; it answers from its own message loop, so a busy program
// gives an empty text rather than hanging the driver.
std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 1000, &ignored);
  return buffer;
}

struct Search {
  DWORD process;
  const wchar_t* windowClass;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (owner == search->process && ::IsWindowVisible(window) &&
      std::wstring(name) == search->windowClass) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of the process with that class.
HWND FindProcessWindow(DWORD process, const wchar_t* windowClass) {
  Search search{process, windowClass, nullptr};
  ::EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK CollectText(HWND child, LPARAM texts) {
  reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(TextOf(child));
  return TRUE;
}

// The texts of a window's controls (a task dialog's message and buttons), in their order.
std::vector<std::wstring> ChildTexts(HWND window) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(window, &CollectText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool Holds(const std::vector<std::wstring>& texts, const std::wstring& part) {
  for (const std::wstring& text : texts) {
    if (text.find(part) != std::wstring::npos) return true;
  }
  return false;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

enum class Stop { kExitAfterBook, kExitButton, kCloseBox, kStopButton, kResize };

struct Case {
  const char* name;
  Stop stop;
};

class Failure {
 public:
  explicit Failure(std::string why) : what(std::move(why)) {}
  std::string what;
};

void Check(bool condition, const std::string& why) {
  if (!condition) throw Failure(why);
}

// One run of the program, ended by force if a case fails half-way.
class Program {
 public:
  Program(const std::wstring& exe, const std::wstring& startIn) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring command = L"\"" + exe + L"\"";
    Check(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           startIn.c_str(), &startup, &m_info) != 0,
          "the program did not start");
    ::CloseHandle(m_info.hThread);
  }
  ~Program() {
    if (::WaitForSingleObject(m_info.hProcess, 0) != WAIT_OBJECT_0) {
      ::TerminateProcess(m_info.hProcess, 99);
      ::WaitForSingleObject(m_info.hProcess, 5000);
    }
    ::CloseHandle(m_info.hProcess);
  }
  DWORD Id() const { return m_info.dwProcessId; }
  bool Ended() const { return ::WaitForSingleObject(m_info.hProcess, 0) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0;
    ::GetExitCodeProcess(m_info.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION m_info{};
};

void Type(HWND edit, const std::wstring& text) {
  for (wchar_t c : text) ::PostMessageW(edit, WM_CHAR, c, 1);
}

// Enter pressed in a control, as the keyboard sends it.
void PressEnter(HWND control) {
  ::PostMessageW(control, WM_KEYDOWN, VK_RETURN, 1);
  ::PostMessageW(control, WM_KEYUP, VK_RETURN, 0xC0000001);
}

// A control's place in its window's client area.
RECT PlaceIn(HWND window, HWND control) {
  RECT place;
  ::GetWindowRect(control, &place);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
  return place;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// Wider, the address box takes the room and the buttons keep their distance to the right
// edge; narrower, the window stops where every control is whole and inside; the height stays.
void CheckResizing(HWND window) {
  const int ids[] = {ids::kGroupBox,    ids::kAddressCaption, ids::kAddressEdit,
                     ids::kStartButton, ids::kStatusCaption,  ids::kStatusLabel,
                     ids::kExitButton,  ids::kProgressBar};
  RECT start;
  ::GetWindowRect(window, &start);
  RECT client;
  ::GetClientRect(window, &client);
  const RECT edit = PlaceIn(window, ::GetDlgItem(window, ids::kAddressEdit));
  const RECT button = PlaceIn(window, ::GetDlgItem(window, ids::kStartButton));
  const int height = start.bottom - start.top;
  for (const int width : {static_cast<int>(start.right - start.left) + 300, 120}) {
    ::SetWindowPos(window, nullptr, 0, 0, width, height + 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT now;
    Check(WaitFor(
              [&] {
                ::GetWindowRect(window, &now);
                return now.bottom - now.top == height &&
                       (width < 200 || now.right - now.left == width);
              },
              5s),
          "the window is " + Describe(now) + " after asking for " + std::to_string(width));
    RECT inside;
    ::GetClientRect(window, &inside);
    const int extra = (inside.right - inside.left) - (client.right - client.left);
    const RECT grown = PlaceIn(window, ::GetDlgItem(window, ids::kAddressEdit));
    const RECT moved = PlaceIn(window, ::GetDlgItem(window, ids::kStartButton));
    Check(grown.right - grown.left == edit.right - edit.left + extra &&
              moved.left == button.left + extra,
          "the address box " + Describe(grown) + " and Start " + Describe(moved) + " for " +
              std::to_string(extra) + " more");
    for (const int id : ids) {
      const RECT place = PlaceIn(window, ::GetDlgItem(window, id));
      Check(place.left >= 0 && place.top >= 0 && place.right <= inside.right &&
                place.bottom <= inside.bottom && place.right > place.left,
            "control " + std::to_string(id) + " at " + Describe(place) + " outside " +
                Describe(inside));
    }
    // Each row: caption, then box, then button, none over the next.
    for (const auto& row : {std::array{ids::kAddressCaption, ids::kAddressEdit, ids::kStartButton},
                            std::array{ids::kStatusCaption, ids::kStatusLabel, ids::kExitButton}}) {
      for (std::size_t i = 0; i + 1 < row.size(); ++i) {
        Check(PlaceIn(window, ::GetDlgItem(window, row[i])).right <=
                  PlaceIn(window, ::GetDlgItem(window, row[i + 1])).left,
              "controls " + std::to_string(row[i]) + " and " + std::to_string(row[i + 1]) +
                  " overlap");
      }
    }
  }
}

// Waits for the end of the process, failing if a message box comes up meanwhile.
void ExpectQuietEnd(const Program& program, std::chrono::milliseconds within) {
  const auto started = std::chrono::steady_clock::now();
  HWND box = nullptr;
  Check(WaitFor(
            [&] {
              box = FindProcessWindow(program.Id(), L"#32770");
              return program.Ended() || box != nullptr;
            },
            20s),
        "the program did not end");
  Check(box == nullptr, "a message box came up: " + TextFromWide(TextOf(box)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("  ended %lld ms after the request\n", static_cast<long long>(took.count()));
  Check(took <= within, "took longer than " + std::to_string(within.count()) + " ms");
  Check(program.ExitCode() == 0, "exit code " + std::to_string(program.ExitCode()));
}

void RunCase(const Case& c, const std::wstring& exe, const std::wstring& workDir,
             const std::wstring& url) {
  const std::wstring folder = workDir + L"\\" + ToWide(c.name);
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\bookfetch.exe";
  Check(::CopyFileW(exe.c_str(), copy.c_str(), FALSE) != 0, "cannot copy the program");
  // Started elsewhere: the program's own folder must still receive the book.
  Program program(copy, workDir);

  HWND window = nullptr;
  Check(
      WaitFor(
          [&] { return (window = FindProcessWindow(program.Id(), ids::kWindowClass)) != nullptr; },
          30s),
      program.Ended() ? "the program ended with " + std::to_string(program.ExitCode()) +
                            " before its window came up"
                      : "no main window");
  Check(TextOf(window) == ToWide(bf::texts::kWindowTitle),
        "window title " + TextFromWide(TextOf(window)));
  HWND edit = ::GetDlgItem(window, ids::kAddressEdit);
  HWND start = ::GetDlgItem(window, ids::kStartButton);
  HWND exit = ::GetDlgItem(window, ids::kExitButton);
  HWND status = ::GetDlgItem(window, ids::kStatusLabel);
  Check(edit && start && exit && status, "a control is missing");
  Check(TextOf(start) == ToWide(bf::texts::kStartButton) &&
            TextOf(exit) == ToWide(bf::texts::kExitButton),
        "button texts");
  Check(TextOf(status) == ToWide(bf::texts::kDone),
        "status at start-up: " + TextFromWide(TextOf(status)));

  if (c.stop == Stop::kResize) {
    CheckResizing(window);
    ::PostMessageW(exit, BM_CLICK, 0, 0);
    ExpectQuietEnd(program, 5000ms);
    return;
  }

  Type(edit, url);
  Check(WaitFor([&] { return TextOf(edit) == url; }, 10s),
        "the address box holds " + TextFromWide(TextOf(edit)));
  // Enter in the address box starts a fetch as Start does.
  if (c.stop == Stop::kStopButton) {
    PressEnter(edit);
  } else {
    ::PostMessageW(start, BM_CLICK, 0, 0);
  }

  if (c.stop == Stop::kExitAfterBook) {
    HWND box = nullptr;
    Check(
        WaitFor([&] { return (box = FindProcessWindow(program.Id(), L"#32770")) != nullptr; }, 60s),
        "no message box after the fetch; status " + TextFromWide(TextOf(status)));
    // The end of a fetch: the message, with the book and its folder to open beside OK.
    std::vector<std::wstring> shown;
    WaitFor([&] { return Holds(shown = ChildTexts(box), ToWide(bf::texts::kOkButton)); }, 10s);
    std::string seen;
    for (const std::wstring& text : shown) seen += " [" + TextFromWide(text) + "]";
    Check(TextOf(box) == ToWide(bf::texts::kDoneTitle),
          "message box " + TextFromWide(TextOf(box)) + ":" + seen);
    // It says what came: the sample book's six pages.
    const std::wstring pages =
        bf::TextLanguage() == bf::Language::kEnglish ? L"6 of 6 pages, " : L"6 / 6 页，";
    Check(Holds(shown, ToWide(bf::texts::kDoneMessage)) && Holds(shown, pages) &&
              Holds(shown, ToWide(bf::texts::kOpenBookButton)) &&
              Holds(shown, ToWide(bf::texts::kOpenFolderButton)),
          "the message box holds" + seen);
    ::PostMessageW(box, TDM_CLICK_BUTTON, IDOK, 0);
    Check(WaitFor([&] { return FindProcessWindow(program.Id(), L"#32770") == nullptr; }, 10s),
          "the message box stayed");
    Check(Exists(folder + L"\\shelfsample\\Default.html"), "no book beside the program");
    ::PostMessageW(exit, BM_CLICK, 0, 0);
    ExpectQuietEnd(program, 5000ms);
    return;
  }

  // Under way: the first status texts are shown and the files are travelling.
  Check(WaitFor([&] { return TextOf(status) == ToWide(bf::texts::kFetchingFiles); }, 20s),
        "the fetch did not get under way; status " + TextFromWide(TextOf(status)));
  if (c.stop == Stop::kStopButton) {
    // Start reads 停止 while the fetch runs and stops it within a second; the window stays,
    // with no message, and Start reads 开始 again.
    Check(TextOf(start) == ToWide(bf::texts::kStopButton),
          "Start reads " + TextFromWide(TextOf(start)));
    const auto pressed = std::chrono::steady_clock::now();
    ::PostMessageW(start, BM_CLICK, 0, 0);
    Check(WaitFor([&] { return TextOf(status) == ToWide(bf::texts::kStoppedStatus); }, 5s),
          "not stopped; status " + TextFromWide(TextOf(status)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    std::printf("  stopped %lld ms after Stop\n", static_cast<long long>(took.count()));
    Check(took <= 1500ms, "took longer than 1500 ms");
    Check(TextOf(start) == ToWide(bf::texts::kStartButton),
          "Start reads " + TextFromWide(TextOf(start)));
    Check(!program.Ended() && FindProcessWindow(program.Id(), L"#32770") == nullptr,
          "the window went, or a message came up");
    ::PostMessageW(exit, BM_CLICK, 0, 0);
    ExpectQuietEnd(program, 5000ms);
    return;
  }
  if (c.stop == Stop::kExitButton) {
    ::PostMessageW(exit, BM_CLICK, 0, 0);
  } else {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  ExpectQuietEnd(program, 2000ms);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: window_driver BOOKFETCH_EXE WORKDIR BOOK_URL SLOW_BOOK_URL\n");
    return 2;
  }
  bf::SetTextLanguage(bf::UserLanguage());
  std::printf("language: %s\n", bf::TextLanguage() == bf::Language::kEnglish ? "English" : "Chinese");
  const Case cases[] = {
      {"fetch-then-exit", Stop::kExitAfterBook},
      {"exit-during-fetch", Stop::kExitButton},
      {"close-during-fetch", Stop::kCloseBox},
      {"stop-then-exit", Stop::kStopButton},
      {"resize", Stop::kResize},
  };
  int failed = 0;
  for (const Case& c : cases) {
    std::printf("%s\n", c.name);
    std::fflush(stdout);
    try {
      RunCase(c, argv[1], argv[2],
              c.stop == Stop::kExitAfterBook || c.stop == Stop::kResize ? argv[3] : argv[4]);
      std::printf("  PASS\n");
    } catch (const Failure& failure) {
      std::printf("  FAIL: %s\n", failure.what.c_str());
      ++failed;
    }
    std::fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}
