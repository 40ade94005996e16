#pragma once
// The two ways the writer flattens a document's form, both over FlattenFields:
//
//  - Processing a document: every field is drawn into its page with the standard appearance
//    generator, which makes an appearance only for widgets without one.
//  - Before a document's first signature: the filled-in, visible fields are drawn into their
//    pages and leave the form; signature fields, empty, hidden and undrawable fields stay
//    interactive. The changes go into the incremental update that then receives the
//    signature, so the bytes of the input stay untouched.
#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/form/appearance.hpp"
#include "pdf/form/field.hpp"
#include "pdf/form/field_appearance.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::form {

// Draws every form field of the document into its page and removes the fields' widgets from
// the pages. Other annotations stay. The form dictionary itself is left for the writer to drop.
Status flattenForms(const Context& ctx, const syntax::Document& document);

// The standard generator, drawing text fields anew, with one addition: a choice field it can't
// draw (a list box, a multiple selection) gets a one-line appearance of its selected labels.
class formAppearanceGenerator : public AppearanceGenerator {
 public:
  formAppearanceGenerator();

  Result<std::optional<AppearanceDict>> GenerateAppearanceDict(const Form& form, const Field& field,
                                                               QPDFObjectHandle widget) override;
  void SetStyle(const AppearanceStyle& style) { fields_.SetStyle(style); }
  const AppearanceStyle& Style() const { return fields_.Style(); }

 private:
  FieldAppearance fields_;
};

// Flattens the form of `reader` into `update` (which must be an update of that document):
// nothing is recorded when no field qualifies; otherwise every page is recorded, and the form
// with the fields that remain, or the catalog without a form when none remain. Failures of the
// flattening read "flatten form fields: <cause>".
Status flattenFormFieldsForSigning(const Context& ctx, const syntax::Document& reader,
                                   syntax::IncrementalUpdate& update);

// /V of the field itself: a non-empty text, a non-empty array, or a name other than "Off".
bool fieldHasValue(const Field& field);
// False when a widget of the field has the Hidden or NoView flag.
bool fieldIsVisible(const Field& field);
// True when the generator gives an appearance for one of the field's widgets.
bool fieldCanRenderAppearance(AppearanceGenerator& generator, const Form& form, const Field& field);

}  // namespace norvanta::pdf::form
