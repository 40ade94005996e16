// Signing processes: creation through the operations layer, listing, reading and cancelling
// through the service API client. Answers are views of the service's records in which a
// signer's token appears only inside its signing link, and a signer's key only in that link's
// fragment.
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "operations/records/signature_position.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/body.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/number_text.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/error_response.hpp"
#include "server/failure_log.hpp"
#include "server/http_error.hpp"
#include "server/request_documents.hpp"
#include "server/routes/areas.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

using SignerKeys = std::map<std::string, std::string>;

// The view of a process: each signature request without "signer_token" and "app_domain", with
// its signing link as "signing_url" (left out when empty); a signer key found for the request
// is appended to the link as "#" and the key's bytes in padded URL-safe Base64.
Result<nlohmann::ordered_json> toSigningProcessView(const SignerKeys* keys, const api::SigningProcess& process) {
  // Collected apart from the process record, because each request has to be reduced before it may
  // appear in an answer.
  nlohmann::ordered_json views = nlohmann::ordered_json::array();
  for (const auto& sr : process.SignatureRequests) {
    std::string link = sr.BuildSigningURL();
    // Only creation passes keys. Listing and reading pass a null pointer, so their links come
    // without a key fragment.
    if (keys != nullptr) {
      auto found = keys->find(sr.ID);
      // The fragment needs all three: a key under the ID of this request, a key that is not empty,
      // and a link to append it to.
      if (found != keys->end() && !found->second.empty() && !link.empty()) {
        auto bytes = encoding::HexDecode(found->second);
        if (!bytes) {
          return Fail(Err::Wrap(fmt::format("failed to decode signer key for SR {}", sr.ID), bytes.error()));
        }
        // The key arrives as hexadecimal text and is encoded from its bytes, not from its digits:
        // "fbff" becomes the two bytes FB FF and then "-_8=".
        link += "#" + encoding::Base64Encode(*bytes, encoding::kURLEncoding);
      }
    }
    nlohmann::ordered_json view = api::ToJson(sr);
    // Both members are taken out of the JSON copy only; the link was already built from the record
    // itself and is not affected.
    view.erase("signer_token");
    view.erase("app_domain");
    if (!link.empty()) view["signing_url"] = link;
    views.push_back(std::move(view));
  }
  nlohmann::ordered_json out = api::ToJson(process);
  // The process record is written out with its own request list, which still carries the signer
  // tokens. That list has to be removed or replaced in every case, so neither branch may be
  // dropped.
  if (views.empty()) {
    out.erase("signature_requests");
  } else {
    out["signature_requests"] = std::move(views);
  }
  return out;
}

