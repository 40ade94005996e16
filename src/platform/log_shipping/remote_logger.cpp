#include "platform/log_shipping/remote_logger.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status_text.hpp"
#include "platform/http/url.hpp"
#include "platform/json/encode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/log_shipping/remote_handler.hpp"
#include "platform/log_shipping/remote_queue.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/tracing/inject.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::logs {

namespace {

// Kinds of failure, each reported once until another kind or a success comes.
enum class lastErrorType { none = 0, marshal = 1, createRequest = 2, send = 3, status = 4 };

// The worker's state; touched by the worker task alone.
class remoteLogger {
 public:
  remoteLogger(const RemoteLoggerOptions& options, Context ctx)
      : batchSize(static_cast<size_t>(options.BatchSize)),
        client(http::ClientOptions{
            .transport = options.Transport,
            .timeout = std::chrono::ceil<std::chrono::milliseconds>(options.RequestTimeout),
            .max_body_bytes = api::kMaxRecordBytes,
        }),
        authHeader(options.AuthHeader),
        apiUrl(options.APIUrl),
        userAgent(options.UserAgent),
        ctx_(std::move(ctx)) {
    recordsBuffer.reserve(std::min<size_t>(batchSize, 1024));
  }

  void Add(nlohmann::ordered_json record) { recordsBuffer.push_back(std::move(record)); }
  bool Full() const { return recordsBuffer.size() >= batchSize; }

  void flush() {
    if (recordsBuffer.empty()) return;

    nlohmann::ordered_json batch = nlohmann::ordered_json::object();
    batch["records"] = nlohmann::ordered_json::array();
    for (const auto& r : recordsBuffer) batch["records"].push_back(r);
    auto body = json::Encode(batch);
    if (!body) {
      Report(lastErrorType::marshal, "Unable to marshal logs", {"error", body.error()});
      recordsBuffer.clear();
      return;
    }

    auto request = MakeRequest(std::move(*body));
    if (!request) {
      Report(lastErrorType::createRequest, "Unable to create send logs request", {"error", request.error()});
      return;
    }

    auto response = client.Do(std::move(*request));
    if (!response) {
      Report(lastErrorType::send, "Unable to send logs", {"error", response.error()});
      return;
    }
    if (response->status < 300) {
      lastError = lastErrorType::none;
    } else {
      Report(lastErrorType::status, "Unable to send logs", String("status", http::StatusLine(*response)));
    }
    recordsBuffer.clear();
  }

 private:
  Result<http::Request> MakeRequest(std::string body) const {
    http::Request request;
    request.method = "POST";
    request.url = apiUrl + "/metric/logs";
    if (auto parsed = http::ParseUrl(request.url); !parsed) return Fail(parsed.error());
    // Each batch is a trace of its own.
    auto traced = tracing::UpdateTraceContext(Context());
    if (!traced) return Fail(traced.error());
    request.ctx = ctx_;
    if (!authHeader.empty()) request.header.Set("Authorization", authHeader);
    request.header.Set("Content-Type", "application/json");
    request.header.Set("User-Agent", userAgent);
    tracing::InjectTracingHeaders(*traced, request.header);
    request.body = std::move(body);
    return request;
  }

  void Report(lastErrorType kind, std::string_view message, Attr attr) {
    if (lastError == kind) return;
    lastError = kind;
    Error(Context(), message, {std::move(attr)});
  }

  std::vector<nlohmann::ordered_json> recordsBuffer;
  size_t batchSize;
  http::Client client;
  lastErrorType lastError = lastErrorType::none;
  std::string authHeader;
  std::string apiUrl;
  std::string userAgent;
  Context ctx_;  // ends when the worker is stopped without a flush on exit
};

// The end of an idle wait of `interval` from now. Waits are capped at a century, so that a huge
// interval cannot wrap the deadline into the past (which would flush without pause).
RemoteRecordQueue::Clock::time_point FlushDeadline(std::chrono::nanoseconds interval) {
  constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 100);
  return RemoteRecordQueue::Clock::now() +
         std::chrono::duration_cast<RemoteRecordQueue::Clock::duration>(std::min(interval, kLongestWait));
}

void RunWorker(std::stop_token stop, std::shared_ptr<RemoteRecordQueue> queue, RemoteLoggerOptions options) {
  auto [ctx, cancel] = Context().WithCancel();
  std::stop_callback onStop(stop, cancel);
  try {
    remoteLogger worker(options, ctx);
    for (;;) {
      auto deadline = FlushDeadline(options.ForceFlushInterval);
      nlohmann::ordered_json record;
      auto got = queue->Pop(deadline, stop, record);
      if (got == RemoteRecordQueue::PopResult::kStopped) return;
      if (got == RemoteRecordQueue::PopResult::kClosed) break;
      if (got == RemoteRecordQueue::PopResult::kRecord) {
        worker.Add(std::move(record));
        if (!worker.Full()) continue;
      }
      worker.flush();
    }
    worker.flush();
  } catch (...) {
    // The worker ends; the flush on exit still returns (it joins this task).
  }
}

// Owns the worker task; stops it when the flush function is dropped uncalled.
struct WorkerOwner {
  std::shared_ptr<RemoteRecordQueue> queue;
  std::jthread worker;
  std::atomic<bool> flushed{false};

  void FlushOnExit() {
    if (flushed.exchange(true)) return;
    Info(Context(), "Flushing logs on exit");
    queue->Close();
    if (worker.joinable()) worker.join();
    Info(Context(), "Flushed logs on exit");
  }
};

}  // namespace

Result<RemoteLogging> CreateRemoteLogger(Level level, RemoteLoggerOptions options) {
  if (options.BatchSize < 1) {
    return Fail(fmt::format("remote logging: batch size must be at least 1, got {}", options.BatchSize));
  }
  if (options.ForceFlushInterval <= std::chrono::nanoseconds::zero()) {
    return Fail(fmt::format("remote logging: flush interval must be greater than zero, got {}",
                            FormatDuration(options.ForceFlushInterval)));
  }
  auto queue = std::make_shared<RemoteRecordQueue>(2 * static_cast<size_t>(options.BatchSize));
  auto owner = std::make_shared<WorkerOwner>();
  owner->queue = queue;
  owner->worker = std::jthread(RunWorker, queue, std::move(options));
  return RemoteLogging{
      std::make_shared<RemoteHandler>(level, queue),
      [owner] { owner->FlushOnExit(); },
  };
}

}  // namespace norvanta::logs
