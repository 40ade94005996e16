// The Local API's connections, driven as a caller drives them: the input is sent on a loopback
// connection to a listener whose handler reads the body whole, the sending side is closed, and
// whatever comes back is read until the server ends the connection. Whatever the bytes, the
// process goes on (no exception leaves a connection's code), every answer is an HTTP/1.1 status
// line, and the server still answers the next caller.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/memory/byte_budget.hpp"
#include "server/answer.hpp"
#include "server/listener.hpp"
#include "server/request.hpp"
#include "server/response.hpp"
#include "server_support.hpp"

namespace {

using namespace norvanta;

server::Listener& TheListener() {
  static std::unique_ptr<server::Listener> listener = [] {
    fuzz::SilenceLogs();
    server::ListenerOptions options;
    options.Host = "127.0.0.1";
    options.HeaderTimeout = std::chrono::milliseconds(500);
    options.IdleTimeout = std::chrono::milliseconds(500);
    options.MaxBodyBytes = 1 << 20;
    auto budget = std::make_shared<memory::ByteBudget>(4 << 20);
    auto opened = server::Listener::Open(options, [budget](server::Request& request, server::Response& response) {
      request.SetContext(
          memory::WithAllowance(request.context(), std::make_shared<memory::ByteAllowance>(budget, 3 << 20)));
      auto body = request.ReadAll();
      Status sent = body ? server::Text(response, 200, std::to_string(body->size()))
                         : server::Text(response, 400, body.error().Text());
      if (!sent) response.Abort();
    });
    if (!opened) std::abort();
    return *std::move(opened);
  }();
  return *listener;
}

// Sends `bytes` and closes the sending side; what the server answers until it ends the connection.
std::string Exchange(std::uint16_t port, std::string_view bytes) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = -1;
  // libFuzzer's timer interrupts system calls: an interrupted connect is tried anew.
  for (;;) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) std::abort();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    if (errno != EINTR) {
      std::perror("connect");
      std::abort();
    }
    ::close(fd);
  }
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may refuse and close before all is sent
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server::Listener& listener = TheListener();
  const std::string answer = Exchange(listener.Port(), std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) {
    std::fprintf(stderr, "not an answer: %s\n", answer.substr(0, 200).c_str());
    std::abort();
  }
  // The server goes on answering.
  static unsigned runs = 0;
  if (++runs % 64 == 0) {
    const std::string next = Exchange(listener.Port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    if (!next.starts_with("HTTP/1.1 200")) {
      std::fprintf(stderr, "the server no longer answers: %s\n", next.substr(0, 200).c_str());
      std::abort();
    }
  }
  return 0;
}
