#pragma once
// Notices a caller that leaves while its request is served, in every phase of the request that
// lasts: before its body is read (while the route fetches the configuration or calls the
// service), while it is read, and while the answer is made or written. The connections being
// served are watched for the end of the caller's side (a close, a half close or a reset) with the
// kernel's peer-hang-up event, which comes even while body bytes wait unread; one thread serves
// all connections and sleeps until a caller leaves or a watch is due.
//
// A request that completes at once pays nothing: a request is enlisted without a system call,
// and its watch is set up only once it has outlasted a short moment (the listener's
// `WatchCallerAfter`, 50 ms) or when it starts to wait outside the process (a call to the
// service: WatchNow). A caller that left before its watch was set up is seen the moment it is,
// since the hang-up event reports a state.
#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace norvanta::server::listening {

class DepartureWatch {
 public:
  // How the thread waits for events: epoll_wait, or a stand-in of a test.
  using Wait = int (*)(int epfd, epoll_event* events, int max, int timeout);

  explicit DepartureWatch(Wait wait = ::epoll_wait);
  ~DepartureWatch();
  DepartureWatch(const DepartureWatch&) = delete;
  DepartureWatch& operator=(const DepartureWatch&) = delete;

  // Watches the socket `fd` from `after` from now until Forget (`after` is the same for every
  // call, so watches come due in the order they were enlisted): `left` runs once, on the
  // watch's thread, when the caller's side ends. Returns the watch's ticket, 0 when no watch can
  // be had (the request is then served unwatched, and a departure is noticed at its next read or
  // write): when the watch could not start, or has failed. `left` may still run once shortly after
  // Forget when the caller left just then, so it must only touch what outlives the request (its
  // cancellation).
  std::uint64_t Enlist(int fd, std::function<void()> left, std::chrono::milliseconds after);
  // Watches `ticket` from now on, if it is not watched yet.
  void WatchNow(std::uint64_t ticket);
  // Ends the watch of `ticket`, before the socket is closed.
  void Forget(std::uint64_t ticket);

 private:
  using Clock = std::chrono::steady_clock;
  struct Watched {
    int fd = -1;
    std::function<void()> left;
    bool set_up = false;  // registered with the kernel
  };

  void Run();
  // With the lock held: registers `ticket`'s socket with the kernel.
  void SetUpLocked(std::uint64_t ticket, Watched& watched);
  // With the lock held: the wait until the next watch is due, -1 for none.
  int WaitLocked();

  Wait wait_;
  int events_ = -1;  // the epoll instance
  int wake_ = -1;    // an eventfd that wakes the thread (a new watch, or the end)
  std::mutex mu_;
  std::uint64_t next_ticket_ = 1;
  std::unordered_map<std::uint64_t, Watched> watched_;
  std::map<std::uint64_t, Clock::time_point> due_;  // tickets not set up yet, oldest first
  bool sleeping_ = false;                           // the thread waits with no watch due: a new one must wake it
  bool ending_ = false;
  bool failed_ = false;  // the thread ended on a failure of its wait
  std::thread thread_;
};

}  // namespace norvanta::server::listening
