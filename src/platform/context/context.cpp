/*
 * Implements contexts as a chain of nodes, each holding its parent alive. Token and deadline are
 * copied into every child, so checking them reads one node, while value lookups walk towards the
 * root. Cancellation travels down through stop callbacks; a passing deadline does not trigger the
 * stop token and is noticed only by comparing the clock, in Error and SleepUntil.
 */
#include "platform/context/context.hpp"

#include <condition_variable>
#include <mutex>

namespace norvanta {

namespace context {
const Err Canceled = Err::New("context canceled");
const Err DeadlineExceeded = Err::New("context deadline exceeded");
}  // namespace context

struct Context::Node {
  std::shared_ptr<const Node> parent;
  // A value entry.
  std::optional<ContextKey> key;
  std::any value;
  // A cancel scope: its own source, linked to the parent's token.
  std::shared_ptr<std::stop_source> source;
  std::unique_ptr<std::stop_callback<std::function<void()>>> link;
  std::stop_token token;
  std::optional<Clock::time_point> deadline;
};

Context::Context() : node_(std::make_shared<Node>()) {}

Context Context::WithValue(ContextKey key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->key = key;
  n->value = std::move(value);
  // Sharing the parent's token lets its cancellation show here without a source or link.
  n->token = node_->token;
  n->deadline = node_->deadline;
  return Context(std::move(n));
}

const std::any* Context::Value(const ContextKey& key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    // The nearest match wins, so a child's value hides its parent's. The pointer stays valid only
    // while some context keeps that node alive.
    if (n->key && *n->key == key) return &n->value;
  }
  return nullptr;
}

std::pair<Context, CancelFunc> Context::WithCancel() const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->source = std::make_shared<std::stop_source>();
  n->token = n->source->get_token();
  n->deadline = node_->deadline;
  if (node_->token.stop_possible()) {
    std::weak_ptr<std::stop_source> weak = n->source;
    // If the parent has already been stopped, constructing the callback runs it immediately and
    // the child starts out cancelled. The source must therefore exist first.
    n->link = std::make_unique<std::stop_callback<std::function<void()>>>(node_->token, std::function<void()>([weak] {
                                                                            if (auto s = weak.lock()) s->request_stop();
                                                                          }));
  }
  std::shared_ptr<std::stop_source> source = n->source;
  return {Context(std::move(n)), [source] { source->request_stop(); }};
}

std::pair<Context, CancelFunc> Context::WithDeadline(Clock::time_point deadline) const {
  auto [ctx, cancel] = WithCancel();
  auto n = std::const_pointer_cast<Node>(ctx.node_);
  // The inherited deadline can only be tightened: a parent ending in 2 s still limits a child
  // asking for 5 s.
  if (!n->deadline || deadline < *n->deadline) n->deadline = deadline;
  return {ctx, cancel};
}

std::optional<Clock::time_point> Context::Deadline() const { return node_->deadline; }

std::stop_token Context::StopToken() const { return node_->token; }

Err Context::Error() const {
  if (node_->token.stop_requested()) return context::Canceled;
  if (node_->deadline && Clock::now() >= *node_->deadline) return context::DeadlineExceeded;
  return nullptr;
}

bool Context::SleepUntil(std::optional<Clock::time_point> until) const {
  bool cut = false;
  // With the deadline in 2 s and a sleep of 5 s, this waits 2 s and returns false; a tie counts as
  // a full sleep.
  if (node_->deadline && (!until || *node_->deadline < *until)) {
    until = node_->deadline;
    cut = true;
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_token token = node_->token;
  if (until) {
    (void)cv.wait_until(lock, token, *until, [] { return false; });
  } else {
    // Nothing ends this sleep but the context: a context that can never end sleeps for good.
    (void)cv.wait(lock, token, [] { return false; });
  }
  if (token.stop_requested()) return false;
  return !cut;
}

}  // namespace norvanta
