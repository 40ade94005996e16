#pragma once
// Flattening the form before a document's first signature: the filled-in, visible fields are
// drawn into their pages and leave the form; signature fields, empty, hidden and undrawable
// fields stay interactive. The changes go into the incremental update that then receives the
// signature, so the bytes of the input stay untouched.
#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/form/appearance.hpp"
#include "pdf/form/field.hpp"
#include "pdf/form/field_appearance.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::pdf::writer {

// The standard generator, drawing text fields anew, with one addition: a choice field it can't
// draw (a list box, a multiple selection) gets a one-line appearance of its selected labels.
class formAppearanceGenerator : public form::AppearanceGenerator {
 public:
  formAppearanceGenerator();

  Result<std::optional<form::AppearanceDict>> GenerateAppearanceDict(
      const form::Form& form, const form::Field& field, QPDFObjectHandle widget) override;
  void SetStyle(const form::AppearanceStyle& style) { fields_.SetStyle(style); }
  const form::AppearanceStyle& Style() const { return fields_.Style(); }

 private:
  form::FieldAppearance fields_;
};

// Flattens the form of `reader` into `update` (which must be an update of that document):
// nothing is recorded when no field qualifies; otherwise every page is recorded, and the form
// with the fields that remain, or the catalog without a form when none remain. Failures of the
// flattening read "flatten form fields: <cause>".
Status flattenFormFieldsForSigning(const Context& ctx, const syntax::Document& reader,
                                   syntax::IncrementalUpdate& update);

// /V of the field itself: a non-empty text, a non-empty array, or a name other than "Off".
bool fieldHasValue(const form::Field& field);
// False when a widget of the field has the Hidden or NoView flag.
bool fieldIsVisible(const form::Field& field);
// True when the generator gives an appearance for one of the field's widgets.
bool fieldCanRenderAppearance(form::AppearanceGenerator& generator, const form::Form& form,
                              const form::Field& field);

// The one-line appearance of a choice field's selection in Helvetica ("ZVHelv"); none when
// nothing is selected or the widget's /Rect has no area.
std::optional<form::AppearanceDict> buildChoiceValueAppearance(const form::Field& field,
                                                               QPDFObjectHandle widget);
// The selected labels: of a text value, or of the texts of an array value joined by ", ".
std::string selectedChoiceText(const form::Field& field);
// The label that /Opt gives the export value, else the value itself.
std::string choiceLabel(QPDFObjectHandle options, const std::string& value);

}  // namespace norvanta::pdf::writer
