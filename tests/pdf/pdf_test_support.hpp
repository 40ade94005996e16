#pragma once
// Helpers for PDF tests: files, the check of the real tools that judge our output, small
// fixture documents made with qpdf's API, and a test PKI.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/external_tool.hpp"
#include "support/pdf_readers.hpp"

class QPDF;
class QPDFObjectHandle;

namespace norvanta::pdf::test_support {

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Scratch directories and tool runs are the shared test helpers'.
using norvanta::test_support::RunTool;
using norvanta::test_support::ScratchDir;
using norvanta::test_support::ToolRun;

// `qpdf --check` passed with no warnings.
bool QpdfCheckClean(const std::filesystem::path& pdf, std::string* report = nullptr);

// The damaged documents kept as test files and what the real readers make of a file are the
// shared test helpers'.
using norvanta::test_support::DamagedFixture;
using norvanta::test_support::DamagedFixtureNames;
using norvanta::test_support::DamagedFixtureReadWhole;
using norvanta::test_support::ReadersView;
using norvanta::test_support::ReadWithTools;

enum class XrefKind { kTable, kObjectStreams };
enum class Encryption { kNone, kRc4_128, kAes128, kAes256 };

struct FixtureOptions {
  int pages = 1;  // each page shows "Page <n>" in Helvetica
  XrefKind xref = XrefKind::kTable;
  Encryption encryption = Encryption::kNone;
  std::string user_password = {};                                     // with encryption; the owner password is "owner"
  std::map<std::string, std::string> info = {{"/Title", "Fixture"}};  // empty: no /Info
  // Streams' /Length as indirect objects (qpdf's QDF form); with XrefKind::kTable only.
  bool indirect_lengths = false;
  // Called on the document (pages and /Info in place) before it is written.
  std::function<void(QPDF&)> edit = {};
};

// A small PDF made in memory with qpdf.
std::string MakeFixturePdf(const FixtureOptions& options = {});

// A direct value described without loss, for comparing values: names and strings as the hex
// of their bytes (qpdf's own unparsed form of a name can stand for two different names).
std::string DescribeValue(QPDFObjectHandle value);

// Breaks the final startxref so qpdf has to rebuild the cross-reference table.
std::string BreakStartxref(std::string pdf);

// A 32-byte document key (the bytes 00 to 1f) in hex.
inline const std::string kTestKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A CA and a signer certificate issued by it (EC P-256), made with the openssl CLI in `dir`.
struct TestPki {
  std::filesystem::path ca_cert;
  std::filesystem::path signer_cert;
  std::filesystem::path signer_key;
};
TestPki MakeTestPki(const ScratchDir& dir);

}  // namespace norvanta::pdf::test_support
