#pragma once
// Notices a caller that leaves while its request is served, in every phase of the request:
// before its body is read (while the route fetches the configuration or calls the service),
// while it is read, and while the answer is made or written. The connections being served are
// watched for the end of the caller's side (a close, a half close or a reset) with the kernel's
// peer-hang-up event, which comes even while body bytes wait unread; the watch costs no read,
// one registration per request served, and one thread for all connections, which sleeps until a
// caller leaves.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace norvanta::server::listening {

class DepartureWatch {
 public:
  DepartureWatch();
  ~DepartureWatch();
  DepartureWatch(const DepartureWatch&) = delete;
  DepartureWatch& operator=(const DepartureWatch&) = delete;

  // Watches the socket `fd` until Forget: `left` runs once, on the watch's thread, when the
  // caller's side ends. Returns the watch's ticket, 0 when it could not be set up (the request is
  // then served unwatched). `left` may still run once shortly after Forget when the caller left
  // just then, so it must only touch what outlives the request (its cancellation).
  std::uint64_t Watch(int fd, std::function<void()> left);
  // Ends the watch of `ticket` on `fd`, before the socket is closed.
  void Forget(std::uint64_t ticket, int fd);

 private:
  void Run();

  int events_ = -1;  // the epoll instance
  int wake_ = -1;    // an eventfd that ends the thread
  std::mutex mu_;
  std::uint64_t next_ticket_ = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> watched_;
  std::thread thread_;
};

}  // namespace norvanta::server::listening