// Rewrites the structured signature positions of the body's envelope items into the text form
// that the service stores; text-form entries stay as bound.
Status convertSignaturePositions(const Context& ctx, std::string_view body, api::CreateSigningProcessRequest& bound) {
  // Parses the body a second time, because the structured entries have to be read from the JSON
  // itself. The records already bound are then corrected in place.
  auto raw = nlohmann::ordered_json::parse(body, nullptr, false);
  // An empty body is no valid JSON either and fails here with a message of its own.
  if (raw.is_discarded()) return Fail(body.empty() ? "unexpected end of JSON input" : "invalid JSON body");
  if (!raw.is_object()) return Fail("json: " + json::TypeMismatch("body", "an object", raw));
  // Treats a missing member and a null one alike, so callers need a single null check before they
  // test the type.
  auto member = [](const nlohmann::ordered_json& v, const char* key) -> const nlohmann::ordered_json* {
    auto it = v.find(key);
    return it == v.end() || it->is_null() ? nullptr : &*it;
  };
  const auto* signers = member(raw, "signers");
  if (signers == nullptr) return {};
  if (!signers->is_array()) return Fail("json: \"signers\" is not a list");
  // Signers in the JSON and signers in the record are matched by index. The loop stops at the
  // shorter list, so neither side is read past its end.
  for (std::size_t s = 0; s < signers->size() && s < bound.Signers.size(); ++s) {
    const auto& signer = (*signers)[s];
    if (signer.is_null()) continue;
    if (!signer.is_object()) return Fail("json: a signer is not an object");
    const auto* items = member(signer, "envelope_items");
    if (items == nullptr) continue;
    if (!items->is_array()) return Fail("json: \"envelope_items\" is not a list");
    auto& bound_items = bound.Signers[s].EnvelopeItems;
    // Matched by index and bounded by both lists, just like the signers above.
    for (std::size_t i = 0; i < bound_items.size() && i < items->size(); ++i) {
      const auto& item = (*items)[i];
      if (item.is_null()) continue;
      if (!item.is_object()) return Fail("json: an envelope item is not an object");
      const auto* entries = member(item, "signature_positions");
      if (entries == nullptr) continue;
      if (!entries->is_array()) return Fail("json: \"signature_positions\" is not a list");
      // An empty list has nothing to convert, and the bound item keeps what it has.
      if (entries->empty()) continue;
      json::List<api::SignaturePositionRepresentation> converted;
      for (std::size_t p = 0; p < entries->size(); ++p) {
        const auto& entry = (*entries)[p];
        // Text-form entries are recognised by a "position" member that is a string. The presence
        // test must come first, because indexing a constant JSON object with a missing key is not
        // allowed.
        if (entry.is_object() && entry.contains("position") && entry["position"].is_string()) {
          // The entry is taken over from the bound list at the same index, so mixed lists keep the
          // order of the body.
          if (p < bound_items[i].SignaturePositions.size()) converted.push_back(bound_items[i].SignaturePositions[p]);
          continue;
        }
        operations::SignaturePosition position;
        // A null entry is not read at all; the default position is left for the emptiness check
        // below.
        if (!entry.is_null()) {
          if (Status read = operations::FromJson(entry, position); !read) {
            // Indexes are counted from 1 in the message: s = 0, i = 1 and p = 2 read "signer 1
            // envelope item 2: invalid signature position 3".
            return Fail(
                Err::Wrap(fmt::format("signer {} envelope item {}: invalid signature position {}", s + 1, i + 1, p + 1),
                          read.error()));
          }
        }
        // Empty positions are dropped without an error, so the converted list can be shorter than
        // the list in the body.
        if (position.IsEmpty()) continue;
        // The normalisation works on a list, so each position is wrapped in a list of one and
        // taken out again from its front.
        std::vector<operations::SignaturePosition> one{position};
        normalizePositioning(ctx, one);
        converted.push_back(one.front().ToRepresentation());
      }
      // The list is replaced only when all its entries were read. On a failure earlier items may
      // already be converted, so the caller must discard the whole record, as createSigningProcess
      // does.
      bound_items[i].SignaturePositions = std::move(converted);
    }
  }
  return {};
}

using Services = std::shared_ptr<const ServiceFactory>;

// Builds an error with a code, a message and the cause, and adds the trace context of the request
// so that the answer can be matched with its trace.
Err ProcessInputError(const Request& request, std::string code, std::string message, Err cause) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(request.context()),
                       std::move(cause)};
}

// Decodes the body, converts its positions, creates the process and answers 201 with the view.
// Faults in the input answer 400 with a coded error; faults after that answer 500 with a fixed
// text, and their cause goes to the log.
Handler createSigningProcess(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    const Context& ctx = request.context();
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    auto body = request.ReadAll();
    if (!body) {
      return errorResponse(
          request, response, 400,
          ProcessInputError(request, "unable_to_open_input_file", "Unable to read request body", body.error()));
    }
    api::CreateSigningProcessRequest bound;
    // An empty body skips the decoding and leaves the default record; the conversion below then
    // refuses it as incomplete JSON.
    if (!body->empty()) {
      auto decoded = json::DecodeObject<api::CreateSigningProcessRequest>(
          *body, "CreateSigningProcessRequest",
          [](const nlohmann::ordered_json& v, api::CreateSigningProcessRequest& out) { return api::FromJson(v, out); });
      if (!decoded) {
        return errorResponse(request, response, 400,
                             ProcessInputError(request, "unable_to_process_input_file", "Could not decode request body",
                                               decoded.error()));
      }
      bound = std::move(*decoded);
    }
    // Has to run after the decoding, since it edits the bound record, and before the record is
    // moved into the service call.
    if (Status converted = convertSignaturePositions(ctx, *body, bound); !converted) {
      return errorResponse(
          request, response, 400,
          ProcessInputError(request, "unable_to_process_input_file",
                            "Invalid signature positions: " + converted.error().Text(), converted.error()));
    }
    auto created = service->CreateSigningProcess(ctx, std::move(bound));
    if (!created) {
      logs::Log(ctx, FailureLevel(ctx, created.error()), "Failed to create signing process",
                {{"error", created.error()}});
      return JsonString(request, response, 500, "internal server error");
    }
    // The signer keys are at hand only in this result, so this is the one answer whose links can
    // carry them.
    auto view = toSigningProcessView(&created->Keys, created->Process);
    if (!view) {
      logs::Log(ctx, FailureLevel(ctx, view.error()), "Failed to build signing process view",
                {{"error", view.error()}});
      return JsonString(request, response, 500, "internal server error");
    }
    return Json(request, response, 201, *view);
  };
}

