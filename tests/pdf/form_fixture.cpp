/*
 * Builds a one-page PDF with an interactive form in memory, for tests to fill with fields and then
 * read or serialise. The constructor lays down the font, the page and the form dictionary that the
 * other methods attach to. The makers of fields each fill a dictionary and pass it to Add, which
 * has Detached turn it into an indirect object and a widget on the page, then lists it among the
 * form's top-level fields. The returned handles share the object in the document, so a test can go
 * on changing a field after adding it.
 */
#include "form_fixture.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "support/qpdf_bytes.hpp"

namespace norvanta::pdf::form_test {

namespace {

// Writes at most two decimals and drops trailing zeros, so 50 becomes "50" and 0.125 loses its
// last digit.
QPDFObjectHandle RectArray(const Rect& rect) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  for (double v : rect) a.appendItem(QPDFObjectHandle::newReal(v, 2, true));
  return a;
}

}  // namespace

FormBuilder::FormBuilder() {
  q_.emptyPDF();
  // One font object serves under two names: /F1 for the page's text and /Helv for the form's
  // default appearance.
  helv_ = q_.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  page_ = q_.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> /Annots [] >>"));
  // Added after parsing, since the parsed text has no document in which a reference to the font
  // could be resolved.
  page_.getKey("/Resources").getKey("/Font").replaceKey("/F1", helv_);
  page_.replaceKey("/Contents", q_.newStream("BT /F1 24 Tf 72 720 Td (Form page) Tj ET\n"));
  QPDFPageDocumentHelper(q_).addPage(QPDFPageObjectHelper(page_), false);
  acroform_ =
      q_.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] /DA (/Helv 0 Tf 0 g) /DR << /Font << >> >> >>"));
  acroform_.getKey("/DR").getKey("/Font").replaceKey("/Helv", helv_);
  q_.getRoot().replaceKey("/AcroForm", acroform_);
}

// Makes the field indirect and leaves it out of /Fields, so the caller can hang it under a
// parent's /Kids. With a /Rect it is field and widget in one and goes into the page's /Annots;
// without one it stays a plain node. Use the returned handle, as that is the one that refers to
// the indirect object.
QPDFObjectHandle FormBuilder::Detached(QPDFObjectHandle field) {
  field = q_.makeIndirectObject(field);
  if (field.hasKey("/Rect")) {
    field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    field.replaceKey("/P", page_);
    page_.getKey("/Annots").appendItem(field);
  }
  return field;
}

QPDFObjectHandle FormBuilder::Add(QPDFObjectHandle field) {
  field = Detached(field);
  acroform_.getKey("/Fields").appendItem(field);
  return field;
}

// The box has the rectangle's size but starts at 0: {50, 600, 150, 620} gives {0, 0, 100, 20}. The
// rectangle needs four numbers with the lower left corner first, or the sizes turn negative.
QPDFObjectHandle FormBuilder::Stream(const Rect& rect, const std::string& content) {
  QPDFObjectHandle s = q_.newStream(content);
  QPDFObjectHandle d = s.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  d.replaceKey("/BBox", RectArray({0, 0, rect[2] - rect[0], rect[3] - rect[1]}));
  d.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
  d.getKey("/Resources").getKey("/Font").replaceKey("/Helv", helv_);
  return s;
}

// Flags of 0 are left out. No value means no /V at all, while an empty string gives a /V that is
// empty.
QPDFObjectHandle FormBuilder::Text(const std::string& name, const Rect& rect, std::optional<std::string> value,
                                   long long flags, long long annotation_flags) {
  QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
  f.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
  f.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
  f.replaceKey("/Rect", RectArray(rect));
  if (flags != 0) f.replaceKey("/Ff", QPDFObjectHandle::newInteger(flags));
  if (annotation_flags != 0) f.replaceKey("/F", QPDFObjectHandle::newInteger(annotation_flags));
  if (value) f.replaceKey("/V", QPDFObjectHandle::newUnicodeString(*value));
  return Add(f);
}

QPDFObjectHandle FormBuilder::CheckBox(const std::string& name, const Rect& rect, bool on) {
  QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
  f.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
  f.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
  f.replaceKey("/Rect", RectArray(rect));
  f.replaceKey("/F", QPDFObjectHandle::newInteger(4));
  QPDFObjectHandle state = QPDFObjectHandle::newName(on ? "/Yes" : "/Off");
  f.replaceKey("/V", state);
  f.replaceKey("/AS", state);
  QPDFObjectHandle n = QPDFObjectHandle::newDictionary();
  // The name goes into a PDF string literal as it is, so it mustn't hold a backslash or an
  // unbalanced parenthesis.
  n.replaceKey("/Yes", Stream(rect, "BT /Helv 6 Tf 1 2 Td (TICKED " + name + ") Tj ET\n"));
  n.replaceKey("/Off", Stream(rect, "0 G 0.5 0.5 5 5 re S\n"));
  QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
  ap.replaceKey("/N", n);
  f.replaceKey("/AP", ap);
  return Add(f);
}

QPDFObjectHandle FormBuilder::Choice(const std::string& name, const Rect& rect, long long flags, const Options& options,
                                     const std::vector<std::string>& values) {
  QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
  f.replaceKey("/FT", QPDFObjectHandle::newName("/Ch"));
  f.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
  f.replaceKey("/Rect", RectArray(rect));
  f.replaceKey("/F", QPDFObjectHandle::newInteger(4));
  f.replaceKey("/Ff", QPDFObjectHandle::newInteger(flags));
  QPDFObjectHandle opt = QPDFObjectHandle::newArray();
  for (const auto& [exported, label] : options) {
    QPDFObjectHandle pair = QPDFObjectHandle::newArray();
    pair.appendItem(QPDFObjectHandle::newUnicodeString(exported));
    pair.appendItem(QPDFObjectHandle::newUnicodeString(label));
    opt.appendItem(pair);
  }
  f.replaceKey("/Opt", opt);
  // One value is written as a plain string and several as an array; with none /V is left out. The
  // values aren't checked against the options.
  if (values.size() == 1) {
    f.replaceKey("/V", QPDFObjectHandle::newUnicodeString(values[0]));
  } else if (!values.empty()) {
    QPDFObjectHandle v = QPDFObjectHandle::newArray();
    for (const auto& s : values) v.appendItem(QPDFObjectHandle::newUnicodeString(s));
    f.replaceKey("/V", v);
  }
  return Add(f);
}

QPDFObjectHandle FormBuilder::Signature(const std::string& name, const Rect& rect) {
  QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
  f.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
  f.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
  f.replaceKey("/Rect", RectArray(rect));
  f.replaceKey("/F", QPDFObjectHandle::newInteger(4));
  return Add(f);
}

// Takes the size from the widget's own /Rect, which must be there, and replaces an existing /AP.
// The field's value stays as it is, so a test can make the two disagree.
void FormBuilder::SetAppearance(QPDFObjectHandle widget, const std::string& text) {
  auto r = widget.getKey("/Rect");
  Rect rect;
  for (auto v : r.aitems()) rect.push_back(v.getNumericValue());
  QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
  ap.replaceKey("/N", Stream(rect, "BT /Helv 8 Tf 2 4 Td (" + text + ") Tj ET\n"));
  widget.replaceKey("/AP", ap);
}

std::string FormBuilder::Bytes() { return norvanta::test_support::QpdfBytes(q_); }

}  // namespace norvanta::pdf::form_test
