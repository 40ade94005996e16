/*
 * Makes the inputs that the PDF tests run on and judges files with real tools: documents built in
 * memory with qpdf, certificates issued through the openssl command line, and qpdf's own check of
 * a PDF. A fixture passes through fixed stages: pages, then /Info, then the caller's edit, and
 * last the writer, which sets the cross-reference form and encryption and yields the bytes. File
 * and openssl failures are thrown, while a failed qpdf check is an ordinary false result. Nothing
 * is kept between calls, so each fixture stands alone.
 */
#include "pdf_test_support.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

namespace norvanta::pdf::test_support {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  // For an empty file this inserts no characters and sets failbit on ss; str() ignores that and
  // gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool QpdfCheckClean(const fs::path& pdf, std::string* report) {
  ToolRun r = RunTool({"qpdf", "--check", pdf.string()});
  if (report != nullptr) *report = r.output + r.errors;
  // Exit status alone is not enough: any text on standard error or the word WARNING on standard
  // output also counts as a failure. The report is filled before this test, so callers have the
  // text either way.
  return r.status == 0 && r.errors.empty() && r.output.find("WARNING") == std::string::npos;
}

std::string MakeFixturePdf(const FixtureOptions& options) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle font = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper pages(q);
  for (int n = 1; n <= options.pages; ++n) {
    QPDFObjectHandle content = q.newStream("BT /F1 24 Tf 72 720 Td (Page " + std::to_string(n) + ") Tj ET\n");
    QPDFObjectHandle page = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>"));
    // Every page refers to the same indirect font object, so the font is written once however many
    // pages there are.
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    page.replaceKey("/Contents", content);
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  if (!options.info.empty()) {
    QPDFObjectHandle info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (const auto& [key, value] : options.info) {
      info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value));
    }
    q.getTrailer().replaceKey("/Info", info);
  }

  // Runs after the pages and /Info exist, so the callback can change them, and before the writer
  // is made, so its changes are written. With an empty options.info there is no /Info for it to
  // find.
  if (options.edit) options.edit(q);

  QPDFWriter w(q);
  w.setOutputMemory();
  if (options.indirect_lengths) w.setQDFMode(true);
  w.setObjectStreamMode(options.xref == XrefKind::kObjectStreams ? qpdf_o_generate : qpdf_o_disable);
  // With an empty user password the encrypted file still opens without asking for one.
  const char* user = options.user_password.c_str();
  switch (options.encryption) {
    case Encryption::kNone:
      break;
    case Encryption::kRc4_128:
      w.setR3EncryptionParametersInsecure(user, "owner", true, true, true, true, true, true, qpdf_r3p_full);
      break;
    case Encryption::kAes128:
      w.setR4EncryptionParametersInsecure(user, "owner", true, true, true, true, true, true, qpdf_r3p_full, true, true);
      break;
    case Encryption::kAes256:
      w.setR6EncryptionParameters(user, "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
      break;
  }
  w.write();
  std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
  // The length is passed explicitly because PDF bytes may include zeros, which would end a C
  // string early.
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

TestPki MakeTestPki(const ScratchDir& dir) {
  TestPki pki{dir / "ca.pem", dir / "signer.pem", dir / "signer.key"};
  const std::string ca_key = (dir / "ca.key").string();
  const std::string csr = (dir / "signer.csr").string();
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key,
       "-out", pki.ca_cert.string(), "-subj", "/CN=Test CA", "-days", "2"},
      {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       pki.signer_key.string(), "-out", csr, "-subj", "/CN=Test Signer"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", pki.ca_cert.string(), "-CAkey", ca_key, "-CAcreateserial", "-out",
       pki.signer_cert.string(), "-days", "2"},
  };
  // The order matters: the last step signs the request from the second step with the CA key and
  // certificate from the first. The first failure throws and leaves the later files unmade.
  for (const auto& step : steps) {
    ToolRun r = RunTool(step);
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.errors);
  }
  return pki;
}

// Recurses through arrays and dictionaries, so the array [/A (b)] becomes "[ name:2f41 string:62
// ]", the slash being part of the name's bytes. Dictionary items come in key order, which makes
// the text independent of insertion order. The value must not contain itself through references,
// or the recursion would not end.
std::string DescribeValue(QPDFObjectHandle value) {
  switch (value.getTypeCode()) {
    case ::ot_name:
      return "name:" + QUtil::hex_encode(value.getName());
    case ::ot_string:
      return "string:" + QUtil::hex_encode(value.getStringValue());
    case ::ot_array: {
      std::string out = "[";
      for (QPDFObjectHandle item : value.aitems()) out += " " + DescribeValue(item);
      return out + " ]";
    }
    case ::ot_dictionary: {
      std::string out = "<<";
      for (const auto& [key, item] : value.ditems()) {
        out += " " + QUtil::hex_encode(key) + "=" + DescribeValue(item);
      }
      return out + " >>";
    }
    default:
      return value.unparseResolved();
  }
}

std::string BreakStartxref(std::string pdf) {
  // The last startxref is the one a reader starts from. The text must hold this keyword followed
  // by a digit.
  size_t at = pdf.rfind("startxref");
  size_t digits = pdf.find_first_of("0123456789", at);
  // Swapping one digit for another keeps the file's length and all other bytes: 512 becomes 912,
  // and 912 becomes 112.
  pdf[digits] = pdf[digits] == '9' ? '1' : '9';
  return pdf;
}

}  // namespace norvanta::pdf::test_support
