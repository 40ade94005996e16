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

class CapturingHandler final : public logs::Handler {
 public:
  bool Enabled(const Context&, logs::Level) const override { return true; }
  Status Handle(const Context&, const logs::Record& record) override {
    std::lock_guard lock(mu_);
    records_.push_back(record);
    return {};
  }
  logs::HandlerPtr WithAttrs(const std::vector<logs::Attr>&) const override { return std::make_shared<CapturingHandler>(); }
  logs::HandlerPtr WithGroup(const std::string&) const override { return std::make_shared<CapturingHandler>(); }

  std::vector<logs::Record> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<logs::Record> records_;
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

 private:
  logs::Logger previous_;
  std::shared_ptr<CapturingHandler> handler_;
};

}  // namespace norvanta::claims::test
