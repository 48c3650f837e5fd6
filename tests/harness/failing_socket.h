// A descriptor whose reads fail: a loopback TCP socket whose peer sends some
// bytes and then resets the connection. Reading it gives those bytes, then
// the error ECONNRESET, which is not the end of the input.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace pcmtest {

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
