#pragma once
// Offsets and sizes of signature boxes given as text ("5cm", " 10mm ", "1in", "72pt", "-12.5"),
// and the box they make around an anchor point.
#include <string_view>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

// A decimal number with an optional "-" and fraction, then an optional unit "cm", "mm", "in"
// or "pt", white space around the whole allowed. The value in points, divided by the page's
// user unit when that is above 0. Fails with "invalid dimension format" otherwise.
Result<double> parseDimension(std::string_view text, double user_unit);

// The box [llx, lly, urx, ury] hanging below an anchor point: "w" (then h = w / 2.5), else "h"
// (then w = 2.5 h), else 180 x 72 points; moved right by "x" and down by "y". Empty texts are
// absent.
Result<std::vector<double>> anchorRectangle(std::string_view x, std::string_view y, std::string_view w,
                                            std::string_view h, double anchor_x, double anchor_y, double user_unit);

}  // namespace norvanta::pdf::placeholders
