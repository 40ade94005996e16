// Form bodies of Local API requests. The input is "content type\nquery\nbody". The request made
// of it is read as the routes read it; a form read never holds more file bytes than the body
// limit allows, nor a file name with a path separator. Then the body's items (split at \x01,
// each "name\x02file name\x02data") are sent as a multipart body and, without their file
// names, as a url-encoded body: reading either gives back exactly the values and files sent.
#include <map>
#include <vector>

#include "fuzz_support.hpp"
#include "server/form.hpp"
#include "server_support.hpp"

namespace {

using namespace norvanta;

struct Item {
  std::string name, filename, data;
};

std::vector<Item> Items(std::string_view text) {
  std::vector<Item> items;
  while (!text.empty() && items.size() < 16) {
    const size_t end = text.find('\x01');
    std::string_view item = text.substr(0, end);
    Item out;
    const size_t a = item.find('\x02');
    const size_t b = a == std::string_view::npos ? a : item.find('\x02', a + 1);
    out.name = item.substr(0, a);
    if (a != std::string_view::npos) out.filename = item.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
    if (b != std::string_view::npos) out.data = item.substr(b + 1);
    // A header line holds no line break, and stays short.
    for (std::string* s : {&out.name, &out.filename}) {
      std::erase_if(*s, [](char c) { return c == '\r' || c == '\n'; });
      if (s->size() > 200) s->resize(200);
    }
    items.push_back(std::move(out));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return items;
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string LastElement(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

void ReadAsSent(std::string_view content_type, std::string_view query, std::string_view body) {
  for (const bool announced : {true, false}) {
    const std::uint64_t limit = announced ? 1 << 20 : body.size() / 2;
    auto request =
        std::make_unique<server::Request>(server::RequestLine{"POST", "/f?" + std::string(query), "127.0.0.1:1"},
                                          fuzz::ContentType(content_type), api::NewBytesReadCloser(std::string(body)),
                                          announced ? std::optional<std::uint64_t>(body.size()) : std::nullopt, limit);
    auto form = server::ReadForm(*request);
    if (!form) continue;
    std::uint64_t file_bytes = 0;
    for (const auto& [field, file] : form->Files) {
      file_bytes += file.Data.size();
      fuzz::Require(file.Filename.find_first_of("/\\") == std::string::npos, "a file name is one path element",
                    file.Filename);
    }
    fuzz::Require(file_bytes <= limit, "files fit in the body limit");
    fuzz::Require(form->Multipart || form->Files.empty(), "only a multipart body has files");
  }
}

void Multipart(const std::vector<Item>& items) {
  if (items.empty()) return;  // a multipart body has at least one part
  std::string all;
  for (const Item& item : items) all += item.name + item.filename + item.data;
  std::string boundary = "b";
  for (int n = 0; all.find(boundary) != std::string::npos; ++n) boundary = "b" + std::to_string(n) + "x";

  std::string body;
  urls::Values values;
  std::vector<std::pair<std::string, std::string>> files;  // field, last element of the name
  for (const Item& item : items) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + Quoted(item.name);
    if (!item.filename.empty()) {
      body += "; filename=" + Quoted(item.filename) + "\r\nContent-Type: application/octet-stream";
      files.emplace_back(item.name, LastElement(item.filename));
    } else {
      values.Add(item.name, item.data);
    }
    body += "\r\n\r\n" + item.data + "\r\n";
  }
  body += "--" + boundary + "--\r\n";

  auto request = fuzz::MakeRequest("POST", "/f", fuzz::ContentType("multipart/form-data; boundary=" + boundary), body);
  auto form = server::ReadForm(*request);
  fuzz::Require(bool(form), "a well-formed multipart body is read", form ? "" : form.error().Text());
  fuzz::Require(form->Multipart, "a multipart body is known as one");
  fuzz::Require(form->Values.map() == values.map(), "multipart values come back as sent", body);
  fuzz::Require(form->Files.size() == files.size(), "every file comes back", body);
  size_t at = 0;
  for (const Item& item : items) {
    if (item.filename.empty()) continue;
    const auto& [field, file] = form->Files[at];
    fuzz::Require(field == files[at].first && file.Filename == files[at].second && file.Data == item.data &&
                      file.ContentType == "application/octet-stream",
                  "a file comes back as sent", body);
    ++at;
  }
}

void UrlEncoded(const std::vector<Item>& items) {
  urls::Values values;
  for (const Item& item : items) values.Add(item.name, item.data);
  const std::string body = values.Encode();
  auto request = fuzz::MakeRequest("POST", "/f", fuzz::ContentType("application/x-www-form-urlencoded"), body);
  auto form = server::ReadForm(*request);
  fuzz::Require(bool(form), "an encoded form is read", body);
  fuzz::Require(!form->Multipart && form->Files.empty(), "an encoded form has no files");
  fuzz::Require(form->Values.map() == values.map(), "encoded values come back as sent", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  ReadAsSent(fields[0], fields[1], fields[2]);
  const std::vector<Item> items = Items(fields[2]);
  Multipart(items);
  UrlEncoded(items);
  return 0;
}
