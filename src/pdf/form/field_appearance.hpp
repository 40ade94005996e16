#pragma once
// The standard appearance generator for form fields.
//
//  - Text fields: the value drawn in Helvetica (WinAnsiEncoding, so accented Latin letters
//    show as such; characters beyond it as "?"), with the size and colour of the field's /DA
//    (size 0: fitted to the box), quadding, multi-line wrapping, comb cells and password
//    masking; background and border from /MK.
//  - Combo boxes: the selected option's display text (its /Opt label), on one line.
//  - Check boxes and radio buttons: their existing appearance states; when a widget has none,
//    a ZapfDingbats check mark (a dot for radio buttons) in the on state and an empty off state.
//  - Everything else (list boxes, push buttons, signatures): the existing appearance only.
//
// An existing appearance is kept when `OnlyIfMissing` is set, except that text fields are
// drawn anew when `RegenerateTextFields` is set too. Widgets with a zero-size /Rect get none.
//
// Besides, a one-line appearance of a choice field's selected labels, for choice fields the
// standard generator can't draw (list boxes, multiple selections).
#include <optional>
#include <string>

#include "pdf/form/appearance.hpp"
#include "pdf/form/field.hpp"

namespace norvanta::pdf::form {

struct AppearanceStyle {
  double AutoFontSizeMax = 12;  // largest size for a /DA size of 0
  double AutoFontSizeMin = 4;   // smallest size a fitted text shrinks to
};

class FieldAppearance : public AppearanceGenerator {
 public:
  bool OnlyIfMissing = false;
  bool RegenerateTextFields = false;

  void SetStyle(const AppearanceStyle& style) { style_ = style; }
  const AppearanceStyle& Style() const { return style_; }

  Result<std::optional<AppearanceDict>> GenerateAppearanceDict(const Form& form, const Field& field,
                                                               QPDFObjectHandle widget) override;

 private:
  AppearanceStyle style_;
};

// The display text of a choice value: the label of the first /Opt entry that is a pair
// [export value, label] of strings whose export value equals `value`; else `value` itself.
std::string OptionLabel(QPDFObjectHandle options, const std::string& value);

// OptionLabel, or the value itself when /Opt can't be read.
std::string choiceLabel(QPDFObjectHandle options, const std::string& value);
// The selected labels: of a text value, or of the texts of an array value joined by ", ".
std::string selectedChoiceText(const Field& field);
// The one-line appearance of a choice field's selection in Helvetica ("ZVHelv"); none when
// nothing is selected or the widget's /Rect has no area.
std::optional<AppearanceDict> buildChoiceValueAppearance(const Field& field, QPDFObjectHandle widget);

}  // namespace norvanta::pdf::form
