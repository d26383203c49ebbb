#include "app/window/win/MainWindowWin.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/window/win/ControlIdsWin.h"
#include "app/window/win/LinkDropTargetWin.h"
#include "app/window/win/MainWindowServicesWin.h"
#include "app/window/win/MessageLoopWin.h"
#include "base/WideText.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

// How a control follows the window's width: it stays, it grows with the window, or it keeps
// its distance to the right edge.
enum class Follow { kStays, kGrows, kRightEdge };

// Places and sizes in pixels at 96 dots per inch, relative to the client area, at the window's
// starting size.
struct ControlPlace {
  int id;
  const wchar_t* windowClass;
  DWORD style;
  Phrase text;  // read when the window is made, once the language is set
  int left, top, width, height;
  Follow follow;
};

constexpr Phrase kNoText{"", ""};

// The group box comes first so Tab starts at the address box and the controls drawn over it
// stay on top of it.
const ControlPlace kControls[] = {
    {window_ids::kGroupBox, L"BUTTON", BS_GROUPBOX | WS_GROUP, kNoText, 8, 16, 528, 152,
     Follow::kGrows},
    {window_ids::kAddressCaption, L"STATIC", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX,
     texts::kAddressCaption, 16, 40, 72, 40, Follow::kStays},
    {window_ids::kAddressEdit, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, kNoText, 96, 40,
     320, 40, Follow::kGrows},
    {window_ids::kStartButton, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, texts::kStartButton, 440, 40,
     80, 40, Follow::kRightEdge},
    {window_ids::kStatusCaption, L"STATIC", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX,
     texts::kStatusCaption, 16, 104, 72, 40, Follow::kStays},
    {window_ids::kStatusLabel, L"STATIC", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX | SS_ENDELLIPSIS,
     texts::kDone, 96, 104, 320, 40, Follow::kGrows},
    {window_ids::kExitButton, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, texts::kExitButton, 440, 104,
     80, 40, Follow::kRightEdge},
    // The free strip below the group box; no control of the window moves for it.
    {window_ids::kProgressBar, PROGRESS_CLASSW, PBS_SMOOTH, kNoText, 8, 176, 528, 24,
     Follow::kGrows},
};

constexpr int kLeft = 50;
constexpr int kTop = 50;
// The client area, as the Qt window's: the group box fits whatever the frame's width, and the
// progress bar's strip below it too.
constexpr int kClientWidth = 549;
constexpr int kClientHeight = 208;
// The narrowest client area: the address box and the status line 200 wide, every caption and
// button whole beside them.
constexpr int kMinClientWidth = kClientWidth - (320 - 200);
// Wider and narrower by its frame; its height stays, as taller would show nothing more.
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME;

int Scale(int pixels, int dpi) { return ::MulDiv(pixels, dpi, USER_DEFAULT_SCREEN_DPI); }

int SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Whether the font has a glyph for every character of text.
bool FontCovers(HFONT font, const std::wstring& text) {
  HDC dc = ::GetDC(nullptr);
  if (dc == nullptr) return false;
  HGDIOBJ old = ::SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size());
  const DWORD got = ::GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()),
                                       glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return got == text.size() &&
         std::find(glyphs.begin(), glyphs.end(), WORD{0xFFFF}) == glyphs.end();
}

// The font the system shows messages in, at the given dots per inch. When it has no Chinese
// glyphs of its own (a Western system's UI font), a Chinese UI font of the same size takes its
// place, so the captions never rely on the system's font fallback.
HFONT MakeMessageFont(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    return nullptr;
  }
  LOGFONTW font = metrics.lfMessageFont;
  font.lfHeight = ::MulDiv(font.lfHeight, dpi, SystemDpi());
  HFONT made = ::CreateFontIndirectW(&font);
  const std::wstring sample = ToWide(texts::kAddressCaption) + ToWide(texts::kStatusCaption) +
                              ToWide(texts::kStartButton) + ToWide(texts::kExitButton);
  if (made == nullptr || FontCovers(made, sample)) return made;
  for (const wchar_t* face :
       {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun", L"WenQuanYi Micro Hei",
        L"Noto Sans CJK SC", L"Droid Sans Fallback"}) {
    LOGFONTW chinese = font;
    chinese.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(chinese.lfFaceName, face, LF_FACESIZE);
    HFONT candidate = ::CreateFontIndirectW(&chinese);
    if (candidate != nullptr && FontCovers(candidate, sample)) {
      ::DeleteObject(made);
      return candidate;
    }
    if (candidate != nullptr) ::DeleteObject(candidate);
  }
  return made;
}

