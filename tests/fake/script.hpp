#pragma once
// Scripts and journal files of the fake service, for the standalone binary and the end-to-end
// tests that drive it.
//
// A script is a JSON file: an object with "routes" (or just the array of routes). Each route:
//   {"base": "api", "method": "POST", "path": "/v1/documents/*", "query": "page=*",
//    "answers": [ANSWER, ...]}
// "method" absent or "*" matches any method, "query" absent matches any query; patterns are
// those of MatchPattern. Each ANSWER:
//   {"status": 200,                       default 200
//    "headers": {"Name": "value"}  or  [["Name", "value"], ...],
//    "body": "text"  or  "json": VALUE  or  "body_file": "path"  or
//      "made": {"head": "text", "piece": "text", "count": N, "tail": "text", "announced": true},
//    "delay_ms": 0}
// "json" is written compactly and sets Content-Type application/json unless "headers" sets
// one; "body_file" is read as bytes, a relative path being taken from the script's folder;
// "made" is a MadeBody, made while it is sent ("announced" false: chunked).
//
// The journal file holds one JSON object per line, written as requests arrive:
//   {"base": "api", "method": "GET", "target": "/raw/target?q", "headers": [["Name", "value"]],
//    "body_base64": "..."}
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"
#include "platform/result/result.hpp"

namespace norvanta::fake {

// Adds the script's routes to the service.
Status LoadScript(FakeService& service, const nlohmann::ordered_json& script, const std::filesystem::path& folder = {});
Status LoadScriptFile(FakeService& service, const std::filesystem::path& path);

// One journal line (without the line end) and its reverse.
std::string JournalLine(const Request& request);
Result<Request> ParseJournalLine(std::string_view line);
// Every request of a journal file, in arrival order.
Result<std::vector<Request>> ReadJournal(const std::filesystem::path& path);

}  // namespace norvanta::fake
