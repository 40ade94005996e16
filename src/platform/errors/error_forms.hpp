#pragma once
// The text and JSON forms shared by every structured error type of the system: the current
// Error and ApiError, and those of the earlier document module, which are types of their own
// with the same fields, texts and JSON keys but a trace context of the older version. For
// source files only: it brings in the JSON and formatting libraries.
#include <string>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/result/result.hpp"

namespace norvanta::errors::detail {

// "<trace> code: message", then " caused by " and the cause's text when there is a cause.
template <class E>
std::string ErrorText(const E& e) {
  std::string text = fmt::format("<{}> {}: {}", e.Trace.String(), e.Code, e.Message);
  if (e.Cause) {
    text += " caused by ";
    text += e.Cause.Text();
  }
  return text;
}

// {"error_code","message","trace":{4 keys},"cause"?}: "cause" left out when there is none.
template <class E>
nlohmann::ordered_json ErrorJson(const E& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["error_code"] = e.Code;
  j["message"] = e.Message;
  j["trace"] = e.Trace.Json();
  if (e.Cause) j["cause"] = e.Cause.Json();
  return j;
}

// "<trace> code: message status=%d".
template <class E>
std::string ApiErrorText(const E& e) {
  return fmt::format("<{}> {}: {} status={}", e.Trace.String(), e.Code, e.Message, e.StatusCode);
}

// {"StatusCode","Message","Code","Trace":{4 keys}}.
template <class E>
nlohmann::ordered_json ApiErrorJson(const E& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["StatusCode"] = e.StatusCode;
  j["Message"] = e.Message;
  j["Code"] = e.Code;
  j["Trace"] = e.Trace.Json();
  return j;
}

}  // namespace norvanta::errors::detail
