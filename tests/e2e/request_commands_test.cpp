// The signature-request commands through the built program against the fake service: a
// request is created for a local document, then administered through its sign link.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e/uxm_test.hpp"
#include "fake/fake_archive.hpp"
#include "fake/fake_service.hpp"
#include "fake/fake_signature_requests.hpp"
#include "support/one_page_pdf.hpp"

namespace norvanta::e2e::request_commands {
namespace {

using fake::Answer;
using fake::Base;
using Json = nlohmann::ordered_json;

// Runs the built program's request commands as a user would and checks both ends: exit status and
// printed text on one side, the calls and stored documents recorded by the fake service on the
// other. The fixture answers the account queries up front, and each test writes its PDFs to the
// scratch directory before starting the program. The administration test first creates a request,
// then feeds the printed link and password, plus the file id the service recorded, to the later
// commands. Its canned answers need that file id, so they are registered after the creation.
class RequestCommands : public UxmTest {
 protected:
  // The inherited fake is built before these members, so both helpers can attach to it here. An
  // object is ignored in front of "::", so fake::FakeArchive still names the namespace while
  // fake.Url uses the object.
  RequestCommands() : archive(fake), requests(fake, "https://app.example") {
    service_args = {"--api", fake.Url(Base::Api), "--token", "tok-1"};
    env = archive.ConfiguredBases();
    // The doubled braces matter: nlohmann turns a list into an object when each element is a pair
    // starting with a string. With single braces, {"shortener_url", url} would become an array of
    // two strings.
    Json user = {{"email", "requester@example.com"},
                 {"features",
                  {{"digital_archive", {{"shortener_url", fake.Url(Base::ShortLinks)}}},
                   {"esigning", {{"pades_sign", true}}},
                   {"document_store", {{"store_base_url", fake.Url(Base::Store)}}}}}};
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, user.dump()));
    fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    auto path = scratch.dir() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a program started afterwards reads the file. Binary mode keeps the PDF's bytes and offsets
    // unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Creates a password-protected request for one document; returns the printed result.
  Json CreateRequest() {
    std::string doc = WriteFile("contract.pdf", test_support::OnePagePdf("<< /Title (contract) >>"));
    Ran r = Uxm({"request", "create", doc, "--email", "signer@example.com", "--first-name", "Ann", "--last-name", "Lee",
                 "--with-password", "--message", "Bitte <sign> & return"});
    // ASSERT_EQ needs a function returning void, so a failure is recorded here without stopping.
    // The caller then gets an empty object and has to check for "request_url" before using the
    // result.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.status == 0 ? Json::parse(r.out) : Json::object();
  }

