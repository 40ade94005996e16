#pragma once
// What the real readers (qpdf and poppler) make of a PDF file, and the damaged documents: those kept
// as test files (tests/fixtures/pdf) and those made at test time (quirky_pdf.hpp). Outputs made of
// damaged inputs are judged by the readers.
#include <filesystem>
#include <string>
#include <vector>

namespace norvanta::test_support {

// The damaged documents, by name: kept as test files (tests/fixtures/pdf/<name>) or made at test
// time.
std::string DamagedFixture(const std::string& name);
std::vector<std::string> DamagedFixtureNames();
// Whether qpdf reads the damaged document `name` as it stands (repairing only its cross-reference
// data), or leaves some of it out or reads it as something else: objects it gives up on (read as
// null), keys it makes up. The engine neither judges nor changes a document of the second kind.
bool DamagedFixtureReadWhole(const std::string& name);

// What the real readers make of a file: whether qpdf and poppler open it without an error, the
// page count, the encryption and the document information as they read them.
struct ReadersView {
  bool qpdf_opens = false;     // qpdf reads every page (warnings allowed)
  bool qpdf_repairs = false;   // qpdf had to rebuild the cross-reference data to read it
  bool poppler_opens = false;  // pdfinfo reads it and reports no error
  int pages = -1;              // as qpdf counts them
  std::string encryption;      // "R = <n>" as qpdf shows it, "none" when not encrypted
  std::string pdfinfo;         // pdfinfo's report
  std::string report;          // what the tools printed, for failure messages
  // A "Key:   value" line of pdfinfo's report ("<Key missing>" when absent).
  std::string Info(const std::string& key) const;
};
ReadersView ReadWithTools(const std::filesystem::path& pdf);

}  // namespace norvanta::test_support
