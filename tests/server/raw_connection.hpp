#pragma once
// A raw loopback TCP connection to a test server, for what curl will not send: broken framing,
// trickled bytes, callers that leave.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvanta::server_test {

// The status of the answer that `answer` starts with, 0 when there is none.
inline int StatusOfAnswer(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// With a receive time-out generous enough for a busy machine.
class RawConnection {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes (0: the system's), set before connecting
  // so that a caller that reads slowly holds back what the server sends. `segment`: the largest
  // segment the server may send (0: the system's, 64 KiB on loopback), so that what the caller
  // reads frees its window in small steps rather than 64 KiB at a time.
  explicit RawConnection(std::uint16_t port, std::chrono::seconds receive_timeout = std::chrono::seconds(30),
                         int receive_buffer = 0, int segment = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (segment > 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{static_cast<time_t>(receive_timeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Up to `size` bytes of what has arrived (waiting for the first); empty at the end.
  std::string ReadSome(std::size_t size) {
    std::string got(size, '\0');
    const ssize_t n = Receive(got.data(), size);
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
  }
  // Ends the sending side only, as a caller that has sent all it will.
  void CloseSending() { ::shutdown(fd_, SHUT_WR); }
  // What arrives until the server closes the connection (or the receive time-out passes).
  std::string ReadToEnd() {
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = Receive(buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    return answer;
  }
  // What arrives until `needle` is among it, the server closes the connection, or nothing
  // comes in time.
  std::string ReadUntil(std::string_view needle) {
    std::string answer;
    char buffer[4096];
    while (answer.find(needle) == std::string::npos) {
      const ssize_t got = Receive(buffer, sizeof buffer);
      if (got <= 0) break;
      answer.append(buffer, got);
    }
    return answer;
  }
  // How the last read that got nothing ended: 0 for the server's orderly close, ECONNRESET for a
  // reset (the server dropped what it had not sent), EAGAIN when nothing came in time.
  int EndError() const { return end_error_; }
  // Ends the connection with a reset, as a caller that crashes or is killed does.
  void Reset() {
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }
  // True when the connection is open and nothing waits to be read, without waiting.
  bool OpenNow() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // True when the server has closed the connection (a read sees its end or a reset).
  bool ClosedByServer() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  ssize_t Receive(char* out, std::size_t size) {
    const ssize_t got = ::recv(fd_, out, size, 0);
    if (got <= 0) end_error_ = got < 0 ? errno : 0;
    return got;
  }

  int fd_ = -1;
  bool connected_ = false;
  int end_error_ = 0;
};

}  // namespace norvanta::server_test
