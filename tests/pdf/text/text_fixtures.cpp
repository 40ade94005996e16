/*
 * Makes PDFs as byte strings and reads a page's text back by running pdftotext. The makers that
 * use cairo and qpdf collect their output in memory, while the Ghostscript one goes through two
 * files in the scratch directory. The readers take a path, so a test has to store the bytes in a
 * file first. WriteQpdf must run after the last change to the document.
 */
#include "text_fixtures.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdlib>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace norvanta::pdf::text_test {

namespace {

// Cairo hands over the output in pieces, so each call adds to the string that closure points to.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t end = s.find(';', i);
    std::string entity = s.substr(i + 1, end - i - 1);
    if (entity == "quot")
      out += '"';
    else if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "apos")
      out += '\'';
    // Leaves i on the semicolon, which the loop's ++i then skips. Replaced text is not read again:
    // "&amp;lt;" gives "&lt;" and not "<".
    i = end;
  }
  return out;
}

// strtod stops at the closing quote, so xMin="56.8" gives 56.8. The attribute has to be present in
// the line.
double Attribute(const std::string& line, const std::string& name) {
  size_t at = line.find(name + "=\"");
  return std::strtod(line.c_str() + at + name.size() + 2, nullptr);
}

}  // namespace

std::string MakeCairoPdf(const std::vector<CairoLine>& lines) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Append, &out, 400, 300);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (const CairoLine& line : lines) {
    cairo_set_font_size(cr, line.size);
    cairo_move_to(cr, line.x, line.y);
    cairo_show_text(cr, line.text.c_str());
  }
  cairo_destroy(cr);
  // Finishing the surface sends the rest of the PDF to Append, so it has to happen before out is
  // returned.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::string MakePostScriptPdf(const test_support::ScratchDir& dir, const std::string& program) {
  auto ps = dir.Put("in.ps", program);
  auto pdf = dir / "out.pdf";
  auto result = test_support::RunTool(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", pdf.string(), ps.string()});
  // A failed run gives an empty string, which the caller can test for.
  if (result.status != 0) return {};
  return test_support::ReadFile(pdf);
}

std::string MakeContentPdf(const std::vector<PageSpec>& pages) {
  QPDF q;
  q.emptyPDF();
  QPDFPageDocumentHelper helper(q);
  for (const PageSpec& spec : pages) {
    // Resources and entries are pasted in before parsing, so both must be valid PDF syntax.
    QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 600 800] /Resources " + spec.resources + " " + spec.entries + " >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, spec.content));
    helper.addPage(QPDFPageObjectHelper(page), false);
  }
  return WriteQpdf(q);
}

std::string WriteQpdf(QPDF& q) {
  QPDFWriter w(q);
  w.setOutputMemory();
  w.write();
  // getBuffer passes ownership to the caller; the bytes are copied before the buffer is freed.
  std::unique_ptr<Buffer> buffer(w.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string PdfToText(const std::filesystem::path& pdf, int page) {
  auto r = test_support::RunTool({"pdftotext", "-raw", "-enc", "UTF-8", "-f", std::to_string(page), "-l",
                                  std::to_string(page), pdf.string(), "-"});
  return r.output;
}

std::vector<Word> PdfToWords(const std::filesystem::path& pdf, int page) {
  auto r = test_support::RunTool({"pdftotext", "-bbox", "-enc", "UTF-8", "-f", std::to_string(page), "-l",
                                  std::to_string(page), pdf.string(), "-"});
  std::vector<Word> words;
  size_t pos = 0;
  while ((pos = r.output.find("<word ", pos)) != std::string::npos) {
    size_t close = r.output.find('>', pos);
    size_t end = r.output.find("</word>", close);
    std::string head = r.output.substr(pos, close - pos);
    words.push_back({Unescape(r.output.substr(close + 1, end - close - 1)), Attribute(head, "xMin"),
                     Attribute(head, "yMin"), Attribute(head, "xMax"), Attribute(head, "yMax")});
    pos = end;
  }
  return words;
}

std::string CollapseWhitespace(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
      // Blanks before the first character are dropped, and a pending one at the end is not
      // written: " a \n b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace norvanta::pdf::text_test
