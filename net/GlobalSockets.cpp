/*
 * Program-wide socket and socket library pointers, null until assigned.
 */
#include "net/GlobalSockets.h"

NetSocket* g_socket = nullptr;
SocketLibrary* g_socketLibrary = nullptr;
