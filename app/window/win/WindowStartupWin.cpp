#include <windows.h>

#include <commctrl.h>
#include <knownfolders.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "app/BookRoot.h"
#include "app/ProgramLifetime.h"
#include "app/window/ShellServices.h"
#include "app/window/WindowStartup.h"
#include "app/window/win/MainWindowWin.h"
#include "app/window/win/MessageLoopWin.h"
#include "base/Language.h"
#include "base/WideText.h"
#include "fetch/FetchObserver.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

// Registered before the end-of-program clean-up, so it runs after it: OLE goes last.
void UninitializeOle() { ::OleUninitialize(); }

// Book folders are made relative to the current directory: put it beside the program file.
// A failure is passed over.
void MakeProgramFolderCurrentW() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return;
  path.resize(cut == 2 && path[1] == L':' ? cut + 1 : cut);  // "C:\" stays a root
  ::SetCurrentDirectoryW(path.c_str());
}

Text DownloadsFolder() {
  PWSTR path = nullptr;
  Text folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) {
    folder = TextFromWide(path);
  }
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

int RunWindowProgram(int, char**) {
  SetTextLanguage(UserLanguage());
  if (SUCCEEDED(::OleInitialize(nullptr))) std::atexit(UninitializeOle);
  MakeProgramFolderCurrentW();

  StartProgram();

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  // An installed program's folder is not writable; its books go to the download folder.
  MainWindow window(ChooseBookRoot(".", DownloadsFolder()));
  if (!window.Create(SW_SHOWNORMAL)) {
    ShowMessage(Text(texts::kNoWindow), texts::kWindowTitle, kMessageIconError);
    return -1;
  }

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) DispatchWindowMessage(message);
  return 0;
}

}  // namespace bf
