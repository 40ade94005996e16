/*
 * Draws filled-in form fields into the pages ahead of a signature and records the changed objects
 * in the incremental update. flattenFormFieldsForSigning hands form::FlattenFields a filter that
 * asks the value, visibility and appearance helpers about a field. One formAppearanceGenerator
 * serves both the filter's trial drawing and the flattening itself, so the two agree on what can
 * be drawn. Exceptions in the helpers turn into "no value", "no label" or "no appearance", so one
 * unreadable field doesn't stop the rest.
 */
#include "pdf/writer/form_flattening.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/form/flatten.hpp"
#include "pdf/form/standard_font.hpp"

namespace norvanta::pdf::writer {

formAppearanceGenerator::formAppearanceGenerator() {
  fields_.OnlyIfMissing = false;
  fields_.RegenerateTextFields = true;
}

Result<std::optional<form::AppearanceDict>> formAppearanceGenerator::GenerateAppearanceDict(
    const form::Form& form, const form::Field& field, QPDFObjectHandle widget) {
  auto standard = fields_.GenerateAppearanceDict(form, field, widget);
  // Only a real appearance returns here. An error and an empty result both go on to the choice
  // fallback, and when that gives nothing too, the standard result, with its error if it had one,
  // is what the caller gets.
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

bool fieldHasValue(const form::Field& field) {
  try {
    // Only the field's own /V counts here, while selectedChoiceText draws from Value().
    QPDFObjectHandle v = field.OwnValue();
    if (v.isString()) return !v.getUTF8Value().empty();
    if (v.isArray()) return v.getArrayNItems() > 0;
    if (v.isName()) return v.getName() != "/" && v.getName() != "/Off";
  } catch (const std::exception&) {
    // An unreadable value is no value.
  }
  return false;
}

bool fieldIsVisible(const form::Field& field) {
  for (QPDFObjectHandle widget : field.Widgets()) {
    try {
      // One widget with either flag is enough to keep the whole field out, even if its other
      // widgets can be seen.
      if ((form::AnnotationFlags(widget) & (form::AnnotationHidden | form::AnnotationNoView)) !=
          0) {
        return false;
      }
    } catch (const std::exception&) {
      // Flags that can't be read hide nothing.
    }
  }
  return true;
}

bool fieldCanRenderAppearance(form::AppearanceGenerator& generator, const form::Form& form,
                              const form::Field& field) {
  for (QPDFObjectHandle widget : field.Widgets()) {
    auto appearance = generator.GenerateAppearanceDict(form, field, widget);
    // The appearance is made only as a test and dropped. An error counts as not drawable, and the
    // first widget that works settles the answer.
    if (appearance && *appearance) return true;
  }
  return false;
}

std::string choiceLabel(QPDFObjectHandle options, const std::string& value) {
  try {
    return form::OptionLabel(options, value);
  } catch (const std::exception&) {
    return value;
  }
}

// The handler covers the whole body, so an exception at a later array item also drops the labels
// gathered before it, and the field then gets no choice appearance.
std::string selectedChoiceText(const form::Field& field) try {
  QPDFObjectHandle v = field.Value();
  QPDFObjectHandle options = field.Options();
  if (v.isString()) return choiceLabel(options, v.getUTF8Value());
  if (!v.isArray()) return {};
  std::string text;
  // A flag rather than a test for empty text, because an item with an empty label still takes its
  // place: an empty label followed by "b" gives ", b".
  bool first = true;
  for (QPDFObjectHandle item : v.aitems()) {
    if (!item.isString()) continue;
    if (!first) text += ", ";
    first = false;
    text += choiceLabel(options, item.getUTF8Value());
  }
  return text;
} catch (const std::exception&) {
  return {};
}

std::optional<form::AppearanceDict> buildChoiceValueAppearance(const form::Field& field,
                                                               QPDFObjectHandle widget) {
  try {
    std::string text = selectedChoiceText(field);
    if (text.empty()) return std::nullopt;
    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4) return std::nullopt;
    double r[4];
    for (int i = 0; i < 4; ++i) {
      QPDFObjectHandle v = rect.getArrayItem(i);
      if (!v.isNumber()) return std::nullopt;
      r[i] = v.getNumericValue();
    }
    // The corners may come in either order: [100 50 20 70] gives a width of 80 and a height of 20.
    const double width = std::fabs(r[2] - r[0]);
    const double height = std::fabs(r[3] - r[1]);
    if (width == 0 || height == 0 || !std::isfinite(width) || !std::isfinite(height)) {
      return std::nullopt;
    }
    // The font size is capped at 12 and the baseline kept at least 2 above the bottom. A height of
    // 20 gives size 12 and baseline 4; a height of 5 gives size 3 and baseline 2, where centring
    // alone would give 1.
    const double size = std::min(0.6 * height, 12.0);
    const double baseline = std::max(0.5 * (height - size), 2.0);

    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    // The content stream below selects the font by this same name, so the two must change
    // together.
    fonts.replaceKey("/ZVHelv", form::StandardFontDict("Helvetica", true));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);

    form::Appearance appearance;
    appearance.BBox = {0, 0, width, height};
    appearance.Resources = resources;
    appearance.Content = fmt::format("q\nBT\n0 g\n/ZVHelv {} Tf\n2 {} Td\n{} Tj\nET\nQ\n",
                                     form::FormatNumber(size), form::FormatNumber(baseline),
                                     form::LiteralString(form::EncodeWinAnsi(text)));
    return form::AppearanceDict{std::move(appearance), {}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Status flattenFormFieldsForSigning(const Context& ctx, const syntax::Document& reader,
                                   syntax::IncrementalUpdate& update) {
  if (Err e = ctx.Error()) return Fail(e);
  // Compared by address, so two separate openings of one file count as different documents.
  if (&reader.Qpdf() != &update.Qpdf()) {
    return Fail("flatten form fields: the update belongs to another document");
  }
  QPDF& q = update.Qpdf();
  try {
    auto form = form::Form::Of(q);
    if (!form || !form->HasFieldList()) return {};

    formAppearanceGenerator generator;
    int accepted = 0;
    auto filter = [&](const form::Field& field) {
      if (field.IsSignature()) return false;
      // A field with kids passes only while it has no /V of its own. It isn't counted in accepted,
      // as it is the fields below it that get drawn.
      if (field.HasKids()) return field.OwnValue().isNull();
      // The tests run from left to right, so an appearance is generated only for a field that is
      // filled in and visible.
      if (fieldHasValue(field) && fieldIsVisible(field) &&
          fieldCanRenderAppearance(generator, *form, field)) {
        ++accepted;
        return true;
      }
      return false;
    };
    auto flattened = form::FlattenFields(q, *form, generator, filter);
    if (!flattened) return Fail(Err::Wrap("flatten form fields", flattened.error()));
    if (accepted == 0) return {};

    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
      NV_TRY_STATUS(update.MarkChanged(page.getObjectHandle()));
    }
    QPDFObjectHandle root = q.getRoot();
    for (QPDFObjectHandle changed : flattened->Changed) {
      // A form that goes away needn't be written.
      if (flattened->FormEmpty && changed.isSameObjectAs(form->Dict())) continue;
      NV_TRY_STATUS(update.MarkChanged(changed));
    }
    if (flattened->FormEmpty) {
      // The catalog has to be recorded along with this removal, or the update would leave the old
      // catalog, with its /AcroForm, in force.
      root.removeKey("/AcroForm");
      NV_TRY_STATUS(update.MarkChanged(root));
    }
    return {};
  } catch (const std::exception& e) {
    return Fail(Err::Wrap("flatten form fields", Err::New(e.what())));
  }
}

}  // namespace norvanta::pdf::writer
