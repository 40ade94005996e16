#include "server/departure_watch.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/logs/logger.hpp"

namespace norvanta::server::listening {

namespace {

// The ticket of the wake descriptor; a connection's ticket is never 0.
constexpr std::uint64_t kWakeTicket = 0;

// The watch can no longer notice departures: the server goes on, noticing a caller that left at
// its request's next read or write.
void Failed(std::string_view step, int error) {
  logs::Error(Context(),
              "The watch of callers that leave has stopped; a departure is noticed at its request's next read or write",
              {{"step", std::string(step)}, {"error", std::string(std::strerror(error))}});
}

}  // namespace

DepartureWatch::DepartureWatch(Wait wait) : wait_(wait) {
  events_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTicket;
  if (events_ < 0 || wake_ < 0 || ::epoll_ctl(events_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    Failed("start", errno);
    if (events_ >= 0) ::close(events_);
    if (wake_ >= 0) ::close(wake_);
    events_ = wake_ = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

DepartureWatch::~DepartureWatch() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      ending_ = true;
    }
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (events_ >= 0) ::close(events_);
  if (wake_ >= 0) ::close(wake_);
}

std::uint64_t DepartureWatch::Enlist(int fd, std::function<void()> left, std::chrono::milliseconds after) {
  if (events_ < 0) return 0;
  bool wake = false;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    if (failed_) return 0;
    ticket = next_ticket_++;
    watched_.emplace(ticket, Watched{fd, std::move(left), false});
    due_.emplace(ticket, Clock::now() + after);
    // The thread only needs telling when it waits for nothing; otherwise it wakes for an older
    // watch first, which is due earlier.
    wake = std::exchange(sleeping_, false);
  }
  if (wake) {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }
  return ticket;
}

void DepartureWatch::WatchNow(std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto found = watched_.find(ticket);
  if (found == watched_.end() || found->second.set_up) return;
  due_.erase(ticket);
  SetUpLocked(ticket, found->second);
}

void DepartureWatch::Forget(std::uint64_t ticket) {
  if (ticket == 0) return;
  std::lock_guard lock(mu_);
  auto found = watched_.find(ticket);
  if (found == watched_.end()) return;
  if (found->second.set_up) (void)::epoll_ctl(events_, EPOLL_CTL_DEL, found->second.fd, nullptr);
  due_.erase(ticket);
  watched_.erase(found);
}

void DepartureWatch::SetUpLocked(std::uint64_t ticket, Watched& watched) {
  // The hang-up of the peer's side only (errors and full hang-ups are always reported), once.
  epoll_event event{};
  event.events = EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = ticket;
  watched.set_up = ::epoll_ctl(events_, EPOLL_CTL_ADD, watched.fd, &event) == 0;
}

int DepartureWatch::WaitLocked() {
  if (due_.empty()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->second - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void DepartureWatch::Run() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    int wait = -1;
    {
      std::lock_guard lock(mu_);
      if (ending_) return;
      // Watches come due in the order they were enlisted.
      const auto now = Clock::now();
      while (!due_.empty() && due_.begin()->second <= now) {
        const std::uint64_t ticket = due_.begin()->first;
        due_.erase(due_.begin());
        if (auto found = watched_.find(ticket); found != watched_.end()) SetUpLocked(ticket, found->second);
      }
      wait = WaitLocked();
      sleeping_ = wait < 0;
    }
    const int ready = wait_(events_, events.data(), static_cast<int>(events.size()), wait);
    if (ready < 0 && errno != EINTR) {
      Failed("wait", errno);
      std::lock_guard lock(mu_);
      failed_ = true;
      return;
    }
    std::vector<std::function<void()>> left;
    {
      std::lock_guard lock(mu_);
      sleeping_ = false;
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t ticket = events[static_cast<std::size_t>(i)].data.u64;
        if (ticket == kWakeTicket) {
          std::uint64_t drained = 0;
          (void)::read(wake_, &drained, sizeof drained);
          continue;
        }
        // The registration stays until Forget removes it; the caller is told once.
        auto found = watched_.find(ticket);
        if (found == watched_.end() || !found->second.left) continue;
        left.push_back(std::move(found->second.left));
        found->second.left = nullptr;
      }
    }
    for (const auto& notify : left) notify();
  }
}

}  // namespace norvanta::server::listening
