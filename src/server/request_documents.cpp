/*
 * Turns the body and query of a signature request into the document records and positions that the
 * signing operations take. The position parsers read the query; their results are arguments of
 * getRequestDocuments, so they run before it. There the Content-Type selects one branch, which
 * reads the body, checks or opens its documents and builds one record for each. Input refused
 * through Refuse has been answered with 400 and yields an empty optional, while a returned error
 * is left for the framework to answer. A caller must therefore tell three outcomes apart:
 * documents, already answered, and failed.
 */
#include "server/request_documents.hpp"

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "operations/inputs/service_input.hpp"
#include "pdf/placeholders/placeholder_validation.hpp"
#include "platform/json/body.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/slice/try_map.hpp"
#include "platform/strings/number_text.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urlschemas/multidoc_url.hpp"
#include "server/answer.hpp"
#include "server/form.hpp"
#include "server/http_error.hpp"
#include "server/media_type.hpp"

namespace norvanta::server {

namespace {

using Documents = std::vector<operations::RequestDocument>;

// The stream holds its own bytes, so a document stays readable after the request body or form it
// came from is gone.
std::shared_ptr<std::istream> InMemory(std::string bytes) {
  return std::make_shared<std::istringstream>(std::move(bytes), std::ios::in | std::ios::binary);
}

// Answers 400 with `text`; the reader's outcome is then "answered".
Answerable<Documents> Refuse(Response& response, std::string_view text) {
  // A failed send is returned as an error, so an empty optional means that the answer was written
  // and the caller must not write another.
  if (auto sent = Text(response, 400, text); !sent) return Fail(sent.error());
  return std::optional<Documents>();
}

// Succeeds at once when no placeholder is named. The check reads a stream of its own over a copy
// of the bytes, so it cannot move the read position of the stream that later goes into the
// document.
Status CheckPlaceholder(const Context& ctx, const std::string& bytes, std::string_view name) {
  if (name.empty()) return {};
  std::istringstream copy(bytes, std::ios::in | std::ios::binary);
  return pdf::placeholders::ValidatePlaceholderExists(ctx, copy, name);
}

// A JSON entry of the "files" list.
struct DocumentEntry {
  std::string URL;
  std::string Name;
  std::string Type;
  std::string Placeholder;
  std::optional<std::vector<operations::SignaturePosition>> SignaturePositions;  // given and not null
};

// One entry of the body's "files" list.
Status DecodeFileEntry(const nlohmann::ordered_json& item, DocumentEntry& entry) {
  json::FieldReader r(item, "file");
  r.Text("url", entry.URL);
  r.Text("name", entry.Name);
  r.Text("type", entry.Type);
  r.Text("placeholder", entry.Placeholder);
  // The four reads above are not checked one by one; Done is where a field that could not be read
  // stops the entry.
  NV_TRY(r.Done());
  const auto* positions = json::FindMember(item, "signature_positions");
  if (positions != nullptr && !positions->is_null()) {
    // Decoded into a local list first, so the entry's positions are set only once the whole list
    // has decoded. Absent and null both leave them unset, which is different from an empty list.
    std::vector<operations::SignaturePosition> list;
    NV_TRY(json::DecodeList(*positions, list, "SignaturePosition"));
    entry.SignaturePositions = std::move(list);
  }
  return {};
}

// A blank body, a null root and an object without "files" all give an empty list, not an error.
// The JSON branch then returns zero documents, whereas the two form branches refuse a request
// without files.
Result<std::vector<DocumentEntry>> DecodeFiles(std::string_view body) {
  std::vector<DocumentEntry> entries;
  // An empty body binds nothing.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return entries;
  auto root = NV_TRY(json::DecodeFirst(body));
  NV_TRY(json::ExpectObject(root, "body"));
  if (root.is_null()) return entries;
  const auto* files = json::FindMember(root, "files");
  if (files == nullptr) return entries;
  NV_TRY(json::DecodeList(*files, entries, "file", DecodeFileEntry));
  return entries;
}

// The last element of a link taken as a file path, after its fragment and query are removed, so
// that no key or token becomes part of the name.
std::string LinkFileName(std::string_view link) {
  // Without a '#' or '?' the find gives npos and substr keeps the whole text. For
  // "/d/report.pdf/?x=1#k" the two cuts leave "/d/report.pdf/", the loop drops the last slash and
  // the result is "report.pdf". Nothing left gives ".", slashes alone give "/".
  link = link.substr(0, link.find('#'));
  link = link.substr(0, link.find('?'));
  if (link.empty()) return ".";
  while (!link.empty() && (link.back() == '/' || link.back() == '\\')) link.remove_suffix(1);
  if (link.empty()) return "/";
  const size_t slash = link.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

// The single-document links a form value stands for: those of a multi-document signing link,
// else the link itself in its normalised form.
Result<std::vector<std::string>> ExpandLink(std::string_view value) {
  // The parser hands back a value along with its error: on ErrNotMultidocURL the parsed link in
  // multidoc.url is still used below, so that error is the ordinary single-document case. Any
  // other error makes the link invalid.
  auto [multidoc, err] = urlschemas::ParseMultidocURL(value);
  if (!err) {
    auto links = NV_TRY(multidoc.GetDAFileURLs());
    std::vector<std::string> out;
    for (auto& [id, link] : links) out.push_back(std::move(link));
    return out;
  }
  if (errors::Is(err, urlschemas::ErrNotMultidocURL)) return std::vector<std::string>{multidoc.url.String()};
  // The error is logged by the framework: the link's key must not be part of it.
  const std::string before_fragment(value.substr(0, value.find('#')));
  // The size comparison must come first: without a '#' both sizes are equal, and substr at size +
  // 1 would throw. For "a#k" the sizes are 1 and 3 and the text searched for is "k". A '#' at the
  // very end gives an empty search text, which is always found, so the cause is dropped then too.
  const bool names_fragment = before_fragment.size() < value.size() &&
                              err.Text().find(value.substr(before_fragment.size() + 1)) != std::string::npos;
  if (names_fragment) return Fail(fmt::format("invalid file URL {}", logs::Quote(before_fragment)));
  return Fail(Err::Wrap(fmt::format("invalid file URL {}", logs::Quote(before_fragment)), err));
}

// Fills only what the branches have in common. The file, its name and the position list are left
// to the caller.
operations::RequestDocument NewDocument(std::string_view jurisdiction, std::string_view legal_weight,
                                        const operations::SignaturePosition& position) {
  operations::RequestDocument doc;
  doc.Jurisdiction = std::string(jurisdiction);
  doc.LegalWeight = std::string(legal_weight);
  doc.SignaturePosition = position.String();
  return doc;
}

Result<double> PositionNumber(const Request& request, std::string_view name, std::string_view fallback) {
  std::string text = request.QueryParam(name);
  // The fallback is read only when the first name is absent or empty, so "position-x=0" wins over
  // any "px", and a malformed "position-x" fails even beside a good "px". With neither given the
  // number is 0.
  if (text.empty() && !fallback.empty()) text = request.QueryParam(fallback);
  if (text.empty()) return 0.0;
  // NaN and the infinities are numbers too: a position holding one cannot be written as JSON and
  // is dropped where it is written (SignaturePosition::String), as on the command line.
  auto value = strings::ParseFloat(text);
  if (!value) {
    logs::Error(request.context(), fmt::format("unable to parse {}", name), {{"error", value.error()}});
    return Fail(value.error());
  }
  return *value;
}

}  // namespace

Answerable<Documents> getRequestDocuments(Request& request, Response& response, std::string_view filename,
                                          std::string_view document_key, std::string_view password,
                                          const operations::Service& service, std::string_view jurisdiction,
                                          std::string_view legal_weight, const operations::SignaturePosition& position,
                                          const std::vector<operations::SignaturePosition>& positions) {
  const Context& ctx = request.context();
  auto media = ParseMediaType(request.Header("Content-Type"));
  if (!media) return Refuse(response, fmt::format("invalid content type: {}", logs::Quote(media.error().Text())));

  if (media->Type == "application/pdf") {
    auto body = request.ReadAll();
    if (!body) {
      // An HttpError, such as the 413 for a body over the limit, is passed on with its own status;
      // turning it into a refusal here would change it to 400.
      if (IsHttpError(body.error())) return Fail(body.error());
      return Refuse(response, body.error().Text());
    }
    // This check and the loop below read the body, so they must stay ahead of the line that moves
    // it into the document.
    if (auto checked = CheckPlaceholder(ctx, *body, position.Placeholder); !checked) {
      return Refuse(response, fmt::format("placeholder validation failed: {}", checked.error().Text()));
    }
    for (size_t i = 0; i < positions.size(); ++i) {
      if (auto checked = CheckPlaceholder(ctx, *body, positions[i].Placeholder); !checked) {
        return Refuse(response,
                      fmt::format("placeholder validation failed for position {}: {}", i + 1, checked.error().Text()));
      }
    }
    operations::RequestDocument doc = NewDocument(jurisdiction, legal_weight, position);
    doc.File.Document = InMemory(*std::move(body));
    doc.Filename = std::string(filename);
    doc.SignaturePositions = positions;
    return std::optional<Documents>(Documents{std::move(doc)});
  }

  if (media->Type == "application/json") {
    auto body = request.ReadAll();
    if (!body && IsHttpError(body.error())) return Fail(body.error());
    // A read error that is not an HttpError is folded into the decoding result, so one refusal
    // covers both failures.
    auto entries = body ? DecodeFiles(*body) : Result<std::vector<DocumentEntry>>(Fail(body.error()));
    if (!entries) return Refuse(response, entries.error().Text());
    Documents docs;
    for (DocumentEntry& entry : *entries) {
      // A fresh copy for each entry, so that one entry's placeholder does not carry over to the
      // next. An entry's own placeholder also forces the matching positioning, whatever the query
      // asked for.
      operations::SignaturePosition own = position;
      if (!entry.Placeholder.empty()) {
        own.Placeholder = entry.Placeholder;
        own.Positioning = "placeholder";
      }
      operations::RequestDocument doc = NewDocument(jurisdiction, legal_weight, own);
      // Only this type replaces the legal weight; with any other value the entry keeps the
      // request's.
      if (entry.Type == "attachment") doc.LegalWeight = "attachment";
      doc.File.URL = entry.URL;
      doc.Filename = entry.Name;
      // A list in the entry replaces the query's list even when it is empty, which leaves the
      // document without listed positions. Only an absent or null list falls back to `positions`.
      if (entry.SignaturePositions) {
        if (!entry.SignaturePositions->empty()) normalizePositioning(ctx, *entry.SignaturePositions);
        doc.SignaturePositions = *std::move(entry.SignaturePositions);
      } else {
        doc.SignaturePositions = positions;
      }
      docs.push_back(std::move(doc));
    }
    return std::optional<Documents>(std::move(docs));
  }

  constexpr std::string_view kKeyRequired = "encryption key is required when requesting with multiple documents";
  constexpr std::string_view kNoFiles = "no files submitted in request form";

  if (media->Type == "multipart/form-data") {
    // Checked before the form is read, so a request without a key is refused without reading its
    // body.
    if (document_key.empty()) return Refuse(response, kKeyRequired);
    auto form = ReadForm(request);
    if (!form) {
      if (IsHttpError(form.error())) return Fail(form.error());
      return Refuse(response, fmt::format("could not read files from form: {}", form.error().Text()));
    }
    std::vector<const FormFile*> uploads = form->FilesOf("files");
    if (uploads.empty()) return Refuse(response, kNoFiles);
    // One failing upload refuses the whole request; no partial list is returned. `uploads` points
    // into `form`, which must outlive this call, but each document gets its own copy of the data.
    auto docs = slice::TryMap(uploads, [&](const FormFile* upload) -> Result<operations::RequestDocument> {
      if (auto checked = CheckPlaceholder(ctx, upload->Data, position.Placeholder); !checked) {
        return Fail(Err::Wrap(fmt::format("placeholder validation failed for {}", upload->Filename), checked.error()));
      }
      operations::RequestDocument doc = NewDocument(jurisdiction, legal_weight, position);
      doc.File.Document = InMemory(upload->Data);
      doc.Filename = upload->Filename;
      return doc;
    });
    if (!docs) return Refuse(response, docs.error().Text());
    return std::optional<Documents>(*std::move(docs));
  }

  if (media->Type == "application/x-www-form-urlencoded") {
    if (document_key.empty()) return Refuse(response, kKeyRequired);
    auto form = ReadForm(request);
    if (!form) {
      if (IsHttpError(form.error())) return Fail(form.error());
      return Refuse(response, fmt::format("could not read form values: {}", form.error().Text()));
    }
    auto values = form->Values.map().find("files");
    if (values == form->Values.map().end() || values->second.empty()) return Refuse(response, kNoFiles);
    // A link that cannot be expanded fails the call instead of being refused with 400 here, so
    // ExpandLink's error goes to the framework.
    auto expanded = NV_TRY(slice::TryMap(values->second, [](const std::string& value) { return ExpandLink(value); }));
    std::vector<std::string> links;
    // Flattens the groups in order: a signing link for three documents followed by one plain link
    // gives four links, each opened as a document of its own below.
    for (auto& group : expanded) links.insert(links.end(), group.begin(), group.end());
    auto docs = slice::TryMap(links, [&](const std::string& link) -> Result<operations::RequestDocument> {
      auto opened = operations::OpenInputFile(ctx, link, password, false, service);
      if (!opened) {
        // The original error is kept as the cause, not just its text, because
        // DocumentMemoryRefusal examines the result further down. The message carries the digested
        // form of the link.
        return Fail(Err::Wrapped(
            fmt::format("could not load file {} err: {}", urls::DigestedLinkOrPath(link), opened.error().Text()),
            opened.error()));
      }
      operations::RequestDocument doc = NewDocument(jurisdiction, legal_weight, position);
      doc.File.URL = opened->URL;
      doc.File.Document = opened->Document;
      doc.Filename = LinkFileName(link);
      doc.SignaturePositions = positions;
      return doc;
    });
    if (!docs) {
      // Documents past the memory that may hold them are the framework's answer (413, 503).
      if (auto memory = DocumentMemoryRefusal(docs.error())) return Fail(Err(*std::move(memory)));
      return Refuse(response, docs.error().Text());
    }
    return std::optional<Documents>(*std::move(docs));
  }

  return Refuse(response, fmt::format("Unsupported content type {}", logs::Quote(media->Type)));
}

Result<operations::SignaturePosition> parseSignaturePositionParams(const Request& request) {
  operations::SignaturePosition position;
  if (std::string page = request.QueryParam("page"); !page.empty()) {
    auto value = strings::ParseInt(page);
    if (!value) {
      logs::Error(request.context(), "unable to parse page", {{"error", value.error()}});
      return Fail(value.error());
    }
    position.PageNo = *value;
  }
  auto x = NV_TRY(PositionNumber(request, "position-x", "px"));
  auto y = NV_TRY(PositionNumber(request, "position-y", "py"));
  auto height = NV_TRY(PositionNumber(request, "height", ""));
  position.Llx = x;
  position.Lly = y;
  position.Height = height;
  position.Placeholder = request.QueryParam("placeholder-id");
  // The placeholder decides first: with "placeholder-id" set, the "positioning" parameter is not
  // even read.
  const std::string candidate = position.Placeholder.empty() ? request.QueryParam("positioning") : "placeholder";
  position.Positioning = operations::CheckedPositioning(request.context(), candidate, operations::kPositioningFallback);
  return position;
}

Result<std::vector<operations::SignaturePosition>> parseSignaturePositionsParams(const Request& request) {
  std::vector<operations::SignaturePosition> positions;
  auto values = request.Query().map().find("signature-positions");
  if (values == request.Query().map().end()) return positions;
  int index = 0;
  for (const std::string& text : values->second) {
    // Counted from 1, so the number in the log and in the error matches the order in which the
    // caller gave the parameters.
    ++index;
    auto position = json::DecodeStrict<operations::SignaturePosition>(text);
    if (!position) {
      logs::Error(request.context(), "invalid JSON in signature position",
                  {{"position_index", index}, {"error", position.error()}});
      return Fail(Err::Wrap(fmt::format("invalid JSON in signature position {}", index), position.error()));
    }
    positions.push_back(*std::move(position));
  }
  // Runs only after every position has decoded, so a malformed one fails the call before any
  // positioning warning is logged.
  normalizePositioning(request.context(), positions);
  return positions;
}

void normalizePositioning(const Context& ctx, std::vector<operations::SignaturePosition>& positions) {
  int index = 0;
  for (operations::SignaturePosition& position : positions) {
    // Counted before the skip, so the number in a warning is the place in the full list: a bad
    // third value is reported as 3 even when the first two are empty.
    ++index;
    if (position.Positioning.empty()) continue;
    position.Positioning =
        operations::CheckedPositioning(ctx, position.Positioning, operations::kListPositioningFallback, index);
  }
}

Status setVellumarkOptions(const Request& request, pdf::processor::PrepareParams& params) {
  // In these cases the "qr-" parameters are not looked at, so missing or malformed ones cause no
  // error.
  if (!params.DigitalArchive || params.SignaturePage) return {};
  auto options = NV_TRY(parseVellumarkOptions(request));
  params.VellumarkOptions = std::move(options);
  return {};
}

Result<pdf::model::VellumarkQROptions> parseVellumarkOptions(const Request& request) {
  // An absent parameter reads as "" and fails to parse, so absent, empty and malformed all give
  // the same message. This differs from PositionNumber, where an empty value means 0. The parser's
  // own error is replaced by one that names the parameter.
  auto number = [&](std::string_view name) -> Result<double> {
    // As the position's numbers: NaN and the infinities parse; the engine refuses to place them.
    auto value = strings::ParseFloat(request.QueryParam(name));
    if (!value) return Fail(manualVLMParamParseError(name));
    return *value;
  };
  pdf::model::VellumarkQROptions options;
  auto llx = NV_TRY(number("qr-llx"));
  auto lly = NV_TRY(number("qr-lly"));
  auto height = NV_TRY(number("qr-height"));
  const std::string page_text = request.QueryParam("qr-page");
  // Decimal digits only: the unsigned reader would also take a leading "+".
  auto page = page_text.starts_with('+') ? Result<std::uint64_t>(Fail("sign")) : strings::ParseUint(page_text);
  if (!page) return Fail(manualVLMParamParseError("qr-page"));
  options.LLx = llx;
  options.LLy = lly;
  options.Height = height;
  options.Page = *page;
  return options;
}

Err manualVLMParamParseError(std::string_view name) {
  return Err::New(fmt::format("missing or incorrect required parameter for manual Vellumark placement: {}", name));
}

}  // namespace norvanta::server
