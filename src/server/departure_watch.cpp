#include "server/departure_watch.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace norvanta::server::listening {

namespace {

// The ticket of the wake descriptor; a connection's ticket is never 0.
constexpr std::uint64_t kWakeTicket = 0;

}  // namespace

DepartureWatch::DepartureWatch() {
  events_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTicket;
  if (events_ < 0 || wake_ < 0 || ::epoll_ctl(events_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    if (events_ >= 0) ::close(events_);
    if (wake_ >= 0) ::close(wake_);
    events_ = wake_ = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

DepartureWatch::~DepartureWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (events_ >= 0) ::close(events_);
  if (wake_ >= 0) ::close(wake_);
}

std::uint64_t DepartureWatch::Watch(int fd, std::function<void()> left) {
  if (events_ < 0) return 0;
  std::lock_guard lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  // The hang-up of the peer's side only (errors and full hang-ups are always reported), once.
  epoll_event event{};
  event.events = EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = ticket;
  if (::epoll_ctl(events_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  watched_.emplace(ticket, std::move(left));
  return ticket;
}

void DepartureWatch::Forget(std::uint64_t ticket, int fd) {
  if (ticket == 0) return;
  std::lock_guard lock(mu_);
  watched_.erase(ticket);
  (void)::epoll_ctl(events_, EPOLL_CTL_DEL, fd, nullptr);
}

void DepartureWatch::Run() {
  std::array<epoll_event, 64> events{};
  for (;;) {
    const int ready = ::epoll_wait(events_, events.data(), static_cast<int>(events.size()), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::vector<std::function<void()>> left;
    {
      std::lock_guard lock(mu_);
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t ticket = events[static_cast<std::size_t>(i)].data.u64;
        if (ticket == kWakeTicket) return;
        auto found = watched_.find(ticket);
        if (found == watched_.end()) continue;
        left.push_back(std::move(found->second));
        watched_.erase(found);
      }
    }
    for (const auto& notify : left) notify();
  }
}

}  // namespace norvanta::server::listening
