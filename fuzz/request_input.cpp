// The document of a Local API administration route. The input is "content type\nbody": the
// request made of it is read as a body reference and as a form (unless the form names a link,
// which would be fetched). A PDF body or an uploaded "file" is the document byte for byte. Then
// the body is sent as the link of a JSON body and as the one upload of a multipart form, and
// must come back as sent.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "server/form.hpp"
#include "server/media_type.hpp"
#include "server/request_input.hpp"
#include "server_support.hpp"

namespace {

using namespace norvanta;

void FromBody(std::string_view content_type, std::string_view body) {
  auto request = fuzz::MakeRequest("POST", "/d", fuzz::ContentType(content_type), std::string(body));
  auto reference = server::parseFileReferenceFromBody(*request);
  if (!reference) return;
  auto media = server::ParseMediaType(content_type);
  fuzz::Require(media && (media->Type == "application/pdf" || media->Type == "application/json"),
                "only a PDF or JSON body names a document", content_type);
  if (media->Type == "application/pdf") {
    fuzz::Require(reference->Document && fuzz::ReadRest(*reference->Document) == body, "a PDF body is the document");
  } else {
    fuzz::Require(!reference->URL.empty() && !reference->Document, "a JSON body names a link");
  }
}

void FromForm(std::string_view content_type, std::string_view body) {
  // The form as the route will see it: a link in it would be fetched, so such forms are left.
  auto copy = fuzz::MakeRequest("POST", "/d", fuzz::ContentType(content_type), std::string(body));
  auto form = server::ReadForm(*copy);
  if (form && !form->Values.Get("url").empty()) return;

  auto request = fuzz::MakeRequest("POST", "/d", fuzz::ContentType(content_type), std::string(body));
  fuzz::Answer answer;
  auto response = fuzz::Capture(answer);
  auto reference = server::parseInputFileFromForm(*request, *response, operations::Service());
  if (!form) fuzz::Require(!reference || !*reference, "an unreadable form names no document");
  if (!reference) return;
  if (!*reference) {
    fuzz::Require(answer.status == 400, "a refused form answers 400", answer.body);
    return;
  }
  const auto uploads = form->FilesOf("file");
  fuzz::Require(
      !uploads.empty() && (*reference)->Document && fuzz::ReadRest(*(*reference)->Document) == uploads.front()->Data,
      "the document is the first uploaded file");
}

void AsSent(std::string_view data) {
  std::string json;
  try {
    json = nlohmann::json{{"url", data}}.dump();
  } catch (const nlohmann::json::exception&) {
    json.clear();  // a text that is not UTF-8 has no JSON form
  }
  if (!json.empty()) {
    auto request = fuzz::MakeRequest("POST", "/d", fuzz::ContentType("application/json"), json);
    auto reference = server::parseFileReferenceFromBody(*request);
    fuzz::Require(data.empty() ? !reference : reference && reference->URL == data, "a JSON link comes back as sent",
                  json);
  }

  std::string boundary = "b";
  for (int n = 0; data.find(boundary) != std::string_view::npos; ++n) boundary = "b" + std::to_string(n) + "x";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n\r\n" +
                           std::string(data) + "\r\n--" + boundary + "--\r\n";
  auto request = fuzz::MakeRequest("POST", "/d", fuzz::ContentType("multipart/form-data; boundary=" + boundary), body);
  fuzz::Answer answer;
  auto response = fuzz::Capture(answer);
  auto reference = server::parseInputFileFromForm(*request, *response, operations::Service());
  fuzz::Require(reference && *reference && (*reference)->Document && fuzz::ReadRest(*(*reference)->Document) == data,
                "an upload is the document", answer.body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 2);
  FromBody(fields[0], fields[1]);
  FromForm(fields[0], fields[1]);
  AsSent(fields[1]);
  return 0;
}
