#include "pdf/pdfa/ghostscript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/pdfa/child_process.hpp"
#include "pdf/pdfa/srgb_profile.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/crypto/random.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/files/pending_files.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::pdf::pdfa {

namespace {

constexpr std::string_view kDocInfoFile = "doc_info.pdf";
constexpr std::string_view kPrefixFile = "PDFA_def.ps";
constexpr std::string_view kProfileFile = "default_rgb.icc";

// Our PDF/A prefix. It clears the title (the document's own information follows in
// doc_info.pdf), embeds ./default_rgb.icc as the output profile with the component count of
// the colour conversion strategy, and hangs one GTS_PDFA1 output intent with the output
// condition "sRGB" on the catalog. Without a readable profile it says so and adds no intent.
constexpr std::string_view kPrefix = R"PS(%!
% PDF/A prefix: document title reset, sRGB output intent from ./default_rgb.icc.
/NvProfile (./default_rgb.icc) def

[ /Title () /DOCINFO pdfmark

/NvComponents
  systemdict /ColorConversionStrategy known
    { systemdict /ColorConversionStrategy get cvn } { /None } ifelse
  dup /Gray eq { pop 1 } {
  dup /RGB eq { pop 3 } {
  dup /CMYK eq { pop 4 } {
    pop
    (Warning: the colour conversion strategy is not Gray, RGB or CMYK; the output profile takes the process colour model.) =
    currentpagedevice /ProcessColorModel get
    dup /DeviceGray eq { pop 1 } { /DeviceCMYK eq { 4 } { 3 } ifelse } ifelse
  } ifelse } ifelse } ifelse
def

NvProfile status
{
  pop pop pop pop
  [ /_objdef {nv_output_profile} /type /stream /OBJ pdfmark
  [ {nv_output_profile} << /N NvComponents >> /PUT pdfmark
  [ {nv_output_profile} NvProfile (r) file /PUT pdfmark

  [ /_objdef {nv_output_intent} /type /dict /OBJ pdfmark
  [ {nv_output_intent} <<
      /Type /OutputIntent
      /S /GTS_PDFA1
      /DestOutputProfile {nv_output_profile}
      /OutputConditionIdentifier (sRGB)
    >> /PUT pdfmark
  [ {Catalog} << /OutputIntents [ {nv_output_intent} ] >> /PUT pdfmark
}
{
  (Notice: the output profile ./default_rgb.icc cannot be read; the document gets no output intent.) =
} ifelse
)PS";

// Bytes PostScript takes as they are inside a string; everything else is written as an octal
// escape, so that parentheses, backslashes and line ends of a value never reach the parser raw.
void AppendPsString(std::string& out, std::string_view bytes) {
  out += '(';
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '(' && c != ')' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);
    }
  }
  out += ')';
}

// A name whose bytes are all regular characters is written as /Name; any other is made at run
// time from an escaped string, which cannot be read as anything but that name.
void AppendPsName(std::string& out, std::string_view name) {
  bool plain = !name.empty();
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>[]{}/%#", c) != nullptr) plain = false;
  }
  if (plain) {
    out += '/';
    out += name;
  } else {
    AppendPsString(out, name);
    out += " cvn";
  }
}

// The value in PostScript syntax; false when it is of a kind the pdfmark leaves out.
bool AppendPsValue(std::string& out, QPDFObjectHandle value) {
  if (value.isString()) {
    AppendPsString(out, value.getStringValue());
  } else if (value.isInteger()) {
    out += std::to_string(value.getIntValue());
  } else if (value.isReal()) {
    // PDF reals are plain decimals, which PostScript reads the same way.
    std::string real = value.getRealValue();
    if (real.empty() || real.find_first_not_of("+-.0123456789") != std::string::npos) return false;
    out += real;
  } else if (value.isName()) {
    AppendPsName(out, value.getName().substr(1));
  } else if (value.isBool()) {
    out += value.getBoolValue() ? "true" : "false";
  } else {
    return false;
  }
  return true;
}

Err Structured(const Context& ctx, const char* code, std::string message, Err cause) {
  return errors::Error{code, std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

// Makes a fresh folder "<temp>/norvanta-cli<random>" (owner-only, like mkdtemp).
Result<std::filesystem::path> MakeTempFolder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(ec.message());
  std::string pattern = (base / "norvanta-cliXXXXXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(fmt::format("mkdtemp {}: {}", pattern, std::strerror(errno)));
  return std::filesystem::path(pattern);
}

// Removes the folder when it goes, and also when a signal ends the run (files::PendingFile).
class FolderRemover {
 public:
  explicit FolderRemover(std::filesystem::path path) : path_(std::move(path)), pending_(path_.string(), true) {}
  ~FolderRemover() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;

 private:
  std::filesystem::path path_;
  files::PendingFile pending_;
};

std::string GhostscriptProgram() {
  const char* value = std::getenv(std::string(kGhostscriptPathVariable).c_str());
  if (value == nullptr || *value == '\0') return "gs";
  // Ghostscript starts in the conversion's folder: a relative path names a file from here.
  std::string program = value;
  std::error_code ec;
  if (program.find('/') != std::string::npos && std::filesystem::path(program).is_relative()) {
    std::filesystem::path absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = absolute.string();
  }
  return program;
}

}  // namespace

std::string_view PdfaPrefixFile() { return kPrefix; }

std::vector<std::string> GhostscriptCommand(const std::filesystem::path& folder) {
  return {GhostscriptProgram(),
          "-dSAFER",
          "-dQUIET",
          "-sDEVICE=pdfwrite",
          "-sstdout=%stderr",
          "-dPDFA=2",
          "-dBATCH",
          "-dNOPAUSE",
          "-dNOOUTERSAVE",
          "--permit-file-read=./default_rgb.icc",
          "-dPDFSETTINGS=/printer",
          "-dCompatibilityLevel=1.4",
          "-dPDFACompatibilityPolicy=1",
          "-sColorConversionStrategy=UseDeviceIndependentColor",
          "-sProcessColorModel=DeviceRGB",
          "-sOutputFile=-",
          (folder / kPrefixFile).string(),
          "-_",
          (folder / kDocInfoFile).string()};
}

Result<std::string> extractDocInfo(const Context& ctx, std::string bytes) {
  std::istringstream in(std::move(bytes));
  auto info = NV_TRY(reader::ExtractMetadata(ctx, in));
  std::string mark = "[ ";
  try {
    QPDFObjectHandle dict = info.Dict;
    if (dict.isDictionary()) {
      for (const std::string& key : dict.getKeys()) {
        std::string entry;
        AppendPsName(entry, std::string_view(key).substr(1));
        entry += ' ';
        if (!AppendPsValue(entry, dict.getKey(key))) continue;
        mark += entry;
        mark += ' ';
      }
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  mark += "/DOCINFO pdfmark\n";
  return mark;
}

Status createFileWithContent(const Context& ctx, const std::filesystem::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    Err err = Err::New(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
    logs::Error(ctx, "Unable to create file", {{"path", path.string()}, {"error", err}});
    return Fail(err);
  }
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Err err = Err::New(fmt::format("write {}: {}", path.string(), std::strerror(errno)));
      logs::Error(ctx, "Unable to write file", {{"path", path.string()}, {"error", err}});
      ::close(fd);
      return Fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail(fmt::format("close {}: {}", path.string(), std::strerror(errno)));
  return {};
}

Result<std::unique_ptr<std::istream>> MakePDFA(const Context& ctx, std::istream& document) {
  auto folder = MakeTempFolder();
  if (!folder) {
    logs::Error(ctx, "Unable to create temp directory", {{"error", folder.error()}});
    return Fail(Structured(ctx, errors::codes::kUnknownError, "unable to create temp dir", folder.error()));
  }
  FolderRemover remover(*folder);

  auto input = reader::ReadWholeStream(ctx, document);
  if (!input) {
    logs::Error(ctx, "Unable to read input pdf", {{"error", input.error()}});
    return Fail(Structured(ctx, errors::codes::kUnknownError, "unable to read input pdf", input.error()));
  }
  auto mark = extractDocInfo(ctx, *input);
  if (!mark) {
    logs::Error(ctx, "Unable to extract doc info", {{"error", mark.error()}});
    return Fail(
        Structured(ctx, errors::codes::kUnableToProcessInputFile, "unable to extract doc info from PDF", mark.error()));
  }
  struct FixedFile {
    std::string_view name, content, log, message;
  };
  const FixedFile files[] = {
      {kDocInfoFile, *mark, "Unable to create doc info file", "unable to create doc info file"},
      {kPrefixFile, kPrefix, "Unable to create PDFA def file", "unable to create PDFA def file"},
      {kProfileFile, SrgbProfile(), "Unable to create icc profile file", "unable to create icc profile file"},
  };
  for (const FixedFile& file : files) {
    if (auto written = createFileWithContent(ctx, *folder / file.name, file.content); !written) {
      logs::Error(ctx, file.log, {{"error", written.error()}});
      return Fail(Structured(ctx, errors::codes::kUnknownError, std::string(file.message), written.error()));
    }
  }

  ChildOutput output;
  // Ghostscript's own temporary files go into the conversion's folder, which is removed whatever
  // happens, not into the system's temporary directory (where an interrupted run leaves them).
  const std::vector<std::string> temporary{"TMPDIR=" + folder->string(), "TEMP=" + folder->string()};
  if (auto ran = RunChild(ctx, GhostscriptCommand(*folder), *folder, *input, output, temporary); !ran) {
    logs::Error(ctx, "Unable to execute ghostscript", {{"error", ran.error()}, {"gs_output", output.Err}});
    return Fail(Structured(ctx, errors::codes::kUnableToProcessInputFile, "failed to run ghostscript", ran.error()));
  }
  logs::Debug(ctx, "Ghostscript output", {{"gs_output", output.Err}});
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::move(output.Out)));
}

}  // namespace norvanta::pdf::pdfa
