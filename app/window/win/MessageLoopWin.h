#pragma once
// The one way every message loop of the window program hands on a message, so the keyboard
// (Tab between the controls) works alike in the main loop, in a fetch's loop and in a pause.

#include <windows.h>

namespace bf {

// The window whose controls Tab and the arrow keys move between; none before it exists.
void SetKeyboardWindow(HWND window);

void DispatchWindowMessage(MSG& message);

// Handles what is queued and returns without waiting; false when a quit request is next,
// which stays queued for the main loop.
bool DispatchPendingMessages();

}  // namespace bf
