#include "pdf/prepare/image_xobject.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include "pdf/form/appearance.hpp"
#include "pdf/pages/image_xobject.hpp"
#include "pdf/raster/image_codec.hpp"
#include "pdf/syntax/content_stream.hpp"

namespace norvanta::pdf::prepare {

namespace {

// Collects decoded stream data and stops qpdf once more arrives than the image can use, so a
// small compressed stream cannot expand into an unbounded buffer.
class CappedPipeline : public Pipeline {
 public:
  explicit CappedPipeline(size_t cap) : Pipeline("image data", nullptr), cap_(cap) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > cap_ - out_.size()) throw std::length_error("image data larger than its declared size");
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  std::string& Data() { return out_; }

 private:
  size_t cap_;
  std::string out_;
};

bool IsDctOnly(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  return filter.isNameAndEquals("/DCTDecode") || filter.isNameAndEquals("/DCT");
}

raster::Rgba FromComponents(const std::uint8_t* c, int n) {
  switch (n) {
    case 1:
      return {c[0], c[0], c[0], 0xff};
    case 3:
      return {c[0], c[1], c[2], 0xff};
    default: {
      auto channel = [k = c[3]](std::uint8_t v) { return static_cast<std::uint8_t>((255 - v) * (255 - k) / 255); };
      return {channel(c[0]), channel(c[1]), channel(c[2]), 0xff};
    }
  }
}

Result<raster::Image> DecodeSamples(QPDFObjectHandle image, long long width, long long height) {
  QPDFObjectHandle dict = image.getDict();
  const int n = pages::ImageColorComponents(dict.getKey("/ColorSpace"));
  if (n == 0) return Fail("unsupported image colour space");
  QPDFObjectHandle bpc_value = dict.getKey("/BitsPerComponent");
  const long long bpc = bpc_value.isInteger() ? bpc_value.getIntValue() : 0;
  if (bpc != 8 && bpc != 16) return Fail(fmt::format("unsupported image bits per component {}", bpc));
  const size_t sample_bytes = static_cast<size_t>(bpc / 8);
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(n) * sample_bytes;
  CappedPipeline data(need);
  if (!image.pipeStreamData(&data, 0, qpdf_dl_generalized, false, false)) {
    return Fail("image data cannot be decoded");
  }
  if (data.Data().size() < need) return Fail("image data shorter than its declared size");
  auto out = raster::NewImage(width, height);
  if (!out) return Fail(out.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.Data().data());
  std::uint8_t components[4];
  for (long long y = 0; y < height; ++y) {
    for (long long x = 0; x < width; ++x) {
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                        static_cast<size_t>(n) * sample_bytes;
      // 16-bit samples keep their high byte: 0xFFFF and 0 stay full and empty.
      for (int i = 0; i < n; ++i) components[i] = bytes[at + static_cast<size_t>(i) * sample_bytes];
      out->Set(static_cast<int>(x), static_cast<int>(y), FromComponents(components, n));
    }
  }
  return out;
}

}  // namespace

Result<std::map<std::string, QPDFObjectHandle>> ExtractXImages(QPDFObjectHandle page) {
  auto content = syntax::PageContent(page);
  if (!content) return Fail(content.error());
  auto ops = syntax::ParseContent(*content);
  if (!ops) return Fail(ops.error());
  std::map<std::string, QPDFObjectHandle> images;
  try {
    QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
    std::set<std::string> seen;
    for (const auto& op : *ops) {
      if (op.op != "Do" || op.operands.size() != 1) continue;
      QPDFObjectHandle operand = op.operands[0];
      if (!operand.isName()) return Fail("operand of Do is not a name");
      const std::string name = operand.getName();
      if (!seen.insert(name).second) continue;
      if (!xobjects.isDictionary()) continue;
      QPDFObjectHandle xobject = xobjects.getKey(name);
      if (!xobject.isStream() || !xobject.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
      images.emplace(name.substr(1), xobject);
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return images;
}

Result<raster::Image> DecodeImageXObject(QPDFObjectHandle image) {
  try {
    if (!image.isStream()) return Fail("image is not a stream");
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle w = dict.getKey("/Width");
    QPDFObjectHandle h = dict.getKey("/Height");
    if (!w.isInteger() || !h.isInteger()) return Fail("image without a width or height");
    const long long width = w.getIntValue();
    const long long height = h.getIntValue();
    NV_TRY_STATUS(raster::CheckImageSize(width, height));
    if (IsDctOnly(dict)) {
      // The JPEG decoder checks the size its own header declares before it allocates.
      std::shared_ptr<Buffer> raw = image.getRawStreamData();
      auto decoded =
          raster::DecodeJpeg(std::string_view(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
      if (!decoded) return Fail(decoded.error());
      if (decoded->width != width || decoded->height != height) {
        return Fail("image size differs from its declared size");
      }
      return decoded;
    }
    return DecodeSamples(image, width, height);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<bool> IsQrCodePlaceholderImage(QPDFObjectHandle image) {
  try {
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle w = dict.getKey("/Width");
    QPDFObjectHandle h = dict.getKey("/Height");
    if (!w.isInteger() || !h.isInteger()) return Fail("image without a width or height");
    if (w.getIntValue() != h.getIntValue()) return false;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  auto decoded = DecodeImageXObject(image);
  if (!decoded) return Fail(decoded.error());
  const int last = decoded->width - 1;
  const struct {
    int x, y;
    raster::Rgba colour;
  } corners[] = {
      {0, 0, {0xff, 0, 0, 0xff}},
      {last, 0, {0, 0xff, 0, 0xff}},
      {0, last, {0, 0, 0xff, 0xff}},
      {last, last, {0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& corner : corners) {
    if (decoded->At(corner.x, corner.y) != corner.colour) return false;
  }
  return true;
}

Result<raster::Rgba> ExtractBgColorFromPlaceholderImage(QPDFObjectHandle image) {
  auto decoded = DecodeImageXObject(image);
  if (!decoded) return Fail(decoded.error());
  if (decoded->height < 2) return Fail("placeholder image has fewer than two rows");
  return decoded->At(decoded->width / 2, 1);
}

}  // namespace norvanta::pdf::prepare