// A page number or size: 0 when empty or unreadable, the nearest limit when out of range.
std::int64_t PageNumber(const std::string& raw) {
  auto parsed = strings::ParseInt(raw);
  if (parsed) return *parsed;
  // Depends on the wording of the ParseInt error: if that text changes, values out of range fall
  // back to 0.
  if (parsed.error().Text().ends_with("value out of range")) {
    // The sign alone picks the limit: "99999999999999999999" gives 9223372036854775807, the same
    // digits after "-" give the smallest value, and "abc" gives 0.
    return raw.starts_with('-') ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return 0;
}

// Reads one page of processes through the API client. Page and size never cause a refusal, because
// PageNumber gives a number for any text.
Handler listSigningProcesses(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto client = services->getApiClient(request);
    if (!client) return handleCmdInitError(request, response, client.error());
    api::ListSigningProcessParams params;
    params.Page = PageNumber(request.QueryParam("page"));
    params.Size = PageNumber(request.QueryParam("size"));
    params.IncludeEmpty = true;
    params.Sort = request.QueryParam("sort");
    // The query calls this "order", while the client parameter is the direction.
    params.Direction = request.QueryParam("order");
    auto list = (*client)->ListSigningProcesses(request.context(), params);
    if (!list) return JsonString(request, response, 500, list.error().Text());
    nlohmann::ordered_json content = nlohmann::ordered_json::array();
    // One process whose view cannot be built fails the whole page, so a client never gets a list
    // with silent gaps.
    for (const auto& process : list->Content) {
      auto view = toSigningProcessView(nullptr, process);
      if (!view) return JsonString(request, response, 500, view.error().Text());
      content.push_back(std::move(*view));
    }
    nlohmann::ordered_json out;
    out["content"] = std::move(content);
    out["total_pages"] = list->TotalPages;
    out["total_elements"] = list->TotalElements;
    out["page"] = list->Page;
    return Json(request, response, 200, out);
  };
}

// Reads one process by the ID in the route. The ID is checked before a client is made, so a call
// without it does not reach the service.
Handler getSigningProcess(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    const std::string id = request.Param("id");
    if (id.empty()) return Text(response, 400, "id param is required");
    auto client = services->getApiClient(request);
    if (!client) return handleCmdInitError(request, response, client.error());
    auto process = (*client)->GetSigningProcess(request.context(), id);
    if (!process) return JsonString(request, response, 500, process.error().Text());
    // No signer keys are available when reading, so the links are given without a key fragment.
    auto view = toSigningProcessView(nullptr, *process);
    if (!view) return JsonString(request, response, 500, view.error().Text());
    return Json(request, response, 200, *view);
  };
}

Handler cancelSigningProcess(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    const std::string id = request.Param("id");
    if (id.empty()) return Text(response, 400, "id param is required");
    auto client = services->getApiClient(request);
    if (!client) return handleCmdInitError(request, response, client.error());
    auto body = request.ReadAll();
    if (!body) {
      if (IsHttpError(body.error())) return Fail(body.error());
      return Text(response, 400, body.error().Text());
    }
    api::CancelSigningProcessRequest cancel;
    // The body is optional: without one the note keeps its default and the process is cancelled
    // all the same. A body that is present must decode, or the answer is 400 and nothing is
    // cancelled.
    if (!body->empty()) {
      auto decoded = json::DecodeObject<api::CancelSigningProcessRequest>(
          *body, "CancelSigningProcessRequest",
          [](const nlohmann::ordered_json& v, api::CancelSigningProcessRequest& out) { return api::FromJson(v, out); });
      if (!decoded) return Text(response, 400, decoded.error().Text());
      cancel = std::move(*decoded);
    }
    // Only the note is taken from the body; the process to cancel is named by the route alone.
    if (Status done = (*client)->CancelSigningProcess(request.context(), id, cancel.Note); !done) {
      return JsonString(request, response, 500, done.error().Text());
    }
    return Empty(response, 200);
  };
}

}  // namespace

// Creation builds on the command service, while the other three handlers use the API client; each
// obtains its own from the shared factory on every request.
void AddSigningProcessRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["createSigningProcess"] = createSigningProcess(services);
  handlers["listSigningProcesses"] = listSigningProcesses(services);
  handlers["getSigningProcess"] = getSigningProcess(services);
  handlers["cancelSigningProcess"] = cancelSigningProcess(services);
}

}  // namespace norvanta::server
