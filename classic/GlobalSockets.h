#pragma once
// The program's one socket and one socket-library object. The application shell creates
// them at start-up and destroys them at the end, socket first; downloads use g_socket.

namespace bf {

class NetSocket;
class SocketLibrary;

extern NetSocket* g_socket;
extern SocketLibrary* g_socketLibrary;

}  // namespace bf
