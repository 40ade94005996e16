#include <cmath>

#include <fmt/format.h>

#include "platform/api/oneshot/records.hpp"
#include "platform/api/record_json.hpp"

namespace norvanta::api::oneshot {

using json::FieldReader;

namespace {

std::string FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

}  // namespace

Json ToJson(const SignaturePosition& v) {
  Json j = Json::object();
  j["pageNo"] = v.PageNo;
  j["llx"] = v.X;
  j["lly"] = v.Y;
  j["height"] = v.Height;
  j["rotate"] = v.Rotate;
  j["positioning"] = v.Positioning;
  return j;
}

Json ToJson(const SignatureDocument& v) {
  Json j = Json::object();
  j["filename"] = v.Name;
  j["url"] = v.URL;
  j["position"] = v.Position ? ToJson(*v.Position) : Json(nullptr);
  return j;
}

Json ToJson(const CreateProcessRequest& v) {
  Json j = Json::object();
  j["reference"] = v.Reference;
  j["id_provider"] = v.IDProvider;
  j["require_aml_compliance"] = v.RequireAMLCompliance;
  j["redirect_success_url"] = v.RedirectSuccessURL;
  j["redirect_failure_url"] = v.RedirectFailureURL;
  j["webhook_url"] = v.WebhookURL;
  j["citizenship"] = v.Citizenship;
  j["date_of_birth"] = v.DateOfBirth;
  j["first_name"] = v.FirstName;
  j["last_name"] = v.LastName;
  j["phone_number"] = v.PhoneNumber;
  // An absent list is written as null, as every member is always written.
  j["documents"] = api::detail::ListJson(v.SignatureDocument);
  j["jurisdiction"] = v.Jurisdiction;
  j["legal_weight"] = v.LegalWeight;
  j["accept_language"] = v.AcceptLanguage;
  j["gender"] = v.Gender;
  j["email"] = v.Email;
  return j;
}

Status FromJson(const Json& v, CreateProcessResponse& out) {
  FieldReader r(v, "CreateProcessResponse");
  r.Text("processID", out.ProcessID);
  r.Text("process_url", out.ProcessURL);
  r.Text("new_session_url", out.NewSessionURL);
  r.Text("start_url", out.StartURL);
  return r.Done();
}

Status FromJson(const Json& v, SignedDocument& out) {
  FieldReader r(v, "SignedDocument");
  r.Text("filename", out.Filename);
  r.Text("url", out.URL);
  return r.Done();
}

Status FromJson(const Json& v, ProcessOutput& out) {
  FieldReader r(v, "ProcessOutput");
  r.Records("documents", out.SignedDocument);
  r.Text("evidences_url", out.EvidencesURL);
  return r.Done();
}

Status FromJson(const Json& v, Process& out) {
  FieldReader r(v, "Process");
  r.Record("output", out.Output);
  return r.Done();
}

Status FromJson(const Json& v, OneShotProcess& out) {
  FieldReader r(v, "OneShotProcess");
  r.Record("process", out.Process);
  return r.Done();
}

Status FromJson(const Json& v, ValidationError& out) {
  FieldReader r(v, "ValidationError");
  r.Text("field", out.Field);
  r.Any("value", out.Value);
  r.Text("reason", out.Reason);
  return r.Done();
}

Status FromJson(const Json& v, ErrorResponse& out) {
  FieldReader r(v, "ErrorResponse");
  r.Text("type", out.Type);
  r.Text("title", out.Title);
  r.Text("detail", out.Detail);
  r.Records("validation_errors", out.ValidationErrors);
  return r.Done();
}

std::string DefaultText(const CreateProcessRequest& v) {
  std::string docs;
  for (const auto& d : v.SignatureDocument) {
    if (!docs.empty()) docs.push_back(' ');
    std::string position = "<nil>";
    if (d.Position) {
      const auto& p = *d.Position;
      position = fmt::format("&{{{} {} {} {} {} {}}}", p.PageNo, FloatText(p.X), FloatText(p.Y), FloatText(p.Height),
                             p.Rotate, p.Positioning);
    }
    docs += fmt::format("{{{} {} {}}}", d.Name, d.URL, position);
  }
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {} {} [{}] {} {} {} {} {}}}", v.Reference, v.IDProvider,
                     v.RequireAMLCompliance, v.RedirectSuccessURL, v.RedirectFailureURL, v.WebhookURL, v.Citizenship,
                     v.DateOfBirth, v.FirstName, v.LastName, v.PhoneNumber, docs, v.Jurisdiction, v.LegalWeight,
                     v.AcceptLanguage, v.Gender, v.Email);
}

}  // namespace norvanta::api::oneshot