  fake::FakeArchive archive;
  fake::FakeSignatureRequests requests;
};

TEST_F(RequestCommands, CreatePrintsTheSignLinkAndThePasswordOnce) {
  std::string doc = WriteFile("contract.pdf", test_support::OnePagePdf("<< /Title (contract) >>"));
  Ran r = Uxm({"-vvvv", "request", "create", doc, "--email", "signer@example.com", "--first-name", "Ann", "--last-name",
               "Lee", "--with-password", "--message", "Bitte <sign> & return"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json result = Json::parse(r.out);
  const std::string link = result["request_url"];
  const std::string password = result["password"];
  EXPECT_TRUE(link.starts_with("https://app.example/sign?")) << link;
  // The checks below split the link at '#'. Without one, find gives npos and npos + 1 wraps to 0,
  // so the key check would search the log for the whole link.
  EXPECT_NE(link.find('#'), std::string::npos);
  EXPECT_FALSE(password.empty());
  // The link is written as is ("&" not escaped), indented by two spaces.
  EXPECT_TRUE(r.out.starts_with("{\n  \"request_url\": \"")) << r.out;
  EXPECT_NE(r.out.find(link.substr(0, link.find('#'))), std::string::npos);
  // Neither the password nor the link's key reaches the logs.
  EXPECT_EQ(r.err.find(password), std::string::npos);
  EXPECT_EQ(r.err.find(link.substr(link.find('#') + 1)), std::string::npos);
  // Finding this message shows that the log was really written, so the two absence checks above
  // did not pass merely because it was empty.
  EXPECT_NE(r.err.find("msg=\"Signature request created\""), std::string::npos) << r.err;

  auto created = requests.Created();
  ASSERT_EQ(created.size(), 1u);
  // The reference points into the local `created`, which has to outlive it. The size is asserted
  // first because indexing an empty list would be undefined.
  const Json& signer = created[0]["signers"][0];
  EXPECT_EQ(signer["email"], "signer@example.com");
  EXPECT_EQ(signer["first_name"], "Ann");
  EXPECT_EQ(signer["message"], "Bitte <sign> & return");
  EXPECT_EQ(signer["envelope_items"][0]["filename"], "contract.pdf");
  EXPECT_EQ(archive.StoredCount(), 1u);
}

// A request of several documents reads the account once, not once for each document prepared.
TEST_F(RequestCommands, ARequestOfSeveralDocumentsReadsTheAccountOnce) {
  std::vector<std::string> args = {"request", "create"};
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    // Each title carries the file's name, for example "<< /Title (b.pdf) >>", so the three
    // documents differ in content as well as in path.
    args.push_back(WriteFile(name, test_support::OnePagePdf(std::string("<< /Title (") + name + ") >>")));
  }
  args.insert(args.end(), {"--email", "signer@example.com", "--first-name", "Ann", "--last-name", "Lee"});
  Ran r = Uxm(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(requests.Created().size(), 1u);
  EXPECT_EQ(requests.Created()[0]["signers"][0]["envelope_items"].size(), 3u);
  // Reading the account for each document would give 3 here instead of 1.
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/user").size(), 1u);
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/user/identity").size(), 1u);
}

TEST_F(RequestCommands, CreateRefusesConflictingInputsBeforeSending) {
  struct Case {
    std::vector<std::string> args;
    // The exact standard output expected. Empty means that only the start of the message is
    // compared, since the rest is the JSON parser's own wording.
    std::string out;
  };
  std::string doc = WriteFile("a.pdf", test_support::OnePagePdf("<< >>"));
  const Case cases[] = {
      {{"request", "create", "--send-email"}, "no email specified with send-email enabled\n"},
      {{"request", "create", doc, "--name", "A", "--last-name", "B"},
       "if 'name' is set, 'first-name', 'middle-names' and 'last-name' should be omitted\n"},
      {{"request", "create", doc, "--signature-card", "{nope"}, ""},
  };
  for (const auto& c : cases) {
    Ran r = Uxm(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    if (!c.out.empty())
      EXPECT_EQ(r.out, c.out);
    else
      EXPECT_TRUE(r.out.starts_with("failed to parse signature-card JSON: ")) << r.out;
  }
  // Checked after the loop, so it covers all three cases: a refused command must not leave a
  // request at the service.
  EXPECT_TRUE(requests.Created().empty());
  // A disallowed option value is reported on standard error, unlike the conflicts above, whose
  // messages go to standard output.
  Ran tsp = Uxm({"request", "create", "--tsp", "other"});
  EXPECT_EQ(tsp.status, 1);
  EXPECT_NE(tsp.err.find("value not allowed"), std::string::npos) << tsp.err;
}

TEST_F(RequestCommands, SingleRequestPrintsTheLinkThenThePassword) {
  std::string doc = WriteFile("one.pdf", test_support::OnePagePdf("<< >>"));
  Ran r = Uxm({"request", doc, "--email", "x@example.com", "--name", "X"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("https://app.example/sign?")) << r.out;
  // A single newline means the link is the whole output: this run does not pass --with-password,
  // so no password line follows.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(requests.Created().at(0)["signers"][0]["name"], "X");
  // Without an argument the document comes from standard input and has no name.
  Ran piped = Uxm({"request", "--email", "y@example.com"}, test_support::OnePagePdf("<< /Title (piped) >>"));
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  // The default "absent" tells a missing key from an empty one: the field must be sent, and sent
  // as "". The PDF's title "piped" must not be used as the name.
  EXPECT_EQ(requests.Created().at(1)["signers"][0]["envelope_items"][0].value("filename", "absent"), "");
  EXPECT_EQ(requests.Created().at(0)["signers"][0]["envelope_items"][0]["filename"], "one.pdf");
  Ran no_email = Uxm({"request", doc});
  EXPECT_EQ(no_email.status, 1);
  EXPECT_NE(no_email.err.find("required flag(s) \"email\" not set"), std::string::npos) << no_email.err;
}

// The administration commands open the document through the request's sign link.
TEST_F(RequestCommands, AdministrationThroughTheSignLink) {
  Json created = CreateRequest();
  // CreateRequest returns an empty object on failure, so stop here before reading fields that do
  // not exist.
  ASSERT_TRUE(created.contains("request_url"));
  const std::string link = created["request_url"];
  const std::string password = created["password"];
  const std::string file_id = requests.Created().at(0)["signers"][0]["envelope_items"][0]["file_id"];
  // The signer's name holds characters special to HTML to test how they are printed, and the uid
  // "u-1" reappears in the path of the cancelling call.
  const std::string listing =
      R"([{"id":"sr-1","legal_weight":"SES","jurisdiction":"","cancelled":false,"signed":false,)"
      R"("signer":{"email":"signer@example.com","uid":"u-1","name":"<b>&"},"requester":{"email":"r@example.com"},)"
      R"("created_at":"2026-01-02T03:04:05Z"}])";
  fake.On(Base::Api, "GET", "/signature/" + file_id + "/request", Answer::Json(200, listing));
  // The wildcard accepts a DELETE on whatever path, so success alone proves little. The recorded
  // paths checked below tell cancelling one signer from cancelling all.
  fake.On(Base::Api, "DELETE", "*", Answer::Status(200));
  fake.On(Base::Api, "POST", "/signature/request", Answer::Status(200));
  fake.On(Base::Api, "POST", "/signing-processes/send-invitation", Answer::Status(200));

  Ran listed = Uxm({"request", "list", link, "--password", password});
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("\"name\": \"\\u003cb\\u003e\\u0026\""), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.starts_with("[\n  {\n    \"id\": \"sr-1\"")) << listed.out;

  Ran cancelled =
      Uxm({"request", "cancel", link, "--password", password, "--email", "SIGNER@example.com", "--note", "sorry"});
  ASSERT_EQ(cancelled.status, 0) << cancelled.out << cancelled.err;
  EXPECT_EQ(cancelled.out, "");
  auto deletes = fake.Requests(Base::Api, "DELETE", "/signature/" + file_id + "/u-1");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_NE(deletes[0].body.find("sorry"), std::string::npos) << deletes[0].body;

  Ran all = Uxm({"request", "cancel-all", link, "--password", password});
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(fake.Requests(Base::Api, "DELETE", "/file/" + file_id + "/signature/request").size(), 1u);

  Ran unknown = Uxm({"request", "edit", link, "--password", password, "--email", "nobody@example.com"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("There is no signer with email nobody@example.com"), std::string::npos) << unknown.out;

  Ran edited = Uxm(
      {"request", "edit", link, "--password", password, "--email", "signer@example.com", "--new-name", "Ann B. Lee"});
  ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
  auto edits = fake.Requests(Base::Api, "POST", "/signature/request");
  // The count also covers the edit for the unknown address above: had it posted anything, there
  // would be two.
  ASSERT_EQ(edits.size(), 1u);
  Json edit = Json::parse(edits[0].body);
  EXPECT_EQ(edit.value("name", ""), "Ann B. Lee");
  // Only the name was changed, so the email must be present but empty. A missing key would yield
  // "absent" and fail.
  EXPECT_EQ(edit.value("email", "absent"), "");

  // The canned listing does not mark the signer as declined, so there is nothing to confirm and
  // the command must fail.
  Ran declined = Uxm({"request", "confirm-decline", link, "--password", password, "--email", "signer@example.com"});
  EXPECT_EQ(declined.status, 1);
  EXPECT_NE(declined.out.find("is not declined"), std::string::npos) << declined.out;

  // Unlike the commands above, remind is given the link without the password.
  Ran reminded = Uxm({"request", "remind", link, "-m", "please"});
  ASSERT_EQ(reminded.status, 0) << reminded.out << reminded.err;
  EXPECT_EQ(reminded.out, "Reminder sent successfully\n");
  auto invitations = fake.Requests(Base::Api, "POST", "/signing-processes/send-invitation");
  ASSERT_EQ(invitations.size(), 1u);
  EXPECT_EQ(Json::parse(invitations[0].body)["message"], "please");
}

TEST_F(RequestCommands, AnUnreadableInputNamesItsArgument) {
  Ran r = Uxm({"request", "cancel", "missing.pdf", "--email", "a@example.com"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"error_code\": \"unable_to_open_input_file\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"message\": \"error opening input file missing.pdf\""), std::string::npos) << r.out;
  // The same missing file is reported by list as plain text, while cancel wraps it in JSON with an
  // error code.
  Ran listed = Uxm({"request", "list", "missing.pdf"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_TRUE(listed.out.starts_with("error opening input file missing.pdf err: ")) << listed.out;
}

TEST_F(RequestCommands, EvidenceDownloadWritesTheArchive) {
  auto out = scratch.dir() / "evidence.zip";
  // RunProgram is called directly to set an environment variable for this run, so the service
  // address is passed explicitly.
  Ran r = RunProgram(kUxm,
                     {"request", "download-evidence", "--request-url", "https://app.example/sign?x=1", "-o",
                      out.string(), "--api", fake.Url(Base::Api)},
                     {{"ENABLE_EVIDENCE_DOWNLOAD_MOCK", "1"}}, scratch);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string zip = Slurp(out);
  // Zip data begins with the letters "PK". A failure prints the size rather than the binary
  // content.
  EXPECT_TRUE(zip.starts_with("PK")) << zip.size();
  // The parent directories "no/such" do not exist, so the output file cannot be created.
  Ran unwritable = Uxm({"request", "download-evidence", "--request-url", "https://app.example/sign?x=1", "-o",
                        (scratch.dir() / "no" / "such" / "dir.zip").string()});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.out.find("\"message\": \"Unable to open output file\""), std::string::npos) << unwritable.out;
  // Covers both runs: neither the successful download nor the failed one may have queried a
  // signature path.
  EXPECT_TRUE(fake.Requests(Base::Api, "*", "/signature/*").empty());
}

}  // namespace
}  // namespace norvanta::e2e::request_commands
