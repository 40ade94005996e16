// Form bodies of Local API requests: multipart parts come back byte for byte, whatever their
// content looks like next to the boundary.
#include <gtest/gtest.h>

#include "server/form.hpp"
#include "server/server_test_support.hpp"

namespace norvanta::server_test {
namespace {

// Wraps a raw body in a POST request whose header names the boundary, and hands it to the form
// reader, so each test needs only the bytes of a body. The tests go through tables: contents that
// must survive the round trip, framing variants that must be accepted, and broken bodies with
// their exact error text. The bodies spell out the default boundary "xyz", so changing it means
// changing them too.
Result<server::Form> ReadMultipart(const std::string& body, const std::string& boundary = "xyz") {
  auto request = MakeRequest("POST", "/f", {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
  return server::ReadForm(*request);
}

TEST(Form, MultipartContentComesBackAsSent) {
  struct Case {
    const char* what;
    // A std::string, since the binary case holds a zero byte; its length of 5 is given explicitly
    // because a plain literal would stop at that byte.
    std::string content;
  } cases[] = {
      {"line end and dashes at the end", "x\r\n--"},
      {"line end, dashes and the boundary's start at the end", "x\r\n--xy"},
      {"a longer boundary-like line", "a\r\n--xyzz\r\nb"},
      {"the boundary not at a line start", "a--xyz\r\nb"},
      {"empty", ""},
      {"binary", std::string("\0\r\n\xff-", 5)},
  };
  for (const Case& c : cases) {
    // The same content goes into a file part and a plain field, so it is followed once by a
    // separator and once by the closing boundary. The line end before a boundary belongs to the
    // boundary: for "x\r\n--" the reader meets "x\r\n--\r\n--xyz" and must drop the false start
    // without losing bytes.
    const std::string body =
        "--xyz\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n" +
        c.content + "\r\n--xyz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" + c.content +
        "\r\n--xyz--\r\n";
    auto form = ReadMultipart(body);
    ASSERT_TRUE(form) << c.what << ": " << form.error().Text();
    // Stops here on a wrong count, as the next checks index the first file.
    ASSERT_EQ(form->Files.size(), 1u) << c.what;
    EXPECT_EQ(form->Files[0].second.Data, c.content) << c.what;
    EXPECT_EQ(form->Files[0].second.ContentType, "application/pdf") << c.what;
    EXPECT_EQ(form->Values.Get("note"), c.content) << c.what;
  }
}

TEST(Form, MultipartFramingAsSendersWriteIt) {
  struct Case {
    const char* what;
    std::string body;
    // Only one line end is taken off before a boundary. With bare line feeds, "v\r\n\n--xyz--"
    // loses the last "\n" and leaves "v\r\n". That case also continues a header on a line starting
    // with a space.
    std::string value;  // of the field "a"
  } cases[] = {
      {"preamble, padding and epilogue",
       "preamble\r\n--xyz \t\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--xyz--\r\nepilogue", "v"},
      {"bare line feeds", "--xyz\nContent-Disposition: form-data;\n name=a\n\nv\r\n\n--xyz--\n", "v\r\n"},
      {"header names in any case", "--xyz\r\ncontent-DISPOSITION: form-data; name=a\r\n\r\nv\r\n--xyz--", "v"},
  };
  for (const Case& c : cases) {
    auto form = ReadMultipart(c.body);
    ASSERT_TRUE(form) << c.what << ": " << form.error().Text();
    EXPECT_EQ(form->Values.Get("a"), c.value) << c.what;
  }
}

TEST(Form, BrokenMultipartBodiesFail) {
  // Stops right after the content, with no boundary to end it. Adding "--xyzz--" changes nothing,
  // because a longer name is not the boundary, so both cases expect the same error.
  const std::string part = "--xyz\r\nContent-Disposition: form-data; name=a\r\n\r\nv";
  struct Case {
    std::string body, error;
  } cases[] = {
      {"no boundary here", "multipart: no boundary line found"},
      {part, "multipart: body ends before its closing boundary"},
      {part + "\r\n--xyzz--\r\n", "multipart: body ends before its closing boundary"},
      {"--xyz\r\nContent-Disposition: form-data", "multipart: body ends in a part header"},
      {"--xyz\r\nno colon\r\n\r\nv\r\n--xyz--", "multipart: malformed part header line"},
      {"--xyz\r\n\r\nv\r\n--xyz--", "multipart: Content-Disposition: mime: no media type"},
  };
  for (const Case& c : cases) {
    auto form = ReadMultipart(c.body);
    ASSERT_FALSE(form) << c.body;
    EXPECT_EQ(form.error().Text(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace norvanta::server_test
