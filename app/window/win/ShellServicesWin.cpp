#include <windows.h>

#include "app/window/ShellServices.h"
#include "app/window/win/MessageLoopWin.h"
#include "base/WideText.h"

namespace bf {

namespace {
HWND g_keyboardWindow = nullptr;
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

}  // namespace bf
