// Creating signature requests: the standard request for one signer, and the one-shot
// identification-and-signing process (query "one-shot" exactly "true").
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "operations/records/signing_process_created.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/json/compact.hpp"
#include "platform/json/encode.hpp"
#include "platform/language/parse_lang.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/strings/number_text.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urls/url.hpp"
#include "server/answer.hpp"
#include "server/code_status.hpp"
#include "server/document_key.hpp"
#include "server/query_flags.hpp"
#include "server/request_documents.hpp"
#include "server/routes/areas.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

// A record written straight into the answer, "<", ">" and "&" kept as they are.
Status UnescapedJson(Response& response, const nlohmann::ordered_json& value) {
  json::EncodeOptions options;
  // Keeps links in the record readable as they are: a URL with "a=1&b=2" leaves with a plain "&".
  options.escape_html = false;
  auto encoded = NV_TRY(json::Encode(value, options));
  // The answer ends with a line break, which is part of the bytes sent.
  encoded.push_back('\n');
  return response.Send(200, kApplicationJson, encoded);
}

// The signer's identity fields of the query, each as given.
api::IdentityData SignerFromQuery(const Request& request) {
  api::IdentityData signer;
  signer.Name = request.QueryParam("name");
  signer.FirstName = request.QueryParam("first-name");
  signer.MiddleNames = request.QueryParam("middle-names");
  signer.LastName = request.QueryParam("last-name");
  signer.Email = request.QueryParam("email");
  signer.MobilePhone = request.QueryParam("mobile-phone");
  signer.Citizenship = request.QueryParam("citizenship");
  signer.Birthday = request.QueryParam("birthday");
  signer.Gender = request.QueryParam("gender");
  signer.Domicile = request.QueryParam("domicile");
  return signer;
}

// The query value decoded once more as a path segment; a malformed escape gives the undecoded
// value together with the error.
std::pair<std::string, Err> pathUnescapeQueryParam(const Request& request, std::string_view name) {
  // The query value is copied before decoding, because the caller quotes the undecoded text in its
  // error message.
  std::string value = request.QueryParam(name);
  // Undoes a second layer of escaping. A number that reaches this point as "%2B41" becomes "+41",
  // while one without escapes stays as it is.
  auto decoded = urls::PathUnescape(value);
  if (!decoded) return {value, decoded.error()};
  return {*decoded, Err()};
}

// The query value "tsp" when ValidateTSP accepts it (the empty value included).
Result<std::string> parseTSPParam(const Request& request) {
  std::string tsp = request.QueryParam("tsp");
  // Only validates: the value is returned exactly as it was received, and the caller names the
  // parameter in its answer.
  if (Status valid = operations::ValidateTSP(tsp); !valid) return Fail(valid.error());
  return tsp;
}

