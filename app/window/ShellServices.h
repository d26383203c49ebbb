#pragma once
// Window services of the shell that any handler may call.

#include "base/Text.h"

namespace bf {

// Handles the queued window events, each as the event loop would, and returns as soon as
// the queue is empty. Never waits; a quit request stays for the event loop.
void ProcessPendingEvents();

// A task-modal message box without owner. flags: the window system's message-box flags; the
// icon bits (16 error, 32 question, 48 warning, 64 information) choose the icon, and the box
// has one OK button. Returns when the box is closed.
void ShowMessage(const Text& text, const Text& title, int flags);

}  // namespace bf
