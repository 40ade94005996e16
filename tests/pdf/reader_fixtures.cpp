/*
 * Builds small PDFs in memory with qpdf and can sign one of them. Each builder starts from an
 * empty document, adds a page with AddPage, runs the caller's edit last and serialises with Write.
 * SignPdf then works on the finished bytes, not on qpdf objects: it looks for the exact run of
 * zeros and the ten-digit markers that MakePdfWithSignatureField(true) left, and overwrites them
 * without moving any other byte.
 */
#include "reader_fixtures.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace norvanta::pdf::reader_test {

namespace {

// Counted before hex encoding: 8192 bytes become 16384 digits plus two angle brackets, 16386
// characters. Builder and signer must share this value, or the search in SignPdf finds nothing.
constexpr std::size_t kReservedSignatureBytes = 8192;

QPDFObjectHandle AddPage(QPDF& q) {
  QPDFObjectHandle page =
      q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
  QPDFPageDocumentHelper(q).addPage(page, false);
  return page;
}

std::string Write(QPDF& q) {
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setStaticID(true);
  // Objects stay out of compressed streams, so SignPdf can find the markers and the zeros as plain
  // text.
  w.setObjectStreamMode(qpdf_o_disable);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index before the table; 0xAB gives "ab".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

std::string MakePdf(const std::function<void(QPDF&)>& edit) {
  QPDF q;
  q.emptyPDF();
  AddPage(q);
  if (edit) edit(q);
  return Write(q);
}

std::string MakePdfWithInfo(const std::vector<std::pair<std::string, std::string>>& entries) {
  return MakePdf([&](QPDF& q) {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    for (const auto& [key, value] : entries) {
      info.replaceKey("/" + key, QPDFObjectHandle::newString(value));
    }
    q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
  });
}

std::string MakePdfWithSignatureField(bool reserve_value, const std::function<void(QPDF&, QPDFObjectHandle)>& edit) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle page = AddPage(q);
  QPDFObjectHandle field = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 >>"));
  field.replaceKey("/P", page);
  if (reserve_value) {
    QPDFObjectHandle sig = QPDFObjectHandle::parse(
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached"
        " /ByteRange [0 1111111111 2222222222 3333333333] >>");
    sig.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(kReservedSignatureBytes, '\0')));
    field.replaceKey("/V", q.makeIndirectObject(sig));
  }
  // One object serves as both page annotation and form field, so it has to be indirect.
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
  QPDFObjectHandle acroform = QPDFObjectHandle::newDictionary();
  acroform.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
  acroform.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
  q.getRoot().replaceKey("/AcroForm", q.makeIndirectObject(acroform));
  if (edit) edit(q, field);
  return Write(q);
}

std::string SignPdf(const std::string& pdf, const test_support::ScratchDir& dir) {
  const std::string zeros = "<" + std::string(2 * kReservedSignatureBytes, '0') + ">";
  std::size_t start = pdf.find(zeros);
  if (start == std::string::npos) return {};
  std::size_t end = start + zeros.size();
  std::string out = pdf;
  // With 20000 bytes and the zeros at 1000, the range becomes [0 1000 17386 2614]; the gap covers
  // the brackets too.
  const std::pair<const char*, std::size_t> placeholders[] = {
      {"1111111111", start}, {"2222222222", end}, {"3333333333", pdf.size() - end}};
  for (const auto& [marker, value] : placeholders) {
    std::size_t at = out.find(marker);
    if (at == std::string::npos) return {};
    std::string text = std::to_string(value);
    // Trailing spaces keep the width at ten, so offsets taken from the input still hold.
    text.resize(10, ' ');
    out.replace(at, 10, text);
  }
  // Cut out only after the byte range is filled in, since those numbers are themselves signed.
  auto data = dir.Put("signed-data.bin", out.substr(0, start) + out.substr(end));
  test_support::TestPki pki = test_support::MakeTestPki(dir);
  auto der = dir / "signature.der";
  auto r = test_support::RunTool({"openssl",   "cms",
                                  "-sign",     "-binary",
                                  "-cades",    "-nosmimecap",
                                  "-md",       "sha256",
                                  "-outform",  "DER",
                                  "-in",       data.string(),
                                  "-signer",   pki.signer_cert.string(),
                                  "-inkey",    pki.signer_key.string(),
                                  "-certfile", pki.ca_cert.string(),
                                  "-out",      der.string()});
  if (r.status != 0) return {};
  std::string hex = Hex(test_support::ReadFile(der));
  if (hex.size() > zeros.size() - 2) return {};
  // Digits go in after the opening bracket and leftover zeros stay as padding: a 2000-byte
  // signature leaves 12384 of them.
  out.replace(start + 1, hex.size(), hex);
  return out;
}

}  // namespace norvanta::pdf::reader_test
