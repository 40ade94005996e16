// Administering signature requests that exist: edit, cancel, confirm a decline, cancel all,
// list, status, file status, remind and add files.
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "operations/inputs/service_input.hpp"
#include "platform/errors/error.hpp"
#include "platform/language/parse_lang.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/strings/number_text.hpp"
#include "server/answer.hpp"
#include "server/code_status.hpp"
#include "server/document_key.hpp"
#include "server/error_response.hpp"
#include "server/failure_log.hpp"
#include "server/form.hpp"
#include "server/http_error.hpp"
#include "server/media_type.hpp"
#include "server/request_input.hpp"
#include "server/routes/areas.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

using Services = std::shared_ptr<const ServiceFactory>;

// Wraps bytes already held in memory as the stream that the operations layer takes as a document.
// The string is moved into the stream, so the caller must not use its buffer afterwards; the
// shared pointer keeps the stream alive for as long as an operation holds it.
std::shared_ptr<std::istream> DocumentOf(std::string bytes) {
  return std::make_shared<std::istringstream>(std::move(bytes));
}

// The query record of the add-file route.
struct AddFileQuery {
  std::string Email;
  // Names the file only when the body is a PDF; files listed in a JSON body bring their own names.
  std::string Filename;
  // Used twice by the add-file route: for every file added and again as an argument of the
  // AddFiles call itself.
  std::string Password;
  std::string RequestFileURL;
  bool Vellumark = false;
  bool PdfA = false;
  bool NoGS = false;
  // Has three states. Unset means that the caller said nothing, and the route then takes true; a
  // plain bool could not tell that apart from an explicit false.
  std::optional<bool> AdditionalPage;
  bool NoPrepare = false;
};

// One entry of the "files" list in a JSON body. Both members stay empty when the entry leaves them
// out or is null.
struct NewFile {
  std::string Filename;  // "name"
  std::string FileURL;   // "url"
};

// Booleans of the query binder: the forms of ParseBool, the empty value counting as false.
Status BindQueryBool(const Request& request, std::string_view name, bool& out) {
  const std::string value = request.QueryParam(name);
  // The empty value is settled here because it must count as false, whatever ParseBool makes of
  // it.
  if (value.empty()) {
    out = false;
    return {};
  }
  // A value that ParseBool rejects leaves through NV_TRY before the output is written, so the
  // field keeps its earlier value.
  auto parsed = NV_TRY(strings::ParseBool(value));
  out = parsed;
  return {};
}

// Collects the query values before the body is looked at. One unreadable boolean fails the whole
// record, so the route never works with a half-bound query.
Result<AddFileQuery> BindAddFileQuery(const Request& request) {
  AddFileQuery q;
  q.Email = request.QueryParam("email");
  q.Filename = request.QueryParam("filename");
  q.Password = request.QueryParam("password");
  q.RequestFileURL = request.QueryParam("request-url");
  // Each query name is paired with the address of its field, so a new plain flag needs one more
  // pair here and, to be settable from a JSON body, a branch in BindAddFileBody.
  for (auto [name, field] : {std::pair{"vellumark", &q.Vellumark}, std::pair{"pdf-a", &q.PdfA},
                             std::pair{"no-gs", &q.NoGS}, std::pair{"no-prepare", &q.NoPrepare}}) {
    if (Status bound = BindQueryBool(request, name, *field); !bound) return Fail(bound.error());
  }
  // Presence is tested apart from the value. Without the parameter the field stays unset and the
  // route later picks true, while "additional-page=" is present but empty, binds as false and
  // turns the page off.
  if (request.HasQueryParam("additional-page")) {
    bool page = false;
    if (Status bound = BindQueryBool(request, "additional-page", page); !bound) return Fail(bound.error());
    q.AdditionalPage = page;
  }
  return q;
}

