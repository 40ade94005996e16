// The documents and signature positions of a Local API signature request. The input is
// "query\ncontent type\nbody". The query's positions and Vellumark placement are read; what is
// read is allowed, a position holding a number that is not finite writes nothing (it is
// dropped), and a listed position written as JSON reads back the same. The
// body is read as the request's documents (link forms excepted: opening a link would fetch it).
// Then the body's items (split at \x01, each "url\x02name\x02type\x02placeholder") are sent as
// a JSON list of archived documents, which must come back one document per entry as sent.
#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "operations/records/signature_position.hpp"
#include "platform/json/body.hpp"
#include "platform/urls/url.hpp"
#include "server/media_type.hpp"
#include "server/request_documents.hpp"
#include "server_support.hpp"

namespace {

using namespace norvanta;
using Documents = std::vector<operations::RequestDocument>;

bool Allowed(const std::string& positioning) {
  const auto& allowed = operations::PositioningValues();
  return std::find(allowed.begin(), allowed.end(), positioning) != allowed.end();
}

std::string Describe(const Result<std::optional<Documents>>& outcome, const fuzz::Answer& answer) {
  if (!outcome) return "error: " + outcome.error().Text();
  if (!*outcome) return fmt::format("answered {}: {}", answer.status, answer.body);
  return fmt::format("{} documents", (*outcome)->size());
}

// The query's positions; false when one of them does not read.
bool ReadPositions(const server::Request& request, operations::SignaturePosition& position,
                   std::vector<operations::SignaturePosition>& positions) {
  auto single = server::parseSignaturePositionParams(request);
  if (single) {
    if (!std::isfinite(single->Llx) || !std::isfinite(single->Lly) || !std::isfinite(single->Height)) {
      fuzz::Require(single->String().empty(), "a position of numbers that are not finite is dropped",
                    request.RawQuery());
    }
    fuzz::Require(Allowed(single->Positioning), "a position's positioning is allowed", single->Positioning);
    if (!single->Placeholder.empty()) {
      fuzz::Require(single->Positioning == "placeholder", "a placeholder position is positioned by it");
    }
    // The numbers read from their shortest text give the same numbers.
    auto number = [](auto value) { return urls::QueryEscape(fmt::format("{}", value)); };
    const std::string again_query = "px=" + number(single->Llx) + "&py=" + number(single->Lly) +
                                    "&height=" + number(single->Height) + "&page=" + number(single->PageNo);
    auto again = fuzz::MakeRequest("POST", "/r?" + again_query, {}, "");
    auto reread = server::parseSignaturePositionParams(*again);
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    fuzz::Require(reread && same(reread->Llx, single->Llx) && same(reread->Lly, single->Lly) &&
                      same(reread->Height, single->Height) && reread->PageNo == single->PageNo,
                  "position numbers read back from their text", again_query);
  }
  auto list = server::parseSignaturePositionsParams(request);
  if (list) {
    for (const operations::SignaturePosition& one : *list) {
      fuzz::Require(Allowed(one.Positioning), "a listed positioning is allowed", one.Positioning);
      const std::string text = one.String();
      if (text.empty()) {
        fuzz::Require(one.IsEmpty(), "only an empty position writes nothing");
        continue;
      }
      auto again = json::DecodeStrict<operations::SignaturePosition>(text);
      fuzz::Require(again && again->String() == text, "a listed position reads back from its JSON", text);
    }
  }
  // A Vellumark placement reads any number, NaN and the infinities too (the engine refuses to
  // place those); reading it must only never fail in another way than by its error.
  (void)server::parseVellumarkOptions(request);
  if (!single || !list) return false;
  position = *std::move(single);
  positions = *std::move(list);
  return true;
}

void ReadAsSent(std::string_view query, std::string_view content_type, std::string_view body) {
  auto request =
      fuzz::MakeRequest("POST", "/r?" + std::string(query), fuzz::ContentType(content_type), std::string(body));
  operations::SignaturePosition position;
  std::vector<operations::SignaturePosition> positions;
  if (!ReadPositions(*request, position, positions)) return;
  auto media = server::ParseMediaType(content_type);
  if (media && media->Type == "application/x-www-form-urlencoded") return;

  fuzz::Answer answer;
  auto response = fuzz::Capture(answer);
  const operations::Service service;
  auto outcome =
      server::getRequestDocuments(*request, *response, "a.pdf", "00ff", "", service, "CH", "QES", position, positions);
  if (!outcome) return;
  if (!*outcome) {
    fuzz::Require(answer.status == 400, "a refusal answers 400", answer.body);
    return;
  }
  fuzz::Require(media.has_value(), "documents come only with a media type");
  const Documents& docs = **outcome;
  for (const operations::RequestDocument& doc : docs) {
    fuzz::Require(doc.Jurisdiction == "CH", "a document keeps the jurisdiction");
    fuzz::Require(doc.LegalWeight == "QES" || doc.LegalWeight == "attachment", "a legal weight is given or attachment",
                  doc.LegalWeight);
  }
  if (media->Type == "application/pdf") {
    fuzz::Require(docs.size() == 1 && docs[0].File.Document && fuzz::ReadRest(*docs[0].File.Document) == body,
                  "a PDF body is the one document", Describe(outcome, answer));
  }
}

struct Entry {
  std::string url, name, type, placeholder;
};

void JsonList(std::string_view text) {
  std::vector<Entry> entries;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  while (!text.empty() && entries.size() < 8) {
    const size_t end = text.find('\x01');
    std::string_view item = text.substr(0, end);
    Entry entry;
    std::string* parts[] = {&entry.url, &entry.name, &entry.type, &entry.placeholder};
    for (std::string* part : parts) {
      const size_t cut = item.find('\x02');
      part->assign(item.substr(0, cut));
      item = cut == std::string_view::npos ? std::string_view() : item.substr(cut + 1);
    }
    files.push_back(
        {{"url", entry.url}, {"name", entry.name}, {"type", entry.type}, {"placeholder", entry.placeholder}});
    entries.push_back(std::move(entry));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  std::string body;
  try {
    body = nlohmann::ordered_json{{"files", files}}.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // a text that is not UTF-8 has no JSON form
  }

  auto request = fuzz::MakeRequest("POST", "/r", fuzz::ContentType("application/json"), body);
  fuzz::Answer answer;
  auto response = fuzz::Capture(answer);
  const operations::Service service;
  auto outcome = server::getRequestDocuments(*request, *response, "", "", "", service, "CH", "QES", {}, {});
  fuzz::Require(outcome && *outcome && (*outcome)->size() == entries.size(), "a JSON list gives one document an entry",
                body + "\n" + Describe(outcome, answer));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const operations::RequestDocument& doc = (**outcome)[i];
    fuzz::Require(doc.File.URL == entry.url && doc.Filename == entry.name && !doc.File.Document,
                  "a listed document is its link and name", body);
    fuzz::Require(doc.LegalWeight == (entry.type == "attachment" ? "attachment" : "QES"),
                  "an attachment is known by its type", body);
    if (!entry.placeholder.empty()) {
      auto own = json::DecodeStrict<operations::SignaturePosition>(doc.SignaturePosition);
      fuzz::Require(own && own->Placeholder == entry.placeholder && own->Positioning == "placeholder",
                    "a listed placeholder is the document's position", doc.SignaturePosition);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  ReadAsSent(fields[0], fields[1], fields[2]);
  JsonList(fields[2]);
  return 0;
}