// Works in stages: read the query, refuse bad values, fill the preparation parameters and the
// request options, fetch the documents, then make the one service call. Each refusal returns at
// once, so the request is created only after every check has passed.
Status norvantaSignatureRequest(const ServiceFactory& services, Request& request, Response& response) {
  const Context& ctx = request.context();
  // The flags go through different readers on purpose of their accepted spellings: most through
  // QueryExactlyTrue, but "no-prepare" and "auto-sign" through QueryTrueAnyCase. Swapping a reader
  // changes which calls switch the flag on.
  const bool vellumark = QueryExactlyTrue(request, "vellumark");
  const bool pdf_a = QueryExactlyTrue(request, "pdf-a");
  const bool form = QueryExactlyTrue(request, "form");
  const bool use_gs = !QueryExactlyTrue(request, "no-gs");
  const bool send_email = QueryExactlyTrue(request, "send-email");
  const api::IdentityData signer = SignerFromQuery(request);
  const std::string filename = request.QueryParam("filename");
  const std::string legal_weight = request.QueryParam("legal-weight");
  const std::string jurisdiction = request.QueryParam("jurisdiction");
  const bool no_prepare = QueryTrueAnyCase(request, "no-prepare");
  const std::string webhook_url = request.QueryParam("webhook-url");
  const bool with_password = QueryExactlyTrue(request, "with-password");
  const std::string custom_password = request.QueryParam("custom-password");
  const std::string password = request.QueryParam("password");
  const std::string accept_language = request.Header("Accept-Language");

  auto document_key = NV_TRY(RequestDocumentKey(request, response));
  // An empty result without an error stops here and writes nothing more, because the helper had
  // the response in hand.
  if (!document_key) return {};
  // Both names are references into the optional above, which therefore must stay alive and
  // unchanged until the function ends.
  const std::string& key = document_key->hex;
  const std::string& password_algorithm = document_key->password_algorithm;
  const std::string message = request.QueryParam("message");
  const std::string transaction_id = request.QueryParam("transaction-id");
  const bool auto_sign = QueryTrueAnyCase(request, "auto-sign");
  // Uses the reader with the opposite default: the page is on unless the query says "false". A
  // placeholder can still switch it off further down, which is why this flag is not const.
  bool signature_page = QueryNotExactlyFalse(request, "additional-page");
  const bool selective_sign = QueryExactlyTrue(request, "selective-sign");
  const std::string role = request.QueryParam("role");
  const bool force_account = QueryExactlyTrue(request, "force-account");
  const bool require_aml = QueryExactlyTrue(request, "require-aml-compliance");
  std::int64_t sign_order = 0;
  // A missing or empty value keeps 0. "sign-order=2" gives 2, and "sign-order=two" answers 400
  // with the value quoted.
  if (const std::string raw = request.QueryParam("sign-order"); !raw.empty()) {
    auto parsed = strings::ParseInt(raw);
    if (!parsed) {
      return Text(response, 400,
                  fmt::format("bad value {} for query parameter 'sign-order': must be an integer", logs::Quote(raw)));
    }
    sign_order = *parsed;
  }

  auto tsp = parseTSPParam(request);
  if (!tsp) return Text(response, 400, fmt::format("bad value for query parameter 'tsp': {}", tsp.error().Text()));

  // The list and the single position are read separately, and both go to the document helper
  // below. A failure of either answers 400 with an empty body.
  auto positions = parseSignaturePositionsParams(request);
  if (!positions) return Empty(response, 400);
  auto position = parseSignaturePositionParams(request);
  if (!position) return Empty(response, 400);

  // Checked before the service is built, since an email cannot be sent to a signer without an
  // address.
  if (send_email && signer.Email.empty()) {
    return Text(response, 400, "email param is required when used in conjunction with sendEmail");
  }

  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());

  auto lang = language::ParseLang(ctx, accept_language);
  if (!lang) return Text(response, 400, lang.error().Text());

  // A non-empty placeholder overrides "additional-page": with "additional-page=true" and a
  // placeholder, the signature page is still turned off. The log line records this because the
  // caller's own wish is set aside.
  const bool placeholder = !position->Placeholder.empty();
  if (placeholder) {
    logs::Info(ctx, "Placeholder detected, disabling signature page",
               {{"placeholderID", position->Placeholder}, {"signaturePage", false}});
    signature_page = false;
  }

  pdf::processor::PrepareParams prepare;
  prepare.Scope = std::string(pdf::processor::kScopeSign);
  prepare.Lang = *lang;
  prepare.DigitalArchive = vellumark;
  prepare.PdfA = pdf_a;
  prepare.UseGS = use_gs;
  prepare.Form = form;
  prepare.SignaturePage = signature_page;
  // The key of this request goes along with the password algorithm that came with it; take both
  // from the same document key result.
  prepare.EncryptionHexKey = key;
  prepare.PasswordEncryptionAlgorithm = password_algorithm;
  prepare.Placeholder = placeholder;
  // Receives the parameters by reference once the fields above are set, so it must stay after them
  // and before the move into the service call.
  if (Status placed = setVellumarkOptions(request, prepare); !placed) {
    return JsonString(request, response, 400, placed.error().Text());
  }

  const std::string signing_process_id = request.QueryParam("signing-process-id");
  std::string signature_card = request.QueryParam("signature-card");
  const std::string reason = request.QueryParam("reason");
  const std::string success_url = request.QueryParam("redirect-success-url");
  const std::string failure_url = request.QueryParam("redirect-failure-url");
  const std::string team_space_id = request.QueryParam("team-space-id");
  // The card is optional. The empty text is skipped because it is not valid JSON and would be
  // refused by the compaction.
  if (!signature_card.empty()) {
    // Insignificant white space goes; every token stays as the caller wrote it.
    auto compact = json::Compact(signature_card);
    if (!compact) {
      return Text(response, 400, fmt::format("failed to parse signature-card JSON: {}", compact.error().Text()));
    }
    // From here on the variable holds the compact form, and that form is what the request stores
    // as its card template.
    signature_card = *std::move(compact);
  }
  const std::string force_identification = request.QueryParam("force-identification");

  operations::SignatureRequestOptions options;
  options.ForceIdentification = force_identification;
  options.TSP = *tsp;
  options.SendEmail = send_email;
  options.WithPassword = with_password;
  options.CustomPassword = custom_password;
  options.SigningProcessID = signing_process_id;
  options.SuccessRedirectURL = success_url;
  options.FailureRedirectURL = failure_url;
  options.TeamSpaceID = team_space_id;
  // A reference into the options, so the lines below fill the options themselves. It must not be
  // used once the options are moved into the service call.
  api::SignatureRequest& sr = options.SignatureRequest;
  // Copies only the identity part, the base of the request record; all other members are left
  // alone and set one by one below.
  static_cast<api::IdentityData&>(sr) = signer;
  sr.WebhookUrl = webhook_url;
  // An undetermined language is sent as the empty text, while the preparation parameters above
  // still receive the parsed language itself.
  sr.Language = lang->IsUndetermined() ? std::string() : lang->String();
  // The record carries the single position in its text form; the list of positions travels only
  // with the documents.
  sr.SignaturePosition = position->String();
  sr.SignOrder = sign_order;
  sr.Message = message;
  sr.TransactionID = transaction_id;
  sr.AutoSign = auto_sign;
  sr.SelectiveSigning = selective_sign;
  sr.RequireAMLCompliance = require_aml;
  sr.EnforceAccountSigning = force_account;
  sr.ParticipationRole = role;
  sr.SignatureCardTemplate = signature_card;
  sr.Reason = reason;

  // Key, input password and positions are bound to the documents here. It runs last before the
  // service call, so the documents are not gathered for a call with a bad parameter.
  auto documents = NV_TRY(getRequestDocuments(request, response, filename, key, password, *service, jurisdiction,
                                              legal_weight, *position, *positions));
  if (!documents.has_value()) return {};

  // Secrets stay out of the log: the key appears only as a digest, and each password only as
  // whether one was given.
  logs::Debug(ctx, "Creating signature request with the given key parameters",
              {{"prepare_encryption_key", crypto::KeyDigest(key)},
               {"prepare_password_algorithm", password_algorithm},
               {"with_password", with_password},
               {"has_custom_password", !custom_password.empty()},
               {"has_input_password", !password.empty()}});
  // Documents, preparation and options are all moved away; later lines may use only the result and
  // the local copies such as the email flag.
  auto created = service->Request(ctx, no_prepare, std::move(*documents), std::move(prepare), std::move(options));
  if (!created) return JsonString(request, response, RequestFailureStatus(created.error()), created.error().Text());
  // The link is logged in digested form and the returned password only as present or not, because
  // the record itself holds both in full.
  logs::Debug(ctx, "Signature request created",
              {{"returns_password", !created->Password.empty()},
               {"request_url", urls::DigestedFragmentURL(created->RequestURL)}});
  // The same record is answered in two ways: through the common JSON answer when an email was
  // asked for, otherwise through UnescapedJson, which leaves the characters of the link as they
  // are.
  if (send_email) return Json(request, response, 200, operations::ToJson(*created));
  return UnescapedJson(response, operations::ToJson(*created));
}

