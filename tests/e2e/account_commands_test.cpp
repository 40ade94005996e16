// The account, status, signing-process and prescription commands through the built program
// against the fake service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "support/external_tool.hpp"

namespace norvanta::e2e::account_commands {
namespace {

using fake::Answer;
using fake::Base;
using Json = nlohmann::ordered_json;

// Runs the built program with its API and partner addresses pointed at one fake service, whose
// journal the tests then read to see what was sent.
class AccountCommands : public UxmTest {
 protected:
  AccountCommands() : UxmTest({Base::Api, Base::Partner}) {
    // The base class has already been built here, so the fake service can give the addresses these
    // flags need.
    service_args = {"--api", fake.Url(Base::Api), "--jev-api", fake.Url(Base::Partner), "--token", "tok-1"};
  }
  // The one request of the run that is not the configuration fetch.
  fake::Request OnlyCall(Base base, const std::string& method, const std::string& path) {
    auto found = fake.Requests(base, method, path);
    // A wrong count is recorded but does not end the test. The empty request returned when nothing
    // was found keeps the caller's checks from reading past the end. Requests pile up in the
    // journal, so a test that sends the same method and path again has to clear it first.
    EXPECT_EQ(found.size(), 1u) << method << " " << path;
    return found.empty() ? fake::Request{} : found[0];
  }
};

// `user`, `health` and `qes check` escape "<", ">" and "&"; the identity, organisation and
// signing-process records keep them.
TEST_F(AccountCommands, StatusAndAccountOutputs) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"email":"<b>&@example.com"})"));
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  fake.On(Base::Api, "GET", "/health",
          Answer::Json(200, R"([{"description":"db <ok>","service_name":"db","status":"UP"}])"));
  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, "pong"));
  fake.On(Base::Api, "POST", "/user/identity/signing-status",
          Answer::Json(200, R"({"StatusForSigningResponse":[{"jurisdiction":"<ch>","signatureLevel":"QES",)"
                            R"("status":"USER_SIGNING_STATUS_OK"}]})"));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The surplus arguments "extra" and "x" must be ignored, not refused. Each output is compared in
  // full, so indentation, key order and the final newline are part of what is checked.
  const Case cases[] = {
      {{"user", "extra"}, "{\n  \"email\": \"\\u003cb\\u003e\\u0026@example.com\"\n}\n"},
      {{"health"},
       "[\n  {\n    \"description\": \"db \\u003cok\\u003e\",\n    \"service_name\": \"db\",\n    \"status\": \"UP\"\n "
       " "
       "}\n]\n"},
      {{"ping", "x"}, "pong\n"},
      {{"qes", "check", "--mobile-number", "+41 79"},
       "{\n  \"StatusForSigningResponse\": [\n    {\n      \"jurisdiction\": \"\\u003cch\\u003e\",\n      "
       "\"signatureLevel\": \"QES\",\n      \"status\": \"USER_SIGNING_STATUS_OK\"\n    }\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    Ran r = Uxm(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  // The four runs share one journal, but each calls a path of its own, so a single match per path
  // is still expected.
  EXPECT_EQ(OnlyCall(Base::Api, "POST", "/user/identity/signing-status").body, R"({"phone_number":"+41 79"})");
  EXPECT_EQ(OnlyCall(Base::Api, "GET", "/ping").Header("Authorization"), "Bearer tok-1");
}

TEST_F(AccountCommands, QesAloneFailsWithoutFetchingTheConfiguration) {
  Ran r = Uxm({"qes", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no command provided\n");
  // An empty journal means that not even the configuration was requested.
  EXPECT_TRUE(fake.Journal().empty());
  // A missing required flag is reported on standard error, unlike the missing subcommand above,
  // whose message goes to standard output.
  Ran missing = Uxm({"qes", "check"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("required flag(s) \"mobile-number\" not set"), std::string::npos) << missing.err;
}

TEST_F(AccountCommands, HealthFailsOnAnUnhealthyAnswer) {
  // The body is a well-formed health list, so the failure has to come from the status code and not
  // from the parsing.
  fake.On(Base::Api, "GET", "/health", Answer::Json(503, R"([{"status":"DOWN"}])"));
  Ran r = Uxm({"health"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error response from the server status: 503"), std::string::npos) << r.out;
}

// A run's own --timeout holds: the fixture's far time limit goes only where the run gives none.
// Any positive timeout ends the call, however small (below the clients' millisecond too), and one
// too large for the clock to add to now sets none instead of ending the call at once.
TEST_F(AccountCommands, ARunsOwnTimeoutEndsAServiceCallThatDoesNotAnswer) {
  Answer never = Answer::Json(200, R"([{"status":"UP"}])");
  never.delay = std::chrono::minutes(2);  // answered then, should the run wait that long
  fake.On(Base::Api, "GET", "/health", never);
  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, "pong"));
  struct Case {
    const char* command;
    const char* timeout;
    int status;
  };
  // The delayed health call must be cut short by each small limit; 1ns and 999us would become zero
  // if cut down to whole milliseconds. The last value is the largest count a signed 64-bit number
  // of nanoseconds can hold, and the one before it is about seven minutes less, so adding either
  // to the present time would overflow. Ping answers at once and must succeed under both.
  const Case cases[] = {
      {"health", "1s", 1},
      {"health", "1ns", 1},
      {"health", "999us", 1},
      {"ping", "2562047h40m", 0},
      {"ping", "2562047h47m16.854775807s", 0},
  };
  for (const Case& c : cases) {
    Ran r = Uxm({c.command, "--timeout", c.timeout});
    EXPECT_EQ(r.status, c.status) << c.timeout << ": " << r.out << r.err;
    // The configuration fetch may be the call that ends.
    if (c.status == 0) {
      EXPECT_EQ(r.out, "pong\n") << c.timeout;
    } else {
      // Only the end of the message is compared, since the address before it depends on which call
      // ran out of time.
      EXPECT_TRUE(r.out.ends_with("\": context deadline exceeded\n")) << c.timeout << ": " << r.out;
    }
  }
}

TEST_F(AccountCommands, IdentityCreateAndStatus) {
  fake.On(Base::Api, "POST", "/user/identity/verify",
          Answer::Json(200, R"({"uid":"id-1","verification_url":"https://idv.example/start?a=1&b=<2>"})"));
  fake.On(Base::Api, "GET", "/user/identity/id-1",
          Answer::Json(200, R"({"uid":"id-1","status":"pending","identification_method":"video"})"));
  Ran created = Uxm({"identity", "create", "--first-name", "Ann", "--last-name", "Lee", "--mobile-phone", "+4179",
                     "--email", "ann@example.com", "--jurisdiction", "ZertES"});
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  // The service's verification_url is printed as identification_url, and its & and < stay
  // unescaped.
  EXPECT_EQ(created.out,
            "{\n  \"uid\": \"id-1\",\n  \"identification_url\": \"https://idv.example/start?a=1&b=<2>\"\n}\n");
  Json sent = Json::parse(OnlyCall(Base::Api, "POST", "/user/identity/verify").body);
  // The two name flags are joined with a space into the one name field the service receives.
  EXPECT_EQ(sent["name"], "Ann Lee");
  EXPECT_EQ(sent["email"], "ann@example.com");
  // An option that was not given is left out of the body, not sent as an empty value.
  EXPECT_FALSE(sent.contains("document_type")) << sent.dump();

  Ran status = Uxm({"identity", "status", "id-1"});
  ASSERT_EQ(status.status, 0) << status.out;
  // The service's uid is printed as id here, while the output of create keeps the name uid.
  EXPECT_EQ(status.out,
            "{\n  \"id\": \"id-1\",\n  \"status\": \"pending\",\n  \"identification_method\": \"video\"\n}\n");
  EXPECT_EQ(OnlyCall(Base::Api, "GET", "/user/identity/id-1").Query(), "simplified-status=true");
}

TEST_F(AccountCommands, OrganisationReminder) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"organizations":[{"id":"org-1"}]})"));
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  // With no --org-id, the organisation is taken from the user record, which lists just org-1. Its
  // settings list is empty, so the first run prints an empty object.
  fake.On(Base::Api, "GET", "/setting/org-1", Answer::Json(200, "[]"));
  // The wildcard also accepts org-9, which one case below names with --org-id and which the user
  // record does not list.
  fake.On(Base::Api, "POST", "/setting/*", Answer::Status(200));

  Ran none = Uxm({"org", "get-process-reminder"});
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_EQ(none.out, "{}\n");

  struct Case {
    std::vector<std::string> flags;
    std::string path;
    std::string value;  // the stored setting's JSON text
  };
  // A flag that was not given leaves its key out, while one given as 0 or as empty text is still
  // stored, as the last case shows. The enforced key is the exception: it is written as true even
  // without its flag.
  const Case cases[] = {
      {{}, "/setting/org-1", R"({"enforced":true})"},
      {{"--interval", "7", "--max", "3", "--enforced=false"},
       "/setting/org-1",
       R"({"enforced":false,"intervals":7,"max":3})"},
      {{"--message", "", "--interval", "0", "--org-id", "org-9"},
       "/setting/org-9",
       R"({"enforced":true,"intervals":0,"message":""})"},
  };
  for (const auto& c : cases) {
    // Two of the cases post to /setting/org-1, so without this the second would find two requests
    // where one is expected.
    fake.ClearJournal();
    std::vector<std::string> args = {"org", "set-process-reminder"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Ran r = Uxm(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    Json body = Json::parse(OnlyCall(Base::Api, "POST", c.path).body);
    EXPECT_EQ(body[0]["id"], "organization.signingprocess.reminder");
    // The setting is stored as JSON text inside a JSON string, so it is compared as text and its
    // key order and spacing count.
    EXPECT_EQ(body[0]["value"], c.value);
  }
  // Takes the place of the empty list given for this path above, so that the next run finds a
  // stored reminder. The value is again JSON inside a string, which the command has to parse
  // before printing.
  fake.On(
      Base::Api, "GET", "/setting/org-1",
      Answer::Json(
          200,
          R"([{"id":"organization.signingprocess.reminder","value":"{\"enforced\":true,\"max\":2,\"message\":\"a<b\"}"}])"));
  Ran got = Uxm({"org", "get-process-reminder"});
  EXPECT_EQ(got.out, "{\n  \"enforced\": true,\n  \"max\": 2,\n  \"message\": \"a<b\"\n}\n");
}

TEST_F(AccountCommands, OrganisationMustBeUniqueWithoutOrgID) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"organizations":[{"id":"a"},{"id":"b"}]})"));
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  Ran r = Uxm({"org", "get-process-reminder"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"error_code\": \"missing_parameter\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Caller belongs to 2 organisations; pass --org-id to disambiguate"), std::string::npos);
  // The ambiguity must be settled before any setting is read or written, so no request for one may
  // appear.
  EXPECT_TRUE(fake.Requests(Base::Api, "*", "/setting/*").empty());
}

TEST_F(AccountCommands, SigningProcessRoundTrip) {
  // One record serves as the answer to create and get and as the single entry of the list, so
  // differences in the output come from the commands.
  const std::string process =
      R"({"process_id":"sp_1","name":"P <1> & 2","owner_uid":"u","created_at":"2026-01-02T03:04:05Z","status":"open",)"
      R"("is_individual":false,"total":1,"signed":0,"cancelled":0,)"
      R"("signature_requests":[{"id":"sr-1","signer_token":"tok<&>","app_domain":"https://app.example"}]})";
  fake.On(Base::Api, "POST", "/signing-processes", Answer::Json(200, process));
  fake.On(Base::Api, "GET", "/signing-processes",
          Answer::Json(200, R"({"content":[)" + process + R"(],"total_pages":1,"total_elements":1,"page":1})"));
  fake.On(Base::Api, "GET", "/signing-processes/sp_1", Answer::Json(200, process));
  fake.On(Base::Api, "POST", "/signing-processes/sp_1/cancel", Answer::Status(204));

  Ran created = Uxm({"signing-process", "create", "--name", "P <1> & 2"});
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  // The whole body is compared, so an option that was not given must not add a key.
  EXPECT_EQ(Json::parse(OnlyCall(Base::Api, "POST", "/signing-processes").body), Json({{"name", "P <1> & 2"}}));
  Json created_json = Json::parse(created.out);
  EXPECT_EQ(created_json["name"], "P <1> & 2");
  // Parsing would accept an escaped < as well, so the raw text is searched to see that the
  // characters were printed as they are.
  EXPECT_NE(created.out.find("\"name\": \"P <1> & 2\""), std::string::npos) << created.out;

  Ran got = Uxm({"signing-process", "get", "sp_1"});
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_NE(got.out.find("\"signer_token\": \"tok<&>\""), std::string::npos) << got.out;

  Ran listed = Uxm({"signing-process", "list", "--sort", "name", "--order", "desc", "--page", "0"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  // The flag value "name" is translated to process_name and sent as by, while the order goes out
  // as sort. Page 0 adds no parameter, and include_empty is sent without any flag asking for it.
  EXPECT_EQ(OnlyCall(Base::Api, "GET", "/signing-processes").Query(), "by=process_name&include_empty=true&sort=desc");
  // The fake answer carries signature requests for the entry, so their absence shows that the list
  // output drops them.
  EXPECT_EQ(listed.out.find("signature_requests"), std::string::npos) << listed.out;
  EXPECT_EQ(Json::parse(listed.out)["content"][0]["process_id"], "sp_1");

  Ran cancelled = Uxm({"signing-process", "cancel", "sp_1"});
  EXPECT_EQ(cancelled.status, 0) << cancelled.out;
  EXPECT_EQ(cancelled.out, "");
  // Cancelling takes no data, yet the request carries an empty JSON object and not an empty body.
  EXPECT_EQ(OnlyCall(Base::Api, "POST", "/signing-processes/sp_1/cancel").body, "{}");
}

// Prescription events go to the partner network's base unless --epdg or --oauth is given.
class PrescriptionCommands : public AccountCommands {
 protected:
  // Prescriptions the storage does not know have the version "0".
  PrescriptionCommands() {
    // The storage address lies under /rx on the API base, where these tests register no
    // prescription. The version therefore comes out as "0", which the If-Match check on the events
    // relies on.
    ServeConfig(R"({"client_versions":{},"eprescription_storage":")" + fake.Url(Base::Api) + R"(/rx"})");
  }
  // Every prescription run goes through here so that ENABLE_EPRESCRIPTION is set in its
  // environment.
  Ran RunERx(std::vector<std::string> args) { return Uxm(args, "", {{"ENABLE_EPRESCRIPTION", "true"}}); }
};

TEST_F(PrescriptionCommands, EventsGoToTheBaseTheFlagsChoose) {
  // Both bases accept every event, so an event sent to the wrong one shows up as a missing request
  // on the expected base and not as a failed run.
  for (Base base : {Base::Api, Base::Partner}) {
    fake.On(base, "POST", "/eprescription/*", Answer::Status(200));
  }
  struct Case {
    std::vector<std::string> args;
    Base base;
    std::string path;
    std::string authorization;
  };
  // Three revoke rows differ only in their flags: --epdg moves the call to the API base, and
  // --oauth moves it too and puts "oauth:" before the token. Dispense stays on the partner base
  // even with --epdg.
  const Case cases[] = {
      {{"eprescription", "revoke", "rx-1"}, Base::Partner, "/eprescription/revoke/rx-1", "Bearer tok-1"},
      {{"eprescription", "revoke", "rx-1", "--epdg"}, Base::Api, "/eprescription/revoke/rx-1", "Bearer tok-1"},
      {{"eprescription", "revoke", "rx-1", "--oauth"}, Base::Api, "/eprescription/revoke/rx-1", "Bearer oauth:tok-1"},
      {{"eprescription", "cancel", "rx-1", "ev-2"},
       Base::Partner,
       "/eprescription/cancel/rx-1/event/ev-2",
       "Bearer tok-1"},
      {{"eprescription", "dispense", "rx-1", "--epdg"}, Base::Partner, "/eprescription/dispense/rx-1", "Bearer tok-1"},
      {{"eprescription", "lock", "rx-1", "--reason", "lost"},
       Base::Partner,
       "/eprescription/lock/rx-1",
       "Bearer tok-1"},
      {{"eprescription", "unlock", "rx-1", "--reason", "found"},
       Base::Partner,
       "/eprescription/unlock/rx-1",
       "Bearer tok-1"},
  };
  for (const auto& c : cases) {
    // Two of the revoke rows send the same path to the API base, so the journal must hold the
    // current run alone for the count of one to be right.
    fake.ClearJournal();
    Ran r = RunERx(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1] << r.out << r.err;
    EXPECT_EQ(r.out, "");
    auto sent = fake.Requests(c.base, "POST", c.path);
    ASSERT_EQ(sent.size(), 1u) << c.args[1] << " " << c.path;
    EXPECT_EQ(sent[0].Header("Authorization"), c.authorization) << c.args[1];
    EXPECT_EQ(sent[0].Header("If-Match"), "0");
  }
  // Reads what the last case left in the journal. It works only while unlock is the final row,
  // because each pass clears the requests before it.
  EXPECT_EQ(fake.Requests(Base::Partner, "POST", "/eprescription/unlock/rx-1")[0].body, R"({"reason":"found"})");
}

TEST_F(PrescriptionCommands, LockReportsTheServicesRefusal) {
  // The service's 409 must end the run with status 1 and the general unknown_error code on
  // standard output.
  fake.On(Base::Partner, "POST", "/eprescription/lock/*", Answer::Json(409, R"({"message":"locked"})"));
  Ran r = RunERx({"eprescription", "lock", "rx-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("unknown_error"), std::string::npos) << r.out;
}

TEST_F(PrescriptionCommands, DispenseSendsTheMedicineEntries) {
  fake.On(Base::Partner, "POST", "/eprescription/dispense/*", Answer::Status(200));
  // Entries are separated by commas and read as id, amount and ID type: m1:2:2 becomes amount 2
  // with type 2, and m2:1:3 amount 1 with type 3. The single --substitute value is repeated in
  // both entries, and --force travels in the query, not in the body.
  Ran r =
      RunERx({"eprescription", "dispense", "rx-1", "--medicine", "m1:2:2,m2:1:3", "--substitute", "s-9", "--force"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto sent = OnlyCall(Base::Partner, "POST", "/eprescription/dispense/rx-1");
  EXPECT_EQ(sent.Query(), "force=true");
  EXPECT_EQ(sent.body, R"([{"id":"m1","amount":2,"substitute":"s-9","substitute_id_type":2},)"
                       R"({"id":"m2","amount":1,"substitute":"s-9","substitute_id_type":3}])");

  struct Case {
    std::string entry;
    std::string message;
  };
  // Each entry fails at a later step: a missing third part, an amount that is not a number, a type
  // that is not a number, and a number outside the accepted types. The backslashes in the first
  // message are there because the output is searched as raw JSON, where the quotes are escaped.
  const Case bad[] = {
      {"m1:2", "expected medicine in format \\\"medicine:amount\\\""},
      {"m1:x:2", "unable to parse medicine format"},
      {"m1:1:y", "unable to parse medicine type from medicine format"},
      {"m1:1:4", "invalid medicine ID type"},
  };
  for (const auto& c : bad) {
    fake.ClearJournal();
    Ran failed = RunERx({"eprescription", "dispense", "rx-1", "--medicine", c.entry});
    EXPECT_EQ(failed.status, 1) << c.entry;
    EXPECT_NE(failed.out.find("\"error_code\": \"wrong_medicine_format\""), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("\"message\": \"" + c.message + "\""), std::string::npos) << failed.out;
    // A malformed entry must be caught before anything is sent, so no POST at all may reach the
    // partner base.
    EXPECT_TRUE(fake.Requests(Base::Partner, "POST", "*").empty()) << c.entry;
  }
}

// A prescription signed through `create` verifies through `verify`: the fake service signs the
// content hash with a key it publishes, as the service does.
TEST_F(PrescriptionCommands, CreatedPrescriptionVerifies) {
  test_support::ScratchDir keys;
  // Puts an empty file in place to get a path that openssl then overwrites with the key.
  auto key = keys.Put("key.pem", "");
  ASSERT_EQ(
      test_support::RunTool({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key.string()})
          .status,
      0);
  std::string public_pem = test_support::RunTool({"openssl", "ec", "-in", key.string(), "-pubout"}).output;
  ASSERT_NE(public_pem.find("PUBLIC KEY"), std::string::npos);
  // The inner braces make an object with one key and the array call wraps it, giving a list with a
  // single published key.
  fake.On(Base::Api, "GET", "/eprescription/keys", Answer::Json(200, Json::array({{{"key", public_pem}}}).dump()));
  // Captures the key's path by value, so the handler holds its own copy however long the fake
  // service keeps it.
  fake.On(Base::Api, "POST", "/eprescription/sign/rx-1", [key](const fake::Request& request) {
    // The angle brackets are there for the escaping check on the verify output further down.
    const std::string signer = "Dr. <Anna> Muster";
    const std::string hash = Json::parse(request.body)["hash"];
    // The signed text is the hash, the signer and the decimal timestamp joined with no separators.
    // The timestamp here and the number in the answer must stay equal, or verification would be
    // done over different bytes.
    auto der =
        test_support::RunTool({"openssl", "dgst", "-sha256", "-sign", key.string()}, hash + signer + "1735689600");
    std::string hex;
    // Going through unsigned char keeps bytes of 0x80 and above from turning negative, and the
    // width of two keeps leading zeros, so byte 5 becomes "05".
    for (unsigned char c : der.output) hex += fmt::format("{:02x}", c);
    return Answer::Json(200, Json({{"signature", hex}, {"signer", signer}, {"timestamp", 1735689600}}).dump());
  });
  // Both bases know the prescription and report no events, so the result does not hang on which
  // one verify asks.
  for (Base base : {Base::Api, Base::Partner}) {
    fake.On(base, "GET", "/eprescription/rx-1", Answer::Json(200, R"({"events":[],"data":{},"version":""})"));
  }
  auto gz = test_support::RunTool({"gzip", "-c"}, R"({"Id":"rx-1","Patient":{"FName":"Anna"}})");
  // The option -w0 stops base64 from breaking its output into lines, which would put newlines
  // inside the prescription text.
  std::string chmed = "CHMED16A1" + test_support::RunTool({"base64", "-w0"}, gz.output).output;

  auto input = scratch.dir() / "rx.txt";
  // The temporary stream is destroyed at the end of this statement, so the file is written out and
  // closed before the program opens it.
  std::ofstream(input) << chmed;
  Ran data = RunERx({"eprescription", "create", input.string(), "--output-format", "data"});
  ASSERT_EQ(data.status, 0) << data.out << data.err;
  ASSERT_FALSE(data.out.empty());
  // The data output has no newline at its end, so it can be handed to verify below as an argument
  // without trimming.
  EXPECT_NE(data.out.back(), '\n');

  Ran verified = RunERx({"eprescription", "verify", data.out});
  ASSERT_EQ(verified.status, 0) << verified.out << verified.err;
  Json result = Json::parse(verified.out);
  EXPECT_EQ(result["valid"], true) << verified.out;
  EXPECT_NE(verified.out.find("\n\t\""), std::string::npos) << verified.out;  // one tab per level
  EXPECT_NE(verified.out.find("\\u003cAnna\\u003e"), std::string::npos) << verified.out;

  auto png = scratch.dir() / "rx.png";
  // No format is named here: the output path and the size are enough to get a PNG.
  Ran qr = RunERx({"eprescription", "create", input.string(), "-o", png.string(), "--size", "300"});
  ASSERT_EQ(qr.status, 0) << qr.out << qr.err;
  std::string png_bytes = Slurp(png);
  // The height occupies bytes 20 to 23 of a PNG, so the reads below need at least 24 bytes.
  ASSERT_GT(png_bytes.size(), 24u);
  // PNG stores its numbers with the highest byte first. The cast to an unsigned byte comes before
  // the shift because plain char may be signed. For 300 the bytes are 00 00 01 2c, which gives 256
  // + 44.
  auto be32 = [&](size_t at) {
    return (std::uint32_t(std::uint8_t(png_bytes[at])) << 24) | (std::uint32_t(std::uint8_t(png_bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png_bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(png_bytes[at + 3]));
  };
  EXPECT_EQ(be32(16), 300u);  // the IHDR width and height
  EXPECT_EQ(be32(20), 300u);
  auto decoded = test_support::RunTool({"zbarimg", "-q", "--raw", png.string()});
  // The signature differs per signing (ECDSA); the rest of the link is the same.
  const std::string unsigned_part = data.out.substr(0, data.out.find("&s="));
  // The link is signed anew for the image, so the comparison stops at the signature parameter. If
  // the data output had no such parameter, the whole link would be kept and this check would fail.
  EXPECT_TRUE(decoded.output.starts_with(unsigned_part + "&s=")) << decoded.output;
  // Asking for png by name with -f is refused, although the run above wrote one through -o.
  Ran bad = RunERx({"eprescription", "create", input.string(), "-f", "png"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "no valid outputFormat given\n");
}

}  // namespace
}  // namespace norvanta::e2e::account_commands
