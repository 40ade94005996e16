#include "platform/log_shipping/remote_logger.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status_text.hpp"
#include "platform/json/encode.hpp"
#include "platform/log_shipping/remote_handler.hpp"
#include "platform/log_shipping/remote_queue.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/process/exit_deadline.hpp"
#include "platform/tracing/inject.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/request_url.hpp"

namespace norvanta::logs {

namespace {

// A batch size past this is taken as this: no run logs that many records, and the queue's room
// (twice the batch) stays a number.
constexpr std::int64_t kMostRecordsPerBatch = std::int64_t{1} << 30;

// Kinds of failure, each reported once until another kind or a success comes.
enum class LastErrorType { none = 0, marshal = 1, createRequest = 2, send = 3, status = 4 };

// The worker's state; touched by the worker task alone.
class RemoteLogger {
 public:
  RemoteLogger(const RemoteLoggerOptions& options, Context ctx)
      : batch_size_(static_cast<size_t>(options.BatchSize)),
        client_(http::ClientOptions{
            .transport = options.Transport,
            .timeout = std::chrono::ceil<std::chrono::milliseconds>(options.RequestTimeout),
            .max_body_bytes = http::kMaxRecordBytes,
        }),
        auth_header_(options.AuthHeader),
        api_url_(options.APIUrl),
        user_agent_(options.UserAgent),
        ctx_(std::move(ctx)) {
    records_buffer_.reserve(std::min<size_t>(batch_size_, 1024));
  }

  void Add(nlohmann::ordered_json record) { records_buffer_.push_back(std::move(record)); }
  bool Full() const { return records_buffer_.size() >= batch_size_; }
  std::size_t Held() const { return records_buffer_.size(); }

  void flush() {
    if (records_buffer_.empty()) return;

    nlohmann::ordered_json batch = nlohmann::ordered_json::object();
    batch["records"] = nlohmann::ordered_json::array();
    for (const auto& r : records_buffer_) batch["records"].push_back(r);
    auto body = json::Encode(batch);
    if (!body) {
      Report(LastErrorType::marshal, "Unable to marshal logs", {"error", body.error()});
      records_buffer_.clear();
      return;
    }

    auto request = MakeRequest(std::move(*body));
    if (!request) {
      Report(LastErrorType::createRequest, "Unable to create send logs request", {"error", request.error()});
      return;
    }

    auto response = client_.Do(std::move(*request));
    if (!response) {
      // A send cut by the end of the process is no failure of the collector's: the flush on exit
      // counts what it leaves unshipped.
      if (!ctx_.Error()) Report(LastErrorType::send, "Unable to send logs", {"error", response.error()});
      return;
    }
    if (response->status < 300) {
      last_error_ = LastErrorType::none;
    } else {
      Report(LastErrorType::status, "Unable to send logs", String("status", http::StatusLine(*response)));
    }
    records_buffer_.clear();
  }

 private:
  Result<http::Request> MakeRequest(std::string body) const {
    http::Request request;
    request.method = "POST";
    request.url = api_url_ + "/metric/logs";
    if (auto parsed = urls::ParseRequestUrl(request.url); !parsed) return Fail(parsed.error());
    // Each batch is a trace of its own.
    auto traced = NV_TRY(tracing::UpdateTraceContext(Context()));
    request.ctx = ctx_;
    if (!auth_header_.empty()) request.header.Set("Authorization", auth_header_);
    request.header.Set("Content-Type", "application/json");
    request.header.Set("User-Agent", user_agent_);
    tracing::InjectTracingHeaders(traced, request.header);
    request.body = std::move(body);
    return request;
  }

  void Report(LastErrorType kind, std::string_view message, Attr attr) {
    if (last_error_ == kind) return;
    last_error_ = kind;
    Error(Context(), message, {std::move(attr)});
  }

  std::vector<nlohmann::ordered_json> records_buffer_;
  size_t batch_size_;
  http::Client client_;
  LastErrorType last_error_ = LastErrorType::none;
  std::string auth_header_;
  std::string api_url_;
  std::string user_agent_;
  Context ctx_;  // ends when the worker is stopped without a flush on exit
};

// The end of an idle wait of `interval` from now. Waits are capped at a century, so that a huge
// interval cannot wrap the deadline into the past (which would flush without pause).
RemoteRecordQueue::Clock::time_point FlushDeadline(std::chrono::nanoseconds interval) {
  constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 100);
  return RemoteRecordQueue::Clock::now() +
         std::chrono::duration_cast<RemoteRecordQueue::Clock::duration>(std::min(interval, kLongestWait));
}

// What the worker tells the flush on exit: that it has ended, and how many records it held then.
struct WorkerEnd {
  std::mutex mu;
  std::condition_variable ended_cv;
  bool ended = false;
  std::size_t held = 0;

