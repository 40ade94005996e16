/*
 * Gives the server tests two ways to exercise handlers. Over a real connection, TestServer takes a
 * free loopback port, Url() builds an address on it, and Curl() runs the curl program and takes
 * its printed answer apart. Without a connection, MakeRequest() builds a request in memory and
 * CaptureResponse() returns a response whose sink records into a Captured owned by the test. That
 * Captured has to outlive the response, because the sink keeps only a reference.
 */
#include "server/server_test_support.hpp"

#include <iterator>
#include <sstream>

#include "platform/api/read_closer.hpp"
#include "platform/strings/ascii_case.hpp"

namespace norvanta::server_test {

// Scans the block line by line and returns the first match. The status line normally has no colon
// and so is skipped. A field that is present but blank also gives "", so the result does not tell
// blank from absent.
std::string CurlRun::Header(std::string_view name) const {
  std::istringstream lines(headers);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !strings::EqualFoldAscii(line.substr(0, colon), name)) continue;
    const size_t start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

CurlRun Curl(const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> argv{"curl", "-sS", "-i"};
  argv.insert(argv.end(), args.begin(), args.end());
  const test_support::ToolRun run = test_support::RunTool(argv, input);
  CurlRun out;
  out.exit = run.status;
  out.errors = run.errors;
  std::string_view rest = run.output;
  // Interim answers (100 Continue) come first, each with a header block of its own.
  for (;;) {
    const size_t end = rest.find("\r\n\r\n");
    // Without a blank line there is no complete header block: all the output, possibly none, is
    // kept as headers, the body stays empty and the loop ends.
    if (end == std::string_view::npos) {
      out.headers = std::string(rest);
      break;
    }
    out.headers = std::string(rest.substr(0, end));
    rest.remove_prefix(end + 4);
    if (!out.headers.starts_with("HTTP/1.1 1")) {
      out.body = std::string(rest);
      break;
    }
  }
  // "HTTP/1.1 " takes 9 characters, so in "HTTP/1.1 404 Not Found" the code is the three
  // characters from index 9. Shorter output leaves the status at 0.
  if (out.headers.size() > 12) out.status = std::atoi(out.headers.substr(9, 3).c_str());
  return out;
}

TestServer::TestServer(server::Router router, server::ServerOptions options) {
  options.Host = "127.0.0.1";
  options.Port = "0";
  auto listening = server::Server::Listen(Context(), options, std::move(router));
  if (!listening) {
    // A constructor cannot use the fatal ASSERT macros, so the failure is recorded and server_
    // stays null; Url() then gives port 0.
    ADD_FAILURE() << listening.error().Text();
    return;
  }
  server_ = std::move(*listening);
}

std::string TestServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(server_ ? server_->Port() : 0) + std::string(target);
}

namespace {

// Copies each step of the answer into the test's Captured. Write() appends, so an answer sent in
// several pieces ends up as one body.
class CaptureSink final : public server::ResponseSink {
 public:
  explicit CaptureSink(Captured& captured) : c_(captured) {}
  Status Begin(int status, const http::Header& header, std::optional<std::uint64_t>) override {
    c_.status = status;
    c_.header = header;
    return {};
  }
  Status Write(const char* data, std::size_t size) override {
    c_.body.append(data, size);
    return {};
  }
  Status Finish() override {
    c_.finished = true;
    return {};
  }
  void Abort() override { c_.aborted = true; }

 private:
  Captured& c_;
};

}  // namespace

std::unique_ptr<server::Request> MakeRequest(std::string method, std::string target,
                                             std::vector<std::pair<std::string, std::string>> headers,
                                             std::string body) {
  http::Header header;
  for (const auto& [name, value] : headers) header.Add(name, value);
  // Taken before the call below moves the body away; the order in which call arguments are
  // evaluated is not fixed, so size() must not stand beside the move.
  const std::uint64_t length = body.size();
  return std::make_unique<server::Request>(server::RequestLine{std::move(method), std::move(target), "127.0.0.1:1"},
                                           std::move(header), api::NewBytesReadCloser(std::move(body)), length,
                                           server::kDefaultMaxBodyBytes);
}

std::unique_ptr<server::Response> CaptureResponse(Captured& captured) {
  return std::make_unique<server::Response>(std::make_unique<CaptureSink>(captured), false);
}

std::string ReadWhole(const std::shared_ptr<std::istream>& in) {
  if (!in) return "<none>";
  // A stream that was already read to its end may carry a fail state, in which seekg would do
  // nothing; clearing comes first.
  in->clear();
  in->seekg(0);
  return std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
}

std::string SmallPdf(std::string_view field) {
  std::vector<std::string> objects = {
      field.empty() ? "<< /Type /Catalog /Pages 2 0 R >>"
                    : "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      field.empty() ? "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"
                    : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
  };
  if (!field.empty()) {
    // Becomes object 4, which the catalog and the page above refer to. The name is inserted as it
    // is, so the caller must escape characters special to a PDF string.
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + std::string(field) +
                      ") /Rect [10 10 110 60] /P 3 0 R /F 4 >>");
  }
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Recorded before the object is appended, so it points at the object's number. The first is 9,
    // the length of the "%PDF-1.7" line with its newline.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    // Cross-reference entries have a fixed width of 20 bytes, so the offset is padded to ten
    // digits: 9 becomes "0000000009".
    std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace norvanta::server_test