// The JSON body of the add-file route: "files" and, under their field names in any case, the
// members of the query record, which replace the bound query values.
Status BindAddFileBody(std::string_view body, AddFileQuery& q, std::vector<NewFile>& files) {
  // The last argument turns exceptions off, so malformed text, the empty body included, comes back
  // as a discarded value and is tested on the next line.
  auto value = nlohmann::ordered_json::parse(body, nullptr, false);
  if (value.is_discarded()) return Fail("invalid JSON body");
  // A body of just "null" is accepted: the query values stand and the file list stays as it was
  // passed in.
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail("the body is not a JSON object");
  // Both readers leave the target untouched on null. With "filename=a.pdf" in the query and
  // {"Filename": null} in the body, the name remains "a.pdf".
  auto text = [](const nlohmann::ordered_json& v, std::string& out) -> Status {
    if (v.is_null()) return {};
    if (!v.is_string()) return Fail("expected a text");
    out = v.get<std::string>();
    return {};
  };
  // Accepts only real JSON booleans; the text "true", which the query binder would take, is an
  // error here.
  auto flag = [](const nlohmann::ordered_json& v, bool& out) -> Status {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return Fail("expected a boolean");
    out = v.get<bool>();
    return {};
  };
  // Members are applied in the order of the body. Since names match in any case, "email" and
  // "EMAIL" are two members, and the later one wins.
  for (const auto& [key, member] : value.items()) {
    // Starts each round as a success, so a member that matches no branch below is passed over
    // without an error.
    Status bound;
    if (strings::EqualFoldAscii(key, "files")) {
      if (member.is_null()) {
        // A null list empties what an earlier spelling of the same member had filled.
        files.clear();
        continue;
      }
      if (!member.is_array()) return Fail("\"files\" is not a list");
      // A later list replaces an earlier one and is not joined to it: {"files": [a], "Files": [b]}
      // leaves only b.
      files.clear();
      for (const auto& entry : member) {
        NewFile file;
        // A null entry is let through and still adds a file with empty name and URL, so the list
        // keeps one element for each entry of the body.
        if (!entry.is_object() && !entry.is_null()) return Fail("a \"files\" entry is not an object");
        if (entry.is_object()) {
          for (const auto& [name, field] : entry.items()) {
            if (strings::EqualFoldAscii(name, "name")) bound = text(field, file.Filename);
            if (strings::EqualFoldAscii(name, "url")) bound = text(field, file.FileURL);
            // Tested after every field, because the next matching field would overwrite the
            // failure held in the same variable.
            if (!bound) return bound;
          }
        }
        files.push_back(std::move(file));
      }
    } else if (strings::EqualFoldAscii(key, "Email")) {
      bound = text(member, q.Email);
    } else if (strings::EqualFoldAscii(key, "Filename")) {
      bound = text(member, q.Filename);
    } else if (strings::EqualFoldAscii(key, "Password")) {
      bound = text(member, q.Password);
    } else if (strings::EqualFoldAscii(key, "RequestFileURL")) {
      bound = text(member, q.RequestFileURL);
    } else if (strings::EqualFoldAscii(key, "Vellumark")) {
      bound = flag(member, q.Vellumark);
    } else if (strings::EqualFoldAscii(key, "PdfA")) {
      bound = flag(member, q.PdfA);
    } else if (strings::EqualFoldAscii(key, "NoGS")) {
      bound = flag(member, q.NoGS);
    } else if (strings::EqualFoldAscii(key, "NoPrepare")) {
      bound = flag(member, q.NoPrepare);
    } else if (strings::EqualFoldAscii(key, "AdditionalPage")) {
      if (member.is_null()) {
        // Unlike the other members, null does change this one: it goes back to unset. With
        // "additional-page=false" in the query and {"AdditionalPage": null} in the body, the route
        // ends up with true.
        q.AdditionalPage.reset();
      } else {
        bool page = false;
        bound = flag(member, page);
        // The value is stored even when the reader failed, which does no harm: the check after the
        // branches returns that failure, and the route then drops the whole record.
        q.AdditionalPage = page;
      }
    }
    if (!bound) return bound;
  }
  return {};
}

