/*
 * Turns JSON scripts into routes of the fake service, and requests into journal lines and back.
 * LoadScriptFile reads and decodes a file, then hands it to LoadScript, which builds each route's
 * answers through ParseAnswer and registers them. JournalLine and ParseJournalLine must agree on
 * the key names and on base64 for the body; ReadJournal applies the latter to a whole file.
 * Failures come back as values, and JSON exceptions are caught in LoadScript and ParseJournalLine.
 */
#include "fake/script.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"

namespace norvanta::fake {
namespace {

using ojson = nlohmann::ordered_json;

Result<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The list of pairs is the form that can repeat a name. Null, which ParseAnswer passes when there
// is no "headers", gives an empty list.
Result<Headers> ParseHeaders(const ojson& value) {
  Headers out;
  if (value.is_object()) {
    for (const auto& [name, v] : value.items()) {
      if (!v.is_string()) return Fail("header " + name + ": value is not a text");
      out.emplace_back(name, v.get<std::string>());
    }
  } else if (value.is_array()) {
    for (const auto& pair : value) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return Fail("headers: each entry must be [name, value]");
      }
      out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  } else if (!value.is_null()) {
    return Fail("headers: expected an object or a list of pairs");
  }
  return out;
}

// A field of the wrong type, such as "status": "200", makes value() or get() throw; nothing here
// catches that, so the caller must, as LoadScript does.
Result<Answer> ParseAnswer(const ojson& a, const std::filesystem::path& folder) {
  if (!a.is_object()) return Fail("answer: expected an object");
  Answer answer;
  answer.status = a.value("status", 200);
  answer.delay = std::chrono::milliseconds(a.value("delay_ms", 0));
  auto headers = ParseHeaders(a.contains("headers") ? a["headers"] : ojson());
  if (!headers) return Fail(headers.error());
  answer.headers = std::move(*headers);
  // The body sources are tried in this order and the first one present wins: an answer with both
  // "json" and "body" sends the JSON and ignores the text.
  if (a.contains("json")) {
    auto body = json::Encode(a["json"]);
    if (!body) return Fail(Err::Wrap("answer json", body.error()));
    answer.body = std::move(*body);
    bool typed = false;
    for (const auto& [name, v] : answer.headers) typed = typed || name == "Content-Type";
    if (!typed) answer.headers.emplace_back("Content-Type", "application/json");
  } else if (a.contains("body_file")) {
    std::filesystem::path file = a["body_file"].get<std::string>();
    if (file.is_relative()) file = folder / file;
    auto body = ReadFile(file);
    if (!body) return Fail(body.error());
    answer.body = std::move(*body);
  } else if (a.contains("made")) {
    const ojson& m = a["made"];
    answer.made = std::make_shared<const MadeBody>(MadeBody{m.value("head", ""), m.value("piece", ""),
                                                            m.value("count", std::uint64_t{0}), m.value("tail", ""),
                                                            m.value("announced", true)});
  } else if (a.contains("body")) {
    answer.body = a["body"].get<std::string>();
  }
  return answer;
}

// Leans on the JSON encoder writing a binary value as base64 between quotes; substr drops the two
// quotes. An encoding failure gives an empty text, the same as an empty body.
std::string Base64(std::string_view bytes) {
  auto encoded = json::Encode(ojson::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  return encoded ? encoded->substr(1, encoded->size() - 2) : std::string();
}

// Each character adds 6 bits to acc, and a byte is taken as soon as 8 are there. For "SGk=": S and
// G make 12 bits, giving H with 4 left; k makes 10, giving i with 2 left, which are dropped at the
// "=". Bits already used stay in acc, so the 0xFF mask is needed.
Result<std::string> Unbase64(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return Fail("invalid base64");
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

Status LoadScript(FakeService& service, const ojson& script, const std::filesystem::path& folder) {
  const ojson* routes = &script;
  if (script.is_object()) {
    routes = json::FindMember(script, "routes");
    if (routes == nullptr) return Fail("script: no \"routes\"");
  }
  if (!routes->is_array()) return Fail("script: routes must be a list");
  try {
    // Routes go to the service one at a time, so when a later one fails, those before it stay
    // registered.
    for (const ojson& r : *routes) {
      const std::string base_name = r.value("base", "api");
      const auto base = ParseBase(base_name);
      if (!base) return Fail("script: unknown base \"" + base_name + "\"");
      Route route{*base, r.value("method", "*"), r.value("path", "*"), std::nullopt};
      if (r.contains("query")) route.query = r["query"].get<std::string>();
      std::vector<Answer> answers;
      for (const ojson& a : r.value("answers", ojson::array())) {
        auto answer = ParseAnswer(a, folder);
        if (!answer) return Fail(Err::Wrap("script: route " + route.path, answer.error()));
        answers.push_back(std::move(*answer));
      }
      service.On(route, std::move(answers));
    }
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(std::string("script: ") + e.what());
  }
  return {};
}

Status LoadScriptFile(FakeService& service, const std::filesystem::path& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  auto script = json::Decode(*text);
  if (!script) return Fail(Err::Wrap(path.string(), script.error()));
  return LoadScript(service, *script, path.parent_path());
}

std::string JournalLine(const Request& request) {
  ojson headers = ojson::array();
  // Pairs in a list rather than an object, so that repeated names and their order survive the
  // round trip.
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  const ojson line = {{"base", BaseName(request.base)},
                      {"method", request.method},
                      {"target", request.target},
                      {"headers", std::move(headers)},
                      {"body_base64", Base64(request.body)}};
  auto text = json::Encode(line, {.escape_html = false});
  return text ? *text : std::string("{}");
}

Result<Request> ParseJournalLine(std::string_view line) {
  auto value = json::Decode(line);
  if (!value) return Fail(value.error());
  try {
    Request r;
    // at() throws when a key is missing, so a line such as the "{}" that JournalLine falls back to
    // ends in the catch below as a failure.
    const auto base = ParseBase(value->at("base").get<std::string>());
    if (!base) return Fail("journal: unknown base");
    r.base = *base;
    r.method = value->at("method").get<std::string>();
    r.target = value->at("target").get<std::string>();
    for (const auto& h : value->at("headers"))
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    auto body = Unbase64(value->at("body_base64").get<std::string>());
    if (!body) return Fail(body.error());
    r.body = std::move(*body);
    return r;
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(std::string("journal: ") + e.what());
  }
}

Result<std::vector<Request>> ReadJournal(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  if (!text) return Fail(text.error());
  std::vector<Request> out;
  std::istringstream in(*text);
  std::string line;
  // One unreadable line fails the whole read, and the requests gathered before it are dropped.
  // Bodies are base64, so a line end inside one cannot split its entry.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto r = ParseJournalLine(line);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace norvanta::fake
