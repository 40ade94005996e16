#pragma once
// Captures the records of the process-wide logger while in scope (every level), then puts the
// previous logger back. Also keeps the test output free of the records.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logs/handler.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::claims::test {

// Every record lands in one list shared by the handler and those derived from it. A derived
// handler's attributes stand in front of the record's own, as the platform handlers write them;
// groups are not kept.
class CapturingHandler final : public logs::Handler {
 public:
  CapturingHandler() : store_(std::make_shared<Store>()) {}

  bool Enabled(const Context&, logs::Level) const override { return true; }
  Status Handle(const Context& ctx, const logs::Record& record) override {
    logs::Record captured = record;
    captured.attrs.insert(captured.attrs.begin(), attrs_.begin(), attrs_.end());
    std::lock_guard lock(store_->mu);
    store_->records.push_back(std::move(captured));
    store_->contexts.push_back(ctx);
    return {};
  }
  logs::HandlerPtr WithAttrs(const std::vector<logs::Attr>& attrs) const override {
    auto derived = std::make_shared<CapturingHandler>(*this);
    derived->attrs_.insert(derived->attrs_.end(), attrs.begin(), attrs.end());
    return derived;
  }
  logs::HandlerPtr WithGroup(const std::string&) const override { return std::make_shared<CapturingHandler>(*this); }

  std::vector<logs::Record> Records() const {
    std::lock_guard lock(store_->mu);
    return store_->records;
  }
  // The context each record was logged with, in the same order.
  std::vector<Context> Contexts() const {
    std::lock_guard lock(store_->mu);
    return store_->contexts;
  }

 private:
  struct Store {
    std::mutex mu;
    std::vector<logs::Record> records;
    std::vector<Context> contexts;
  };
  std::shared_ptr<Store> store_;
  std::vector<logs::Attr> attrs_;
};

class LogCapture {
 public:
  LogCapture() : previous_(logs::Default()), handler_(std::make_shared<CapturingHandler>()) {
    logs::SetDefault(logs::Logger(handler_));
  }
  ~LogCapture() { logs::SetDefault(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<logs::Record> Records() const { return handler_->Records(); }
  std::vector<Context> Contexts() const { return handler_->Contexts(); }

 private:
  logs::Logger previous_;
  std::shared_ptr<CapturingHandler> handler_;
};

}  // namespace norvanta::claims::test
