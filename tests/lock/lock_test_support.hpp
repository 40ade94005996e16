#pragma once
// Shared set-up of the lock tests: the fake service's API and short-link bases, the earlier
// API client pointed at them, a request context holding a current trace (as on the system's
// roads), and the earlier line logger's output captured safely across threads.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "fake/fake_service.hpp"
#include "lock/api/client.hpp"
#include "platform/logs/line_sink.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::lock_test {

using fake::Answer;
using fake::Base;

// The line logger's lines while in scope. Renewal tasks write from their own threads, so the
// buffer is read and written under one mutex.
class LineCapture {
 public:
  LineCapture() { logs::SetLineSinkOutput(&out_); }
  ~LineCapture() { logs::SetLineSinkOutput(nullptr); }
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  std::string Text() const { return buf_.Text(); }
  // How many lines hold `what`.
  size_t Count(const std::string& what) const {
    std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Waits until some line holds `what`; false after the timeout.
  bool WaitFor(const std::string& what, std::chrono::milliseconds timeout = std::chrono::minutes(2)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (Count(what) == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  class Buffer final : public std::streambuf {
   public:
    std::string Text() const {
      std::lock_guard lock(mu_);
      return text_;
    }

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        std::lock_guard lock(mu_);
        text_.push_back(traits_type::to_char_type(c));
      }
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard lock(mu_);
      text_.append(s, static_cast<size_t>(n));
      return n;
    }

   private:
    mutable std::mutex mu_;
    std::string text_;
  };

  Buffer buf_;
  std::ostream out_{&buf_};
};

class LockTest : public ::testing::Test {
 protected:
  LockTest() : fake({Base::Api, Base::ShortLinks}) {
    auto traced = tracing::UpdateTraceContext(Context());
    if (traced) ctx = *traced;
  }

  std::shared_ptr<const lock::api::Client> NewClient(std::string authorization = "Bearer conf") {
    return lock::api::NewClient(fake.Url(Base::Api), std::move(authorization));
  }
  std::string ShortLink(const std::string& path) const { return fake.Url(Base::ShortLinks) + path; }
  std::vector<fake::Request> LockRequests() const { return fake.Requests(Base::Api, "POST", "/lock/*"); }

  LineCapture lines;
  fake::FakeService fake;
  Context ctx;
};

}  // namespace norvanta::lock_test
