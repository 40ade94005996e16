/*
 * Chooses which form fields to flatten and leaves the drawing and removal to FlattenFields. One
 * entry point accepts every field and keeps no record of what changed. The other filters by value,
 * visibility and whether the generator can draw the field, then copies the reported changes into
 * the incremental update. Both work directly on the document's QPDF object and turn exceptions
 * into failed results.
 */
#include "pdf/form/form_flattening.hpp"

#include <exception>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/form/flatten_fields.hpp"

namespace norvanta::pdf::form {

Status flattenForms(const Context& ctx, const syntax::Document& document) {
  if (Err e = ctx.Error()) return Fail(e);
  try {
    QPDF& q = document.Qpdf();
    auto form = Form::Of(q);
    if (!form) return {};
    FieldAppearance generator;
    generator.OnlyIfMissing = true;
    // The list of changed objects is dropped, since this path has no incremental update to record
    // them in.
    NV_TRY(FlattenFields(q, *form, generator, [](const Field&) { return true; }));
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

formAppearanceGenerator::formAppearanceGenerator() {
  fields_.OnlyIfMissing = false;
  fields_.RegenerateTextFields = true;
}

// The standard generator goes first. If it fails or gives nothing, a choice field gets a second
// attempt; if that gives nothing either, the standard result is returned with its error, if it had
// one.
Result<std::optional<AppearanceDict>> formAppearanceGenerator::GenerateAppearanceDict(const Form& form,
                                                                                      const Field& field,
                                                                                      QPDFObjectHandle widget) {
  auto standard = fields_.GenerateAppearanceDict(form, field, widget);
  if (standard && *standard) return standard;
  try {
    if (field.IsChoice()) {
      if (auto choice = buildChoiceValueAppearance(field, widget)) return choice;
    }
  } catch (const std::exception&) {
    // A field whose type can't be read gets no choice appearance.
  }
  return standard;
}

// Values of other types, such as numbers, count as no value, and so does the empty name "/".
bool fieldHasValue(const Field& field) {
  try {
    QPDFObjectHandle v = field.OwnValue();
    if (v.isString()) return !v.getUTF8Value().empty();
    if (v.isArray()) return v.getArrayNItems() > 0;
    if (v.isName()) return v.getName() != "/" && v.getName() != "/Off";
  } catch (const std::exception&) {
    // An unreadable value is no value.
  }
  return false;
}

// One hidden widget rules out the whole field, because fields are accepted whole. A field without
// widgets passes here but fails fieldCanRenderAppearance.
bool fieldIsVisible(const Field& field) {
  for (QPDFObjectHandle widget : field.Widgets()) {
    try {
      if ((AnnotationFlags(widget) & (kAnnotationHidden | kAnnotationNoView)) != 0) return false;
    } catch (const std::exception&) {
      // Flags that can't be read hide nothing.
    }
  }
  return true;
}

// An error from the generator counts as no appearance, so it doesn't stop the search. Widgets
// after the first success aren't tried.
bool fieldCanRenderAppearance(AppearanceGenerator& generator, const Form& form, const Field& field) {
  for (QPDFObjectHandle widget : field.Widgets()) {
    auto appearance = generator.GenerateAppearanceDict(form, field, widget);
    if (appearance && *appearance) return true;
  }
  return false;
}

Status flattenFormFieldsForSigning(const Context& ctx, const syntax::Document& reader,
                                   syntax::IncrementalUpdate& update) {
  if (Err e = ctx.Error()) return Fail(e);
  if (&reader.Qpdf() != &update.Qpdf()) {
    return Fail("flatten form fields: the update belongs to another document");
  }
  QPDF& q = update.Qpdf();
  try {
    auto form = Form::Of(q);
    if (!form || !form->HasFieldList()) return {};

    formAppearanceGenerator generator;
    int accepted = 0;
    auto filter = [&](const Field& field) {
      if (field.IsSignature()) return false;
      // A parent is accepted without being counted, so it can leave after its last kid. If one of
      // two kids is empty, accepted is 1 and the parent stays.
      if (field.HasKids()) return field.OwnValue().isNull();
      // The generator comes last because it builds a whole appearance, which FlattenFields will
      // ask for again.
      if (fieldHasValue(field) && fieldIsVisible(field) && fieldCanRenderAppearance(generator, *form, field)) {
        ++accepted;
        return true;
      }
      return false;
    };
    auto flattened = FlattenFields(q, *form, generator, filter);
    if (!flattened) return Fail(Err::Wrap("flatten form fields", flattened.error()));
    if (accepted == 0) return {};

    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
      NV_TRY(update.MarkChanged(page.getObjectHandle()));
    }
    QPDFObjectHandle root = q.getRoot();
    for (QPDFObjectHandle changed : flattened->Changed) {
      // A form that goes away needn't be written.
      if (flattened->FormEmpty && changed.isSameObjectAs(form->Dict())) continue;
      NV_TRY(update.MarkChanged(changed));
    }
    // The catalog must be recorded too, or the update would still lead to the old form.
    if (flattened->FormEmpty) {
      root.removeKey("/AcroForm");
      NV_TRY(update.MarkChanged(root));
    }
    return {};
  } catch (const std::exception& e) {
    return Fail(Err::Wrap("flatten form fields", Err::New(e.what())));
  }
}

}  // namespace norvanta::pdf::form
