#include "server/form.hpp"

#include <algorithm>
#include <cctype>

#include "platform/strings/blanks.hpp"
#include "server/media_type.hpp"

namespace norvanta::server {

namespace {

// One part of a multipart body: its header block (without the blank line) and its content.
struct Part {
  std::string_view header;
  std::string_view content;
};

// The line of `text` that starts at `at` without its line end ("\r\n" or "\n"); `at` moves
// past it. False when no line end follows.
bool NextLine(std::string_view text, size_t& at, std::string_view& line) {
  const size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  if (line.ends_with('\r')) line.remove_suffix(1);
  at = end + 1;
  return true;
}

// What follows a "--boundary" that ends at `at`: "--" closes the body; blanks (transport
// padding) and a line end start a part, whose header then begins at `at`.
enum class Delimiter { kNone, kPart, kClose };
Delimiter ReadDelimiterEnd(std::string_view body, size_t& at, std::string_view* line_end = nullptr) {
  if (body.substr(at).starts_with("--")) return Delimiter::kClose;
  size_t i = at;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  const std::string_view rest = body.substr(i);
  const std::string_view end = rest.starts_with("\r\n") ? "\r\n" : rest.starts_with('\n') ? "\n" : "";
  if (end.empty()) return Delimiter::kNone;
  if (line_end != nullptr) *line_end = end;
  at = i + end.size();
  return Delimiter::kPart;
}

// The parts of a multipart body (RFC 2046). The first delimiter line opens the body, after a
// preamble if any; a part's content ends at the line end before the next delimiter, the line
// end being the one the first delimiter line used; text after the closing delimiter is
// ignored. The content is taken as it is: a "--boundary" inside it that the delimiter syntax
// does not follow stays content.
Result<std::vector<Part>> SplitParts(std::string_view body, std::string_view boundary) {
  const std::string dash = "--" + std::string(boundary);
  std::vector<Part> parts;
  size_t at = 0;
  std::string_view line_end;
  for (;;) {
    if (body.substr(at).starts_with(dash)) {
      size_t after = at + dash.size();
      const Delimiter found = ReadDelimiterEnd(body, after, &line_end);
      if (found == Delimiter::kClose) return parts;
      if (found == Delimiter::kPart) {
        at = after;
        break;
      }
    }
    const size_t next = body.find('\n', at);
    if (next == std::string_view::npos) return Fail("multipart: no boundary line found");
    at = next + 1;
  }
  const std::string delimiter = std::string(line_end) + dash;
  for (;;) {
    // The header block ends at the first empty line.
    const size_t header_start = at;
    size_t header_end = at;
    for (std::string_view line;;) {
      header_end = at;
      if (!NextLine(body, at, line)) return Fail("multipart: body ends in a part header");
      if (line.empty()) break;
    }
    const size_t content_start = at;
    size_t content_end = std::string_view::npos;
    size_t after = 0;
    Delimiter kind = Delimiter::kNone;
    // An empty content may leave out the line end before the delimiter.
    if (body.substr(content_start).starts_with(dash)) {
      after = content_start + dash.size();
      kind = ReadDelimiterEnd(body, after);
      if (kind != Delimiter::kNone) content_end = content_start;
    }
    for (size_t search = content_start; content_end == std::string_view::npos;) {
      const size_t found = body.find(delimiter, search);
      if (found == std::string_view::npos) return Fail("multipart: body ends before its closing boundary");
      after = found + delimiter.size();
      kind = ReadDelimiterEnd(body, after);
      if (kind == Delimiter::kNone) {
        search = found + 1;
      } else {
        content_end = found;
      }
    }
    parts.push_back(Part{body.substr(header_start, header_end - header_start),
                         body.substr(content_start, content_end - content_start)});
    if (kind == Delimiter::kClose) return parts;
    at = after;
  }
}

// The first value of a header field of a part (the name without regard to case); continuation
// lines are joined with a space. A line that is neither a field nor a continuation fails.
Result<std::string> HeaderValue(std::string_view header, std::string_view name) {
  std::string value;
  bool found = false, in_field = false;
  for (size_t at = 0; at < header.size();) {
    const size_t end = header.find('\n', at);
    std::string_view line = header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? header.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (in_field) value += " " + std::string(strings::TrimBlanks(line));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Fail("multipart: malformed part header line");
    in_field = !found && std::ranges::equal(strings::TrimBlanks(line.substr(0, colon)), name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (in_field) {
      value = strings::TrimBlanks(line.substr(colon + 1));
      found = true;
    }
  }
  return value;
}

// The last element of a sender's file name, "/" and "\\" both separators.
std::string BaseName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

Status ReadMultipart(Request& request, const std::string& boundary, Form& form) {
  auto body = NV_TRY(request.ReadAll());
  auto parts = NV_TRY(SplitParts(body, boundary));
  for (const Part& part : parts) {
    auto disposition_text = NV_TRY(HeaderValue(part.header, "Content-Disposition"));
    auto disposition = ParseDisposition(disposition_text);
    if (!disposition) return Fail(Err::Wrap("multipart: Content-Disposition", disposition.error()));
    auto param = [&](std::string_view key) {
      auto found = disposition->Params.find(key);
      return found == disposition->Params.end() ? std::string() : found->second;
    };
    const std::string name = param("name");
    const std::string filename = param("filename");
    if (filename.empty()) {
      form.Values.Add(name, part.content);
      continue;
    }
    auto content_type = NV_TRY(HeaderValue(part.header, "Content-Type"));
    form.Files.push_back({name, FormFile{BaseName(filename), std::move(content_type), std::string(part.content)}});
  }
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
      auto body = NV_TRY(request.ReadAll());
      auto [values, err] = urls::ParseQuery(body);
      if (err) return Fail(err);
      form.Values = std::move(values);
    } else if (type->Type == "multipart/form-data") {
      auto boundary = type->Params.find("boundary");
      if (boundary == type->Params.end() || boundary->second.empty())
        return Fail("no multipart boundary param in Content-Type");
      form.Multipart = true;
      NV_TRY(ReadMultipart(request, boundary->second, form));
    }
  }
  for (const auto& [name, values] : request.Query().map()) {
    for (const std::string& value : values) form.Values.Add(name, value);
  }
  return form;
}

}  // namespace norvanta::server