// Reads fewer parameters than the standard request and has its own options record. Language and
// documents are handled in a different order too, so a change to one of the two functions does not
// carry over to the other.
Status oneShotSignatureRequest(const ServiceFactory& services, Request& request, Response& response) {
  const Context& ctx = request.context();
  logs::Debug(ctx, "oneShotSignatureRequest Attempt to create new one-shot signature request");
  const bool pdf_a = QueryExactlyTrue(request, "pdf-a");
  const bool use_gs = !QueryExactlyTrue(request, "no-gs");
  operations::OneShotRequestOptions options;
  // A reference into the options, so filling the signer fills the options directly.
  api::IdentityData& signer = options.Signer;
  signer = SignerFromQuery(request);
  // These two fields are decoded a second time and replace the values that SignerFromQuery has
  // just stored; the loop therefore has to follow that call. The other identity fields keep their
  // single decoding.
  for (auto [name, field] : {std::pair{"email", &signer.Email}, std::pair{"mobile-phone", &signer.MobilePhone}}) {
    auto [value, error] = pathUnescapeQueryParam(request, name);
    if (error) {
      return Text(response, 400,
                  fmt::format("bad value {} for query parameter '{}': {}", logs::Quote(value), name, error.Text()));
    }
    *field = value;
  }
  const std::string filename = request.QueryParam("filename");
  const std::string legal_weight = request.QueryParam("legal-weight");
  const std::string jurisdiction = request.QueryParam("jurisdiction");
  const std::string accept_language = request.Header("Accept-Language");
  options.WebhookURL = request.QueryParam("webhook-url");
  options.SuccessRedirectURL = request.QueryParam("redirect-success-url");
  options.FailureRedirectURL = request.QueryParam("redirect-failure-url");

  auto key = NV_TRY(RequestDocumentKey(request, response));
  if (!key) return {};
  // The same query value that the standard request stores as its transaction ID serves as the
  // reference here.
  options.Reference = request.QueryParam("transaction-id");
  options.RequireAMLCompliance = QueryExactlyTrue(request, "require-aml-compliance");

  auto position = parseSignaturePositionParams(request);
  if (!position) return Empty(response, 400);

  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());

  // Only the single position is passed, with an empty list in place of the position list that the
  // standard request reads.
  auto documents = getRequestDocuments(request, response, filename, key->hex, "", *service, jurisdiction, legal_weight,
                                       *position, {});
  // Two outcomes end the request here: an error is passed up as a failure, while an empty value
  // without an error returns success and writes nothing more.
  if (!documents) return Fail(documents.error());
  if (!documents->has_value()) return {};

  // The options take the header text as it was sent, while the preparation parameters below get
  // the parsed language.
  options.Language = accept_language;
  options.Jurisdiction = jurisdiction;
  options.LegalWeight = legal_weight;
  auto lang = language::ParseLang(ctx, accept_language);
  if (!lang) return Text(response, 400, lang.error().Text());
  pdf::processor::PrepareParams prepare;
  prepare.Scope = std::string(pdf::processor::kScopeSign);
  // Fixed to true in this process, whereas the standard request takes it from the "vellumark"
  // flag.
  prepare.DigitalArchive = true;
  prepare.Lang = *lang;
  prepare.PdfA = pdf_a;
  prepare.UseGS = use_gs;
  prepare.EncryptionHexKey = key->hex;
  // Only the fact that a placeholder exists is passed on; unlike in the standard request, it does
  // not touch the signature page setting.
  prepare.Placeholder = !position->Placeholder.empty();

  // The first star opens the result and the second the optional inside it; both were checked
  // above.
  auto started = service->OneShotRequest(ctx, std::move(**documents), std::move(prepare), std::move(options));
  // Every failure answers 500 here, while the standard request derives the status from the error.
  if (!started) return JsonString(request, response, 500, started.error().Text());
  return UnescapedJson(response, operations::ToJson(*started));
}

}  // namespace

// Chooses the process on each request, so one route serves both. Any "one-shot" value other than
// the exact one falls through to the standard request without an error.
Handler createSignatureRequest(std::shared_ptr<const ServiceFactory> services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    if (QueryExactlyTrue(request, "one-shot")) return oneShotSignatureRequest(*services, request, response);
    return norvantaSignatureRequest(*services, request, response);
  };
}

// Both kinds of request share this single entry, because the choice between them is made inside
// the handler.
void AddRequestRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["createSignatureRequest"] = createSignatureRequest(services);
}

}  // namespace norvanta::server
