/*
 * Turns RGBA rasters into Flate-compressed PDF image XObjects with 8 bits per component.
 * ImageColorComponents decides whether a colour space can be used and how many samples a pixel
 * needs; MakeImageXObject converts the pixels row by row to that many bytes and wraps them through
 * ImageStream. The same helper builds a second, gray image from the alpha channel when some pixel
 * is not fully opaque. Exceptions thrown while the objects are built become failed results.
 */
#include "pdf/pages/image_xobject.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>

#include "pdf/form/appearance.hpp"

namespace norvanta::pdf::pages {

namespace {

// A Flate-compressed image XObject of the raster's size holding `samples` (8 bits each).
QPDFObjectHandle ImageStream(QPDF& q, std::string_view samples, const raster::Image& image,
                             QPDFObjectHandle color_space) {
  QPDFObjectHandle stream = form::NewFlateStream(q, samples);
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
  dict.replaceKey("/ColorSpace", color_space);
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return stream;
}

}  // namespace

int ImageColorComponents(QPDFObjectHandle cs) {
  if (cs.isName()) {
    const std::string name = cs.getName();
    if (name == "/DeviceGray" || name == "/G") return 1;
    if (name == "/DeviceRGB" || name == "/RGB") return 3;
    if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
    return 0;
  }
  // The component count of an ICC profile is taken from /N of its stream; a profile that is no
  // stream, or has no integer /N, counts as unsupported.
  if (cs.isArray() && cs.getArrayNItems() == 2 && cs.getArrayItem(0).isNameAndEquals("/ICCBased")) {
    QPDFObjectHandle profile = cs.getArrayItem(1);
    if (!profile.isStream()) return 0;
    QPDFObjectHandle n = profile.getDict().getKey("/N");
    if (!n.isInteger()) return 0;
    const long long value = n.getIntValue();
    return value == 1 || value == 3 || value == 4 ? static_cast<int>(value) : 0;
  }
  return 0;
}

Result<QPDFObjectHandle> MakeImageXObject(QPDF& q, const raster::Image& image, QPDFObjectHandle color_space) {
  const int n = ImageColorComponents(color_space);
  if (n == 0) return Fail("unsupported image colour space");
  std::string samples;
  samples.reserve(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * static_cast<size_t>(n));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const raster::Rgba c = image.At(x, y);
      if (n == 1) {
        // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (76245 + 500) /
        // 1000 = 76, and white stays 255.
        samples.push_back(static_cast<char>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000));
      } else if (n == 3) {
        samples.push_back(static_cast<char>(c.r));
        samples.push_back(static_cast<char>(c.g));
        samples.push_back(static_cast<char>(c.b));
      } else {
        // Black takes the darkness shared by all three channels and the inks carry the rest. For
        // (200, 100, 50), k is 55 and the inks are 0, 127 and 191.
        const std::uint8_t k = static_cast<std::uint8_t>(255 - std::max({c.r, c.g, c.b}));
        // Pure black has k = 255, where the division would be by zero, so it is printed with black
        // ink alone.
        auto ink = [k](std::uint8_t v) { return k == 255 ? 0 : (255 - v - k) * 255 / (255 - k); };
        samples.push_back(static_cast<char>(ink(c.r)));
        samples.push_back(static_cast<char>(ink(c.g)));
        samples.push_back(static_cast<char>(ink(c.b)));
        samples.push_back(static_cast<char>(k));
      }
    }
  }
  try {
    QPDFObjectHandle stream = ImageStream(q, samples, image, color_space);
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
    // Predictor 1 means no prediction, so /Colors and /Columns have no effect on decoding.
    parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(1));
    parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(1));
    parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/DecodeParms", parms);
    bool opaque = true;
    // Alpha is every fourth byte, starting at index 3; the scan stops at the first value below
    // 0xff.
    for (size_t i = 3; i < image.pixels.size() && opaque; i += 4) opaque = image.pixels[i] == 0xff;
    if (!opaque) {
      std::string alpha;
      alpha.reserve(image.pixels.size() / 4);
      for (size_t i = 3; i < image.pixels.size(); i += 4) alpha.push_back(static_cast<char>(image.pixels[i]));
      // The mask holds one byte per pixel, so it shares the width and height that ImageStream
      // takes from the raster.
      dict.replaceKey("/SMask", ImageStream(q, alpha, image, QPDFObjectHandle::newName("/DeviceGray")));
    }
    return stream;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace norvanta::pdf::pages