  void Ended(std::size_t records) {
    {
      std::lock_guard lock(mu);
      ended = true;
      held = records;
    }
    ended_cv.notify_all();
  }
  // False when the worker had not ended by `deadline`.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    return ended_cv.wait_until(lock, deadline, [&] { return ended; });
  }
};

void RunWorker(std::stop_token stop, std::shared_ptr<RemoteRecordQueue> queue, RemoteLoggerOptions options,
               std::shared_ptr<WorkerEnd> end) {
  auto [ctx, cancel] = Context().WithCancel();
  std::stop_callback on_stop(stop, cancel);
  std::size_t held = 0;
  try {
    RemoteLogger worker(options, ctx);
    for (;;) {
      auto deadline = FlushDeadline(options.ForceFlushInterval);
      nlohmann::ordered_json record;
      auto got = queue->Pop(deadline, stop, record);
      if (got == RemoteRecordQueue::PopResult::kStopped) break;
      if (got == RemoteRecordQueue::PopResult::kRecord) {
        worker.Add(std::move(record));
        if (!worker.Full()) continue;
      }
      worker.flush();
      if (got == RemoteRecordQueue::PopResult::kClosed) break;
    }
    held = worker.Held();
  } catch (...) {
    // The worker ends; the flush on exit still returns.
  }
  end->Ended(held);
}

// Owns the worker task; stops it when the flush function is dropped uncalled.
struct WorkerOwner {
  std::shared_ptr<RemoteRecordQueue> queue;
  std::shared_ptr<WorkerEnd> end = std::make_shared<WorkerEnd>();
  std::jthread worker;
  std::atomic<bool> flushed{false};

  void FlushOnExit() {
    if (flushed.exchange(true)) return;
    Info(Context(), "Flushing logs on exit");
    queue->Close();
    const std::optional<process::ExitClock::time_point> deadline = process::ExitDeadline();
    if (!deadline) {
      if (worker.joinable()) worker.join();
      Info(Context(), "Flushed logs on exit");
      return;
    }
    // The process has a bound (a server that stops): the last batch gets what is left of it but
    // the time of the last records; a send still under way then is cut, and the worker gets half
    // of that time to end, so that the record saying what it left unshipped is written in the
    // other half.
    if (!end->WaitUntil(*deadline - process::kLastRecordsTime)) worker.request_stop();
    std::size_t unshipped = 0;
    if (end->WaitUntil(*deadline - process::kLastRecordsTime / 2)) {
      worker.join();
      std::lock_guard lock(end->mu);
      unshipped = end->held;
    } else {
      // It does not end when cut: it is left to the process's end.
      worker.detach();
    }
    unshipped += queue->Size();
    if (unshipped == 0) {
      Info(Context(), "Flushed logs on exit");
    } else {
      Warn(Context(), "Logs not shipped on exit", {{"records", static_cast<std::int64_t>(unshipped)}});
    }
  }
};

}  // namespace

Result<RemoteLogging> CreateRemoteLogger(Level level, RemoteLoggerOptions options) {
  if (options.BatchSize < 1) {
    return Fail(fmt::format("batch size must be at least 1, got {}", options.BatchSize));
  }
  options.BatchSize = std::min(options.BatchSize, kMostRecordsPerBatch);
  if (options.ForceFlushInterval <= std::chrono::nanoseconds::zero()) {
    return Fail(
        fmt::format("flush interval must be greater than zero, got {}", FormatDuration(options.ForceFlushInterval)));
  }
  auto queue = std::make_shared<RemoteRecordQueue>(2 * static_cast<size_t>(options.BatchSize));
  auto owner = std::make_shared<WorkerOwner>();
  owner->queue = queue;
  owner->worker = std::jthread(RunWorker, queue, std::move(options), owner->end);
  return RemoteLogging{
      std::make_shared<RemoteHandler>(level, queue),
      [owner] { owner->FlushOnExit(); },
  };
}

}  // namespace norvanta::logs
