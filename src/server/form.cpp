#include "server/form.hpp"

#include <istream>
#include <iterator>
#include <streambuf>

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>

#include "server/media_type.hpp"

namespace norvanta::server {

namespace {

// The request body as a stream; a failed read (the size limit, a broken connection) ends the
// stream and is kept.
class BodyBuffer final : public std::streambuf {
 public:
  explicit BodyBuffer(Request& request) : request_(request) {}
  const Err& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_) return traits_type::eof();
    auto got = request_.ReadBody(buffer_, sizeof buffer_);
    if (!got) {
      error_ = got.error();
      return traits_type::eof();
    }
    if (*got == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + *got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  Request& request_;
  Err error_;
  char buffer_[64 * 1024];
};

// The last element of a sender's file name, "/" and "\" both separators.
std::string BaseName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

Status ReadMultipart(Request& request, const std::string& boundary, Form& form) {
  BodyBuffer buffer(request);
  std::istream body(&buffer);
  try {
    Poco::Net::MultipartReader reader(body, boundary);
    while (reader.hasNextPart()) {
      Poco::Net::MessageHeader header;
      reader.nextPart(header);
      auto disposition = ParseDisposition(header.get("Content-Disposition", ""));
      if (!disposition) return Fail(Err::Wrap("multipart: Content-Disposition", disposition.error()));
      std::string data((std::istreambuf_iterator<char>(reader.stream())), std::istreambuf_iterator<char>());
      if (buffer.error()) return Fail(buffer.error());
      auto param = [&](std::string_view key) {
        auto found = disposition->Params.find(key);
        return found == disposition->Params.end() ? std::string() : found->second;
      };
      const std::string name = param("name");
      const std::string filename = param("filename");
      if (filename.empty()) {
        form.Values.Add(name, data);
      } else {
        form.Files.push_back({name, FormFile{BaseName(filename), header.get("Content-Type", ""), std::move(data)}});
      }
    }
  } catch (const Poco::Exception& e) {
    if (buffer.error()) return Fail(buffer.error());
    return Fail("multipart: " + e.message());
  }
  if (buffer.error()) return Fail(buffer.error());
  return {};
}

}  // namespace

std::vector<const FormFile*> Form::FilesOf(std::string_view field) const {
  std::vector<const FormFile*> found;
  for (const auto& [name, file] : Files) {
    if (name == field) found.push_back(&file);
  }
  return found;
}

Result<Form> ReadForm(Request& request) {
  Form form;
  if (auto type = ParseMediaType(request.Header("Content-Type")); type) {
    if (type->Type == "application/x-www-form-urlencoded") {
      auto body = request.ReadAll();
      if (!body) return Fail(body.error());
      auto [values, err] = util::ParseQuery(*body);
      if (err) return Fail(err);
      form.Values = std::move(values);
    } else if (type->Type == "multipart/form-data") {
      auto boundary = type->Params.find("boundary");
      if (boundary == type->Params.end() || boundary->second.empty())
        return Fail("no multipart boundary param in Content-Type");
      form.Multipart = true;
      NV_TRY_STATUS(ReadMultipart(request, boundary->second, form));
    }
  }
  for (const auto& [name, values] : request.Query().map()) {
    for (const std::string& value : values) form.Values.Add(name, value);
  }
  return form;
}

}  // namespace norvanta::server
