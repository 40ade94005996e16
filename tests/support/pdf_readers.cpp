#include "support/pdf_readers.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "support/external_tool.hpp"
#include "support/quirky_pdf.hpp"

namespace norvanta::test_support {

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The damaged documents made at test time, by name.
const std::map<std::string, std::string (*)()> kMade = {
    {"empty-unused-object.pdf", EmptyUnusedObjectPdf},
    {"blank-after-stream-keyword.pdf", BlankAfterStreamKeywordPdf},
    {"no-endobj-before-the-next-object.pdf", NoEndobjBeforeTheNextObjectPdf},
    {"bytes-before-endobj.pdf", BytesBeforeEndobjPdf},
};

}  // namespace

std::string DamagedFixture(const std::string& name) {
  if (auto made = kMade.find(name); made != kMade.end()) return made->second();
  return Slurp(fs::path(NORVANTA_TEST_FIXTURES) / "pdf" / name);
}

std::vector<std::string> DamagedFixtureNames() {
  std::vector<std::string> names = {"repaired-aes256-update.pdf", "malformed-last-startxref.pdf",
                                    // found by the update fuzz target: the rebuilt table lists another text under
                                    // the number of the encryption dictionary the file was read with
                                    "rebuilt-table-lists-another-encryption.pdf"};
  for (const auto& [name, make] : kMade) names.push_back(name);
  return names;
}

bool DamagedFixtureReadWhole(const std::string& name) {
  // Two kept files hold objects qpdf gives up on ("too many errors; giving up on reading object");
  // qpdf passes over the bytes before "endobj" of the page tree. The other made ones only note
  // quirks that lose nothing.
  return name == "malformed-last-startxref.pdf" || (kMade.contains(name) && name != "bytes-before-endobj.pdf");
}

ReadersView ReadWithTools(const fs::path& pdf) {
  ReadersView view;
  ToolRun pages = RunTool({"qpdf", "--show-npages", pdf.string()});
  // 0: clean; 3: read with warnings; 2: an error.
  view.qpdf_opens = pages.status == 0 || pages.status == 3;
  if (view.qpdf_opens) view.pages = std::atoi(pages.output.c_str());
  view.qpdf_repairs = (pages.output + pages.errors).find("reconstruct cross-reference") != std::string::npos;
  ToolRun encryption = RunTool({"qpdf", "--show-encryption", pdf.string()});
  if (encryption.output.find("File is not encrypted") != std::string::npos) {
    view.encryption = "none";
  } else if (const std::size_t r = encryption.output.find("R = "); r != std::string::npos) {
    view.encryption = encryption.output.substr(r, encryption.output.find('\n', r) - r);
  }
  ToolRun info = RunTool({"pdfinfo", pdf.string()});
  view.poppler_opens = info.status == 0 && info.errors.empty();
  view.pdfinfo = info.output;
  view.report = "qpdf: " + pages.output + pages.errors + encryption.output + encryption.errors +
                "\npdfinfo: " + info.output + info.errors;
  return view;
}

std::string ReadersView::Info(const std::string& key) const {
  const std::string text = "\n" + pdfinfo;
  const std::size_t at = text.find("\n" + key + ":");
  if (at == std::string::npos) return "<" + key + " missing>";
  const std::size_t from = text.find_first_not_of(' ', at + key.size() + 2);
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace norvanta::test_support
