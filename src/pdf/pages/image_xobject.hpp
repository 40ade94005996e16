#pragma once
// New image XObjects made from rasters, and the colour spaces they may use.
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

class QPDF;

namespace norvanta::pdf::pages {

// The number of colour components of an image colour space (DeviceGray, DeviceRGB, DeviceCMYK
// and their short names, or ICCBased with /N 1, 3 or 4); 0 when it is not one of these.
int ImageColorComponents(QPDFObjectHandle color_space);

// A new Flate-compressed image XObject of `q` with the raster's pixels in `color_space` (one the
// function above supports), 8 bits per component; an image that is not wholly opaque gets its
// alpha as a soft mask.
Result<QPDFObjectHandle> MakeImageXObject(QPDF& q, const raster::Image& image, QPDFObjectHandle color_space);

}  // namespace norvanta::pdf::pages
