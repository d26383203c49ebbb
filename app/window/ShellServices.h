#pragma once
// Window services of the shell that any handler may call.

#include "base/Text.h"
#include "fetch/FetchObserver.h"

namespace bf {

// A task-modal message box without owner. flags: the window system's message-box flags; the
// icon bits (16 error, 32 question, 48 warning, 64 information) choose the icon, and the box
// has one OK button. Returns when the box is closed.
void ShowMessage(const Text& text, const Text& title, int flags);

// The same box with two more buttons: open the book's viewer page in the system's browser
// (when it was written) and open its folder, saying so when the system could not; OK stays
// the default and only closes the box.
void ShowFinishedMessage(const Text& text, const Text& title, int flags, const FinishedBook& book);

}  // namespace bf
