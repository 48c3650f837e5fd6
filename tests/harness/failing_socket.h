// Sockets for tests: a descriptor whose reads fail (a loopback TCP socket
// whose peer sends some bytes and then resets the connection: reading it
// gives those bytes, then the error ECONNRESET, which is not the end of the
// input), and a socket that exists under a file name.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace pcmtest {

// A UNIX socket bound to path (which must not exist), or -1. The caller
// closes it; the name stays until it is removed.
inline int BoundUnixSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, path.c_str());
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock >= 0 && bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// The reading end, or -1 when the loopback connection cannot be made.
inline int ResetSocketWith(const std::string& data) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  int server = accept(listener, nullptr, nullptr);
  close(listener);
  if (write(server, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return -1;
  // A zero linger time makes close() send a reset instead of the end.
  linger reset{1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(server);
  usleep(20000);
  return client;
}

}  // namespace pcmtest