// Changes the name or the email of the signer who is found by the current "email". The document
// comes as the raw body, and the parameters are checked first so that a bad call is answered
// before the body is read. The handler holds its own share of the factory, which therefore lives
// at least as long as the handler.
Handler editSignatureRequest(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    const std::string email = request.QueryParam("email");
    const std::string new_email = request.QueryParam("new-email");
    const std::string new_name = request.QueryParam("new-name");
    if (email.empty()) return Text(response, 400, "email param is required");
    // One of the two new values is enough. The other is passed on empty, so EditRequest receives
    // both fields in either case.
    if (new_email.empty() && new_name.empty()) {
      return Text(response, 400, "either new-email or new-name param is required");
    }
    auto body = request.ReadAll();
    if (!body) return Text(response, 400, body.error().Text());
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    // Only the document is set here; the body is taken as the file itself and not as a reference
    // to parse.
    operations::FileReference file;
    file.Document = DocumentOf(std::move(*body));
    api::IdentityData identity;
    identity.Name = new_name;
    identity.Email = new_email;
    Status edited = service->EditRequest(request.context(), std::move(file), email, identity);
    if (!edited) return JsonString(request, response, RequestFailureStatus(edited.error()), edited.error().Text());
    return Empty(response, 204);
  };
}

// The routes that act on a document named by the body and answer 204: cancel, confirm
// decline and cancel all.
// The action reads its query values ("email", "note") from the request.
using DocumentAction = std::function<Status(const operations::Service&, const Request&, operations::FileReference)>;

// Holds the steps that the three actions share: read the file reference, get the service, run the
// action, turn its result into an answer. The action supplies only the service call, so parsing
// and error answers stay the same for all three.
Handler DocumentActionRoute(Services services, DocumentAction action) {
  return [services = std::move(services), action = std::move(action)](Request& request, Response& response) -> Status {
    auto file = parseFileReferenceFromBody(request);
    if (!file) {
      // An error that already is an HTTP error is returned as the handler's own failure and not
      // answered here; every other parsing error becomes a bad-request answer.
      if (IsHttpError(file.error())) return Fail(file.error());
      return badRequestResponse(request, response, file.error());
    }
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    // The reference is moved into the action, so nothing after this line may read the file.
    Status done = action(*service, request, std::move(*file));
    // These actions use the status mapping with signer, whereas the list, status and file status
    // routes use the one without.
    if (!done)
      return errorResponse(request, response, StatusForErrorCode(done.error(), CodeMapping::WithSigner), done.error());
    return Empty(response, 204);
  };
}

// Lists the requests that belong to the document sent in the form. The service has to exist before
// the form is read, because the form parser takes it as an argument.
Handler listSignatureRequest(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    auto file = NV_TRY(parseInputFileFromForm(request, response, *service));
    // No file and no error means that there is nothing left to do: the parser was given the
    // response, and the handler must not write a second answer.
    if (!file.has_value()) return {};
    auto listed = service->ListRequests(request.context(), std::move(*file));
    if (!listed) {
      return errorResponse(request, response, StatusForErrorCode(listed.error(), CodeMapping::WithoutSigner),
                           listed.error());
    }
    // Created as an array on purpose: a default JSON value is null, so a document without requests
    // would otherwise answer null where a client expects [].
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : listed->Requests) list.push_back(api::ToJson(r));
    return Json(request, response, 200, list);
  };
}

// Reads one request by its link. Link and password are handed on as given, so an empty link is
// left for the service to judge, unlike in the reminder route, which refuses it here.
Handler getSignatureRequest(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    const std::string link = request.QueryParam("request_url");
    const std::string password = request.QueryParam("password");
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    auto status = service->GetSignatureRequest(request.context(), link, password);
    if (!status) {
      return errorResponse(request, response, StatusForErrorCode(status.error(), CodeMapping::WithoutSigner),
                           status.error());
    }
    return Json(request, response, 200, operations::ToJson(*status));
  };
}

