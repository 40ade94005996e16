#pragma once
// The signature card: the visible appearance of a signature, showing who signed, at which
// level, through which service, with optional free texts and the date, in the brand's colours.
#include "pdf/model/signature_options.hpp"
#include "pdf/raster/image.hpp"
#include "pdf/resources/render_context.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// The card for a width w in pixels: ⌊w⌋ × ⌊w / 2.5⌋ RGBA pixels laid out in units m = w / 180.
// Reads the signer's name or e-mail, signature image, legal weight and jurisdiction (lower
// case as the operations pass them), free texts, date switch and signing time. Failures to
// load the badge or the signature image, to decode them or to load a face are returned.
Result<Image> GenerateSignatureCard(const Context& ctx, const resources::RenderContext& render, double width,
                                    const model::SignatureOptions& options);

// The card's bottom line for a legal weight ("standard" already read as "ses") and a
// jurisdiction, both lower case: the weight's label, filled with the jurisdiction's label, in
// the "signed via" text ("sealed via" for "seal"); in the render context's language.
std::string CardLegalWeightLine(const resources::RenderContext& render, std::string_view weight,
                                std::string_view jurisdiction);

// The second free text line: FreeTextLineTwo and, with AddDate, the date of SignedAt, joined by
// ", " (empty when neither is there).
std::string CardFreeTextLineTwo(const model::SignatureOptions& options);

// "dd.mm.yyyy" of the time in the offset it carries.
std::string FormatCardDate(const model::Time& time);

}  // namespace norvanta::pdf::raster