int TextHeight(HWND control) {
  HDC dc = ::GetDC(control);
  if (dc == nullptr) return 0;
  HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return metrics.tmHeight;
}

// A one-line edit box draws its text at the top; in a box 40 high the text line is moved to
// the middle by making the rest of the height part of the border, painted as the box.
LRESULT CALLBACK CenteredEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR) {
  switch (message) {
    case WM_NCCALCSIZE: {
      const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
      RECT* client = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                            : reinterpret_cast<RECT*>(lParam);
      const int pad = (client->bottom - client->top - TextHeight(edit) - 2) / 2;
      if (pad > 0) {
        client->top += pad;
        client->bottom -= pad;
      }
      return result;
    }
    case WM_NCPAINT: {
      const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
      RECT window, client;
      ::GetWindowRect(edit, &window);
      ::GetClientRect(edit, &client);
      ::MapWindowPoints(edit, nullptr, reinterpret_cast<POINT*>(&client), 2);
      ::OffsetRect(&client, -window.left, -window.top);
      ::OffsetRect(&window, -window.left, -window.top);
      // The padding: inside the border (as wide as the client area's left inset), outside the
      // client area.
      const int border = client.left;
      RECT inside{border, border, window.right - border, window.bottom - border};
      HDC dc = ::GetWindowDC(edit);
      if (dc != nullptr) {
        ::ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
        ::FillRect(dc, &inside, ::GetSysColorBrush(COLOR_WINDOW));
        ::ReleaseDC(edit, dc);
      }
      return result;
    }
    case WM_NCHITTEST: {
      // A click on the padding is a click into the box.
      const LRESULT hit = ::DefSubclassProc(edit, message, wParam, lParam);
      return hit == HTNOWHERE || hit == HTBORDER ? HTCLIENT : hit;
    }
    case WM_SETFONT: {
      const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
      ::SetWindowPos(edit, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return result;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(edit, &CenteredEditProc, 0);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(edit, message, wParam, lParam);
}

MainWindow* WindowOf(HWND window) {
  return reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

MainWindow::MainWindow(Text bookRoot) : m_bookRoot(std::move(bookRoot)) {}

MainWindow::~MainWindow() {
  if (m_window != nullptr) ::DestroyWindow(m_window);
  if (m_font != nullptr) ::DeleteObject(m_font);
}

bool MainWindow::Create(int showCommand) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &MainWindow::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = window_ids::kWindowClass;
  if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  const int dpi = SystemDpi();
  m_dpi = dpi;
  const SIZE frame = FrameFor(Scale(kClientWidth, dpi), Scale(kClientHeight, dpi));
  const std::wstring title = ToWide(texts::kWindowTitle);
  ::CreateWindowExW(0, window_ids::kWindowClass, title.c_str(), kWindowStyle, kLeft, kTop, frame.cx,
                    frame.cy, nullptr, nullptr, instance, this);
  if (m_window == nullptr) return false;
  for (const ControlPlace& place : kControls) {
    if (::GetDlgItem(m_window, place.id) == nullptr) return false;
  }
  Layout(dpi);
  // A link dropped anywhere on the window replaces the address; without OLE there are no drops.
  m_dropTarget = new LinkDropTarget([this](const Text& link) {
    ::SetWindowTextW(::GetDlgItem(m_window, window_ids::kAddressEdit), ToWide(link).c_str());
  });
  if (FAILED(::RegisterDragDrop(m_window, m_dropTarget))) {
    m_dropTarget->Release();
    m_dropTarget = nullptr;
  }
  SetKeyboardWindow(m_window);
  ::ShowWindow(m_window, showCommand);
  ::SetFocus(::GetDlgItem(m_window, window_ids::kAddressEdit));
  ::UpdateWindow(m_window);
  return true;
}

void MainWindow::MakeControls() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  for (const ControlPlace& place : kControls) {
    const DWORD exStyle = place.id == window_ids::kAddressEdit ? WS_EX_CLIENTEDGE : 0;
    HWND control = ::CreateWindowExW(exStyle, place.windowClass, ToWide(place.text).c_str(),
                                     WS_CHILD | WS_VISIBLE | place.style, 0, 0, 0, 0, m_window,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(place.id)),
                                     instance, nullptr);
    if (control != nullptr && place.id == window_ids::kProgressBar) {
      ::SetWindowSubclass(control, &MainWindow::ProgressProc, 0, reinterpret_cast<DWORD_PTR>(this));
      ::SendMessageW(control, PBM_SETRANGE32, 0, 1);
    }
    if (control != nullptr && place.id == window_ids::kAddressEdit) {
      ::SetWindowSubclass(control, &CenteredEditProc, 0, 0);
    }
  }
}

void MainWindow::Layout(int dpi) {
  m_dpi = dpi;
  HFONT font = MakeMessageFont(dpi);
  for (const ControlPlace& place : kControls) {
    HWND control = ::GetDlgItem(m_window, place.id);
    if (font != nullptr) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (font != nullptr) {
    if (m_font != nullptr) ::DeleteObject(m_font);
    m_font = font;
  }
  RECT client;
  ::GetClientRect(m_window, &client);
  Place(client.right - client.left);
}

void MainWindow::Place(int clientWidth) {
  // What the window is wider than at its start goes to the growing controls; the buttons
  // move with the right edge.
  const int extra =
      std::max(clientWidth, Scale(kMinClientWidth, m_dpi)) - Scale(kClientWidth, m_dpi);
  HDWP moves = ::BeginDeferWindowPos(static_cast<int>(std::size(kControls)));
  for (const ControlPlace& place : kControls) {
    HWND control = ::GetDlgItem(m_window, place.id);
    int left = Scale(place.left, m_dpi);
    int width = Scale(place.width, m_dpi);
    if (place.follow == Follow::kGrows) width += extra;
    if (place.follow == Follow::kRightEdge) left += extra;
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    const int top = Scale(place.top, m_dpi);
    const int height = Scale(place.height, m_dpi);
    if (moves != nullptr) {
      moves = ::DeferWindowPos(moves, control, nullptr, left, top, width, height, flags);
    } else {
      ::SetWindowPos(control, nullptr, left, top, width, height, flags);
    }
  }
  if (moves != nullptr) ::EndDeferWindowPos(moves);
  // The group box's frame and the bar's text are drawn for their new width.
  ::InvalidateRect(m_window, nullptr, TRUE);
}

SIZE MainWindow::FrameFor(int clientWidth, int clientHeight) const {
  RECT frame{0, 0, clientWidth, clientHeight};
  ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MainWindow* self = WindowOf(window);
  if (message == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->m_window = window;
  }
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      MakeControls();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == window_ids::kStartButton) {
        OnStartClicked();
        return 0;
      }
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == window_ids::kExitButton) {
        OnExitClicked();
        return 0;
      }
      // Enter in the address box (the dialog keys send it as IDOK) starts a fetch, as Start
      // does; during one it does nothing.
      if (LOWORD(wParam) == IDOK &&
          ::GetFocus() == ::GetDlgItem(m_window, window_ids::kAddressEdit) && !m_fetch.Fetching()) {
        OnStartClicked();
        return 0;
      }
      break;
    case WM_CLOSE:
      if (m_fetch.Fetching()) {
        // The fetch's frame is below this one and still uses the controls: the window goes
        // out of sight now and the program ends once the fetch has stopped.
        m_fetch.StopAndExit();
        ::ShowWindow(m_window, SW_HIDE);
        return 0;
      }
      ::DestroyWindow(m_window);
      return 0;
    case WM_ACTIVATE:
      // Back to the control that had the keyboard when the window was left, as in a dialog.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(m_window, focus)) m_focus = focus;
      }
      break;
    case WM_SETFOCUS:
      ::SetFocus(m_focus != nullptr ? m_focus : ::GetDlgItem(m_window, window_ids::kAddressEdit));
      return 0;
    case WM_DESTROY:
      if (m_dropTarget != nullptr) {
        ::RevokeDragDrop(m_window);
        m_dropTarget->Release();
        m_dropTarget = nullptr;
      }
      SetKeyboardWindow(nullptr);
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      HWND window = m_window;
      m_window = nullptr;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) Place(LOWORD(lParam));
      return 0;
    case WM_GETMINMAXINFO: {
      // No narrower than keeps every control whole; the height stays.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      const SIZE smallest = FrameFor(Scale(kMinClientWidth, m_dpi), Scale(kClientHeight, m_dpi));
      limits->ptMinTrackSize.x = smallest.cx;
      limits->ptMinTrackSize.y = smallest.cy;
      limits->ptMaxTrackSize.y = smallest.cy;
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      Layout(HIWORD(wParam));
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(m_window, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::ProgressProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR self) {
  if (message == WM_PAINT) {
    // The bar has no text of its own: its text goes over the bar once it has drawn itself.
    const LRESULT result = ::DefSubclassProc(bar, message, wParam, lParam);
    reinterpret_cast<MainWindow*>(self)->PaintProgressText(bar);
    return result;
  }
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(bar, &MainWindow::ProgressProc, 0);
  return ::DefSubclassProc(bar, message, wParam, lParam);
}

void MainWindow::PaintProgressText(HWND bar) {
  if (m_progressText.empty()) return;
  HDC dc = ::GetDC(bar);
  if (dc == nullptr) return;
  RECT area;
  ::GetClientRect(bar, &area);
  HGDIOBJ oldFont = m_font != nullptr ? ::SelectObject(dc, m_font) : nullptr;
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  ::DrawTextW(dc, m_progressText.c_str(), static_cast<int>(m_progressText.size()), &area,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (oldFont != nullptr) ::SelectObject(dc, oldFont);
  ::ReleaseDC(bar, dc);
}

void MainWindow::OnStartClicked() {
  // During a fetch the button reads 停止 and stops it.
  if (m_fetch.Fetching()) {
    m_fetch.Stop();
    return;
  }
  MainWindowServices services(*this);
  ::SetWindowTextW(::GetDlgItem(m_window, window_ids::kStartButton),
                   ToWide(texts::kStopButton).c_str());
  m_fetch.Start(UrlText(), services, services, m_bookRoot);
  ShowFetchEnded();
}

void MainWindow::ShowFetchEnded() {
  // Closed meanwhile (the program then ends with the fetch), the window is gone.
  if (m_window == nullptr) return;
  ::SetWindowTextW(::GetDlgItem(m_window, window_ids::kStartButton),
                   ToWide(texts::kStartButton).c_str());
  // What came stays in the bar; a speed and a time left would speak of a fetch still running.
  if (m_progress.pages > 0) {
    FetchProgress ended = m_progress;
    ended.seconds = ended.pageSeconds = 0;
    m_progressText = ToWide(texts::ProgressText(ended));
    ::InvalidateRect(::GetDlgItem(m_window, window_ids::kProgressBar), nullptr, TRUE);
  }
}

void MainWindow::OnExitClicked() { m_fetch.Exit(); }

void MainWindow::ShowProgress(const FetchProgress& progress) {
  m_progress = progress;
  HWND bar = ::GetDlgItem(m_window, window_ids::kProgressBar);
  ::SendMessageW(bar, PBM_SETRANGE32, 0, std::max(progress.pages, 1));
  // The bar fills with the pages that arrived; the failed ones are counted in its text.
  ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(progress.pagesDone - progress.pagesFailed),
                 0);
  m_progressText = progress.pages == 0 ? std::wstring() : ToWide(texts::ProgressText(progress));
  ::InvalidateRect(bar, nullptr, TRUE);
}

Text MainWindow::UrlText() const {
  HWND edit = ::GetDlgItem(m_window, window_ids::kAddressEdit);
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  return TextFromWide(text);
}

void MainWindow::SetStatusText(const Text& text) {
  HWND label = ::GetDlgItem(m_window, window_ids::kStatusLabel);
  ::SetWindowTextW(label, ToWide(text).c_str());
  // Shown at once, even while the fetch keeps the thread busy.
  ::UpdateWindow(label);
}

}  // namespace bf