Handler signatureRequestFileStatus(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto form = ReadForm(request);
    if (!form) {
      if (IsHttpError(form.error())) return Fail(form.error());
      return errorResponse(request, response, 400, form.error());
    }
    // The link as "file_url", or else as "file".
    std::string file_url = form->Values.Get("file_url");
    // The second field is read only when the first is empty; when both are sent, "file_url" wins.
    if (file_url.empty()) file_url = form->Values.Get("file");
    const std::string password = form->Values.Get("password");
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    auto input = operations::OpenInputFile(request.context(), file_url, password, false, *service);
    if (!input) return errorResponse(request, response, 400, input.error());
    operations::FileReference file;
    // The URL reported by the opened input takes precedence, and the link from the form fills in
    // when the input carries none. The operation thus gets a URL whenever either of the two has
    // one.
    file.URL = input->URL.empty() ? file_url : input->URL;
    file.Document = input->Document;
    auto status = service->FileStatus(request.context(), std::move(file));
    if (!status) {
      return errorResponse(request, response, StatusForErrorCode(status.error(), CodeMapping::WithoutSigner),
                           status.error());
    }
    return Json(request, response, 200, operations::ToJson(*status));
  };
}

// Sends a reminder for the request behind the link; the optional text in "message" is passed on
// unchecked.
Handler remindSignatureRequest(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    const std::string link = request.QueryParam("request_url");
    if (link.empty()) return Text(response, 400, "request_url param is required");
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    Status sent = service->SendReminder(request.context(), link, request.QueryParam("message"));
    if (!sent) {
      const int upstream = upstreamAPIStatusCode(sent.error());
      // Only these three upstream codes reach the caller unchanged. An upstream 404 answers 404,
      // while an upstream 429 or 503 answers 500.
      const int status = upstream == 401 || upstream == 403 || upstream == 404 ? upstream : 500;
      return JsonString(request, response, status, sent.error().Text());
    }
    return Empty(response, 200);
  };
}

