#include "platform/logs/standard_error_queue.hpp"

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/files/standard_streams.hpp"
#include "platform/logs/text_handler.hpp"

namespace norvanta::logs {

namespace {

// Enough for tens of thousands of records: a burst outlasts a slow reader, not a pipe nobody reads.
constexpr std::size_t kQueuedBytes = std::size_t{4} << 20;

}  // namespace

std::string DroppedRecordsLine(std::uint64_t dropped, int error) {
  // Never destroyed: the line is made by the writing thread, which may outlive the process's
  // static destructors.
  static auto* const no_output = new std::ostream(nullptr);
  static auto* const format = new TextHandler(*no_output);
  std::vector<Attr> attrs;
  attrs.reserve(2);
  attrs.emplace_back("records", Value::Uint64(dropped));
  if (error != 0) attrs.emplace_back("error", Value::String(std::strerror(error)));
  std::string line = format->Format(Record{std::chrono::system_clock::now(), Level::Warn,
                                           "Log records dropped: standard error did not take them", std::move(attrs)});
  line += '\n';
  return line;
}

void QueueStandardError() { files::WriteStandardErrorInBackground(kQueuedBytes, DroppedRecordsLine); }

}  // namespace norvanta::logs
