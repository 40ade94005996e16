#pragma once
// Appearances of widget annotations, and the interface of whatever produces them.
//
// An appearance is either a stream the document already holds or a form XObject still to be
// made (bounding box, matrix, resources and content). New ones become objects of the document
// only when they are drawn (Materialize), so asking for an appearance just to see whether one
// can be made leaves no trace in the document, nor in an incremental update of it.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/form/field.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::form {

struct Appearance {
  // An existing appearance stream of the document; null for a new form XObject.
  QPDFObjectHandle Stream = QPDFObjectHandle::newNull();

  // A new form XObject.
  std::array<double, 4> BBox{0, 0, 0, 0};
  std::array<double, 6> Matrix{1, 0, 0, 1, 0, 0};
  QPDFObjectHandle Resources = QPDFObjectHandle::newNull();  // a direct dictionary, or null
  std::string Content;                                       // written Flate-compressed

  bool IsNew() const {
    QPDFObjectHandle stream = Stream;
    return stream.isNull();
  }
};

// What an appearance dictionary's /N holds: one appearance, or appearances by state name
// (check boxes and radio buttons; names without "/").
struct AppearanceDict {
  std::optional<Appearance> N;
  std::map<std::string, Appearance> States;

  // The appearance to draw for the widget: N, else the state that the widget's /AS names,
  // else the state named by the field's value; none when there is no such state.
  const Appearance* Select(QPDFObjectHandle widget, const Field& field) const;
};

// The widget's existing /AP /N as an AppearanceDict; none when it has no usable one.
std::optional<AppearanceDict> ExistingAppearance(QPDFObjectHandle widget);

// Makes appearances for the widgets of a field.
class AppearanceGenerator {
 public:
  virtual ~AppearanceGenerator() = default;
  // The appearance of `widget` (a widget of `field`); none when none can be made.
  virtual Result<std::optional<AppearanceDict>> GenerateAppearanceDict(const Form& form, const Field& field,
                                                                       QPDFObjectHandle widget) = 0;
};

// The appearance as a form XObject of `q`: an existing stream as it is (given /Type and
// /Subtype when it lacks them; `fixed` is then set), a new one made as an indirect stream.
Result<QPDFObjectHandle> Materialize(QPDF& q, const Appearance& appearance, bool* fixed = nullptr);

// A new indirect stream holding `data` Flate-compressed (no predictor).
QPDFObjectHandle NewFlateStream(QPDF& q, std::string_view data);

// The four finite numbers of an array such as /Rect or /BBox; none for anything else.
std::optional<std::array<double, 4>> ReadRectangle(QPDFObjectHandle array);

// Numbers and strings in content streams.
std::string FormatNumber(double value);             // at most 4 decimals, no trailing zeros
std::string LiteralString(std::string_view bytes);  // "(...)" with escapes

}  // namespace norvanta::pdf::form
