#pragma once
// The archive QR field: the code of the archive link with a title and a short explanation,
// framed in the brand's colours.
#include <string_view>

#include "pdf/raster/image.hpp"
#include "pdf/resources/render_context.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// The field for a width w in pixels: ⌊w⌋ × ⌊w / 2.5⌋ pixels, f = w / 180; a rim of
// `color.grey100`, a white panel inset by f, the code (⌊56f⌋ pixels, on white) at (⌊8f⌋, ⌊8f⌋),
// and, left of the code's right edge plus 16f, the title ("vellumark.title", bold, fitted from
// 8f to 100f, top at 8f) and the description ("vellumark.description", regular 8f, wrapped at
// 100f, line spacing 1.5, bottom at l − 10f), both in `color.grey600`.
Result<Image> generateDigitalArchiveQrCodeField(const Context& ctx, const resources::RenderContext& render,
                                                std::string_view link, double width);

}  // namespace norvanta::pdf::raster