// Adds files to an existing request, either one PDF sent as the body or a JSON list of URLs.
// Query, body, language and document key are all settled before the single AddFiles call, so a
// refused input leaves the request unchanged.
Handler addFileToRequest(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    const Context& ctx = request.context();
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    const std::string content_type = request.Header("Content-Type");
    auto media = ParseMediaType(content_type);
    if (!media) {
      return Text(response, 400, fmt::format("invalid content type: {}", logs::Quote(media.error().Text())));
    }
    // Has to come before the body: a JSON body writes its members over this same record, and
    // everything below reads the merged result.
    auto query = BindAddFileQuery(request);
    if (!query) {
      logs::Error(ctx, "Could not decode query parameters", {{"error", query.error()}});
      // The detail goes to the log only, and the caller gets a fixed text; the body errors below
      // are handled in the same way.
      return Text(response, 400, "Could not decode query parameters");
    }
    std::vector<operations::AddFileParams> files;
    if (media->Type == "application/pdf") {
      auto body = request.ReadAll();
      // HTTP errors are returned untouched and tested first, since the branch below would turn
      // them into a plain 400.
      if (!body && IsHttpError(body.error())) return Fail(body.error());
      if (!body) {
        logs::Log(ctx, FailureLevel(ctx, body.error()), "Could not read PDF content from request body",
                  {{"error", body.error()}});
        return Text(response, 400, "Could not read PDF file from request.");
      }
      operations::AddFileParams file;
      file.Filename = query->Filename;
      file.Password = query->Password;
      file.Document = DocumentOf(std::move(*body));
      files.push_back(std::move(file));
    } else if (media->Type == "application/json") {
      std::vector<NewFile> listed;
      auto body = request.ReadAll();
      if (!body && IsHttpError(body.error())) return Fail(body.error());
      // Joins a failed read and a failed decode into one status, so that both share the log line
      // and the answer below.
      Status bound = body ? BindAddFileBody(*body, *query, listed) : Status(Fail(body.error()));
      if (!bound) {
        logs::Error(ctx, "Could not decode request body", {{"error", bound.error()}});
        return Text(response, 400, "Could not decode request body");
      }
      for (const NewFile& entry : listed) {
        operations::AddFileParams file;
        file.Filename = entry.Filename;
        // There is one password for the whole call, so every listed file receives the same one.
        file.Password = query->Password;
        // Only the URL is set and the document stays unset; nothing is fetched in this route.
        file.URL = entry.FileURL;
        files.push_back(std::move(file));
      }
    } else {
      return Text(response, 400, "Expected a JSON or PDF body");
    }
    auto lang = language::ParseLang(ctx, request.Header("Accept-Language"));
    if (!lang) return Text(response, 400, lang.error().Text());
    auto key = NV_TRY(RequestDocumentKey(request, response));
    // An empty key result ends the request without a further answer, as RequestDocumentKey was
    // handed the response.
    if (!key) return {};
    pdf::processor::PrepareParams prepare;
    prepare.Scope = std::string(pdf::processor::kScopeSign);
    prepare.Lang = *lang;
    prepare.DigitalArchive = query->Vellumark;
    prepare.PdfA = query->PdfA;
    // The query flag is negative and the parameter positive: "no-gs=true" gives false here, and a
    // missing flag gives true.
    prepare.UseGS = !query->NoGS;
    // The unset state is resolved here, so a page is added unless the query or the body said
    // false.
    prepare.SignaturePage = query->AdditionalPage.value_or(true);
    prepare.EncryptionHexKey = key->hex;
    Status added = service->AddFiles(ctx, query->NoPrepare, query->Password, query->RequestFileURL, std::move(prepare),
                                     std::move(files));
    if (!added) {
      logs::Log(ctx, FailureLevel(ctx, added.error()), "Could not add new file to signature request",
                {{"error", added.error()}});
      // Every failure of the operation answers 500 with a fixed text; its cause is found only in
      // the log.
      return JsonString(request, response, 500, "Could not add new file to signature request");
    }
    return Empty(response, 200);
  };
}

}  // namespace

// Binds each route name to its handler. Each factory function copies the shared pointer, so the
// handlers work on one and the same service factory.
void AddRequestAdminRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["editSignatureRequest"] = editSignatureRequest(services);
  // The three lambdas differ in what they read: cancel takes "email" and "note", confirm decline
  // only "email", and cancel all only "note". They capture nothing and read the query on each
  // call, so no state passes from one request to the next.
  handlers["cancelSignatureRequest"] =
      DocumentActionRoute(services, [](const operations::Service& s, const Request& r, operations::FileReference file) {
        return s.CancelRequest(r.context(), std::move(file), r.QueryParam("email"), r.QueryParam("note"));
      });
  handlers["confirmDeclineSignatureRequest"] =
      DocumentActionRoute(services, [](const operations::Service& s, const Request& r, operations::FileReference file) {
        return s.ConfirmDecline(r.context(), std::move(file), r.QueryParam("email"));
      });
  handlers["cancelAllSignatureRequest"] =
      DocumentActionRoute(services, [](const operations::Service& s, const Request& r, operations::FileReference file) {
        return s.CancelAllRequests(r.context(), std::move(file), r.QueryParam("note"));
      });
  handlers["listSignatureRequest"] = listSignatureRequest(services);
  handlers["getSignatureRequest"] = getSignatureRequest(services);
  handlers["signatureRequestFileStatus"] = signatureRequestFileStatus(services);
  handlers["remindSignatureRequest"] = remindSignatureRequest(services);
  handlers["addFileToRequest"] = addFileToRequest(services);
}

}  // namespace norvanta::server
