/*
 * Defines both pointers, null until the shell's start-up sets them.
 */
#include "classic/GlobalSockets.h"

namespace bf {

NetSocket* g_socket = nullptr;
SocketLibrary* g_socketLibrary = nullptr;

}  // namespace bf
