#pragma once
// Remote log shipping: the records of a run go to the service in JSON batches, sent by a
// background worker so that logging never waits for the network.
//
//   auto remote = logs::CreateRemoteLogger(level, options);
//   if (!remote) ...                       // refused options
//   logs::SetDefault(logs::Logger(logs::NewFanoutHandler({console, remote->handler})));
//   ... run the command ...
//   remote->flush_on_exit();               // sends what remains, then returns
//
// The queue between the handler and the worker holds twice `BatchSize` records; what does not
// fit is dropped. The worker sends a batch when `BatchSize` records are buffered, when
// `ForceFlushInterval` passes without a new record, and at exit. Each batch is
// POST <APIUrl>/metric/logs with {"records": [...]} (see remote_handler.hpp for one record).
// Failures are logged through the default logger once per change of kind: "Unable to marshal
// logs" (the batch is lost), "Unable to create send logs request" and "Unable to send logs"
// with "error" (the batch is kept and sent again with later records), "Unable to send logs"
// with "status" for an answer of 300 or more (the batch is dropped).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/transport.hpp"
#include "platform/logs/handler.hpp"
#include "platform/logs/level.hpp"
#include "platform/result/result.hpp"

namespace norvanta::logs {

struct RemoteLoggerOptions {
  std::int64_t BatchSize = 100;  // records per batch, as configured; at least 1
  std::chrono::nanoseconds ForceFlushInterval{std::chrono::seconds(60)};  // greater than zero
  std::chrono::nanoseconds RequestTimeout{std::chrono::seconds(60)};      // per batch; 0: none
  std::string AuthHeader;                                                 // the whole Authorization value, or empty
  std::string APIUrl;                          // service API base; "/metric/logs" is appended
  std::string UserAgent;                       // User-Agent of the batches (config::GetUserAgent)
  std::shared_ptr<http::Transport> Transport;  // null: the platform's default transport
};

struct RemoteLogging {
  // Enabled at and above the level given to CreateRemoteLogger.
  HandlerPtr handler;
  // Logs "Flushing logs on exit", closes the queue, waits until the worker has sent what
  // remains and ended, then logs "Flushed logs on exit". Only the first call does anything.
  // Destroying every copy without calling it stops the worker; what was queued is lost.
  // Where the process's end has a deadline (process::ExitDeadline: a server that stops), the wait
  // ends before it: a send still under way a moment before it (process::kLastRecordsTime) is cut, the
  // worker is waited for half that moment, and when records were left unshipped the last record
  // is instead a warning "Logs not shipped on exit" with "records", their count, written by the
  // deadline.
  std::function<void()> flush_on_exit;
};

// Starts the worker. Fails when `BatchSize` is below 1 or `ForceFlushInterval` is not
// positive.
Result<RemoteLogging> CreateRemoteLogger(Level level, RemoteLoggerOptions options);

}  // namespace norvanta::logs
