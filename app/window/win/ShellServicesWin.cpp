#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <vector>

#include "app/window/ShellServices.h"
#include "app/window/win/MessageLoopWin.h"
#include "base/WideText.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

HWND g_keyboardWindow = nullptr;

constexpr int kOpenBookId = 101;
constexpr int kOpenFolderId = 102;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Only Common Controls 6 has the task dialog; without it the plain message box stands in.
TaskDialogIndirectFunction TaskDialogFunction() {
  HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  if (controls == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

PCWSTR IconOf(int flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return TD_ERROR_ICON;
    case MB_ICONWARNING:
      return TD_WARNING_ICON;
    case MB_ICONINFORMATION:
      return TD_INFORMATION_ICON;
    default:
      return nullptr;
  }
}

BOOL CALLBACK DisableWindow(HWND window, LPARAM disabled) {
  if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
    ::EnableWindow(window, FALSE);
    reinterpret_cast<std::vector<HWND>*>(disabled)->push_back(window);
  }
  return TRUE;
}

}  // namespace

void SetKeyboardWindow(HWND window) { g_keyboardWindow = window; }

void DispatchWindowMessage(MSG& message) {
  if (g_keyboardWindow != nullptr && ::IsDialogMessageW(g_keyboardWindow, &message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

bool DispatchPendingMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
    if (message.message == WM_QUIT) return false;
    if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) break;
    if (message.message == WM_QUIT) {
      // Came in between the two looks: put it back for the main loop.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    DispatchWindowMessage(message);
  }
  return true;
}

void ShowMessage(const Text& text, const Text& title, int flags) {
  // No owner and task-modal: every window of the program refuses input until it is closed.
  ::MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(title).c_str(),
                static_cast<UINT>(flags) | MB_TASKMODAL);
}

void ShowFinishedMessage(const Text& text, const Text& title, int flags,
                         const FinishedBook& book) {
  const TaskDialogIndirectFunction taskDialog = TaskDialogFunction();
  if (taskDialog == nullptr) return ShowMessage(text, title, flags);
  const std::wstring content = ToWide(text);
  const std::wstring caption = ToWide(title);
  const std::wstring ok = ToWide(texts::kOkButton);
  const std::wstring openBook = ToWide(texts::kOpenBookButton);
  const std::wstring openFolder = ToWide(texts::kOpenFolderButton);
  std::vector<TASKDIALOG_BUTTON> buttons;
  if (!book.viewer.empty()) buttons.push_back({kOpenBookId, openBook.c_str()});
  if (!book.folder.empty()) buttons.push_back({kOpenFolderId, openFolder.c_str()});
  buttons.push_back({IDOK, ok.c_str()});

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  // Escape and the close box answer as OK does.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = caption.c_str();
  config.pszMainIcon = IconOf(flags);
  config.pszContent = content.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = IDOK;
  // Task-modal as the message box is: the program's other windows wait until it is closed.
  std::vector<HWND> disabled;
  ::EnumThreadWindows(::GetCurrentThreadId(), &DisableWindow,
                      reinterpret_cast<LPARAM>(&disabled));
  int pressed = IDOK;
  const HRESULT shown = taskDialog(&config, &pressed, nullptr, nullptr);
  for (HWND window : disabled) ::EnableWindow(window, TRUE);
  if (FAILED(shown)) return ShowMessage(text, title, flags);
  if (pressed != kOpenBookId && pressed != kOpenFolderId) return;
  const Text& path = pressed == kOpenBookId ? book.viewer : book.folder;
  // Without a program for it the system opens nothing: say so, not nothing.
  const HINSTANCE opened =
      ::ShellExecuteW(nullptr, L"open", ToWide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(opened) <= 32) {
    ShowMessage(Text(texts::kCannotOpen) + path, Text(texts::kCannotOpenTitle), MB_ICONWARNING);
  }
}

}  // namespace bf
