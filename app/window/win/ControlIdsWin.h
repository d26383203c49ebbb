#pragma once
// The child-window identifiers of the main window's controls, and its window class: what
// another program (the window test's driver, say) looks the controls up by.

namespace bf::window_ids {

inline constexpr const wchar_t* kWindowClass = L"BookFetchMainWindow";

// Clear of IDOK and IDCANCEL, which dialog keys (Enter, Esc) send.
inline constexpr int kGroupBox = 101;        // 分组框1
inline constexpr int kAddressCaption = 102;  // 标签1
inline constexpr int kAddressEdit = 103;     // 编辑框1
inline constexpr int kStartButton = 104;     // 按钮1
inline constexpr int kStatusCaption = 105;   // 标签3
inline constexpr int kStatusLabel = 106;     // 标签2
inline constexpr int kExitButton = 107;      // 按钮2
inline constexpr int kProgressBar = 108;     // 进度条1

}  // namespace bf::window_ids
