#pragma once
// Window services of the shell that any handler may call.

#include "base/Text.h"

namespace bf {

// A task-modal message box without owner. flags: the window system's message-box flags; the
// icon bits (16 error, 32 question, 48 warning, 64 information) choose the icon, and the box
// has one OK button. Returns when the box is closed.
void ShowMessage(const Text& text, const Text& title, int flags);

}  // namespace bf
