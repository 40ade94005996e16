#pragma once
// One-page documents with interactive forms, built with qpdf's API for the form tests.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::form_test {

using Rect = std::vector<double>;                                  // llx lly urx ury
using Options = std::vector<std::pair<std::string, std::string>>;  // export value, label

class FormBuilder {
 public:
  FormBuilder();

  QPDF& Qpdf() { return q_; }
  QPDFObjectHandle Page() { return page_; }
  QPDFObjectHandle AcroForm() { return acroform_; }

  // Each adds a field whose widget is merged into it, on the page and in /Fields, and returns
  // it. Values are UTF-8; `flags` is /Ff, `annotation_flags` /F.
  QPDFObjectHandle Text(const std::string& name, const Rect& rect, std::optional<std::string> value,
                        long long flags = 0, long long annotation_flags = 4);
  // /AP /N << /Yes (draws "TICKED <name>") /Off (draws a frame) >>, /V and /AS on or off.
  QPDFObjectHandle CheckBox(const std::string& name, const Rect& rect, bool on);
  // /Ch with /Opt pairs; `value` a single text or, with several, an array.
  QPDFObjectHandle Choice(const std::string& name, const Rect& rect, long long flags, const Options& options,
                          const std::vector<std::string>& values);
  QPDFObjectHandle Signature(const std::string& name, const Rect& rect);

  // Gives a widget an existing appearance stream drawing `text`.
  void SetAppearance(QPDFObjectHandle widget, const std::string& text);
  // Adds a field without adding it to /Fields (for kids).
  QPDFObjectHandle Detached(QPDFObjectHandle field);

  std::string Bytes();

 private:
  QPDFObjectHandle Add(QPDFObjectHandle field);
  QPDFObjectHandle Stream(const Rect& rect, const std::string& content);

  QPDF q_;
  QPDFObjectHandle page_;
  QPDFObjectHandle acroform_;
  QPDFObjectHandle helv_;
};

}  // namespace norvanta::pdf::form_test
