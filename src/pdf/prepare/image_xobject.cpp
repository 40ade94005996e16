/*
 * Lists the images a page draws and turns image XObjects into colours. Decoding takes one of two
 * routes: a stream whose one filter is DCT goes raw to the JPEG decoder, and anything else goes
 * through SampleReader, which validates the dictionary and unpacks the data once in Open and then
 * computes single pixels in At. DecodeImageXObject copies those pixels into an 8-bit raster, while
 * the QR placeholder check reads just the four corners and compares them before rounding. The
 * declared size has to pass CheckImageSize before either route starts, because the buffer sizes
 * are computed from it. The helpers let qpdf's exceptions through, and the exported functions that
 * call them turn these into a failure or, in the placeholder check, into false.
 */
#include "pdf/prepare/image_xobject.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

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
    // out_ never outgrows cap_, so the subtraction cannot wrap, whereas adding len to the size
    // could. With a cap of 6 and 4 bytes held, 2 more fit and 3 throw before anything is appended.
    if (len > cap_ - out_.size()) throw std::length_error("image data larger than its declared size");
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  std::string& Data() { return out_; }

 private:
  size_t cap_;
  std::string out_;
};

// A one-element filter array counts as the bare name. A chain such as [/FlateDecode /DCTDecode]
// gives false and takes the sample route, where qpdf's generalized level does not undo DCT, so the
// image is refused there.
bool IsDctOnly(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  return filter.isNameAndEquals("/DCTDecode") || filter.isNameAndEquals("/DCT");
}

// An image's colours, read exactly: each pixel as red, green and blue from 0 to 1, computed
// from its samples through the image's /Decode array and colour space. Samples of 1, 2, 4, 8 or
// 16 bits; DeviceGray, DeviceRGB, DeviceCMYK, ICCBased with 1, 3 or 4 components, and Indexed
// over any of these. A full sample reads as exactly 1 and an empty one as exactly 0, so corner
// colours can be compared without rounding.
class SampleReader {
 public:
  struct Rgb {
    double r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
  };

  // Width and height must already have passed CheckImageSize: they are cast to size_t and
  // multiplied here without another check.
  static Result<SampleReader> Open(QPDFObjectHandle image, long long width, long long height) {
    SampleReader reader;
    reader.width_ = static_cast<size_t>(width);
    QPDFObjectHandle dict = image.getDict();
    if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) {
      return Fail("image masks have no colours");
    }
    QPDFObjectHandle cs = dict.getKey("/ColorSpace");
    if (cs.isArray() && cs.getArrayNItems() == 4 &&
        (cs.getArrayItem(0).isNameAndEquals("/Indexed") || cs.getArrayItem(0).isNameAndEquals("/I"))) {
      // An indexed image has one sample per pixel, the index, while base_components_ keeps the
      // size of a palette entry. OpenPalette accepts no empty table, so from here on a non-empty
      // palette_ is what marks the image as indexed.
      NV_TRY(reader.OpenPalette(cs));
      reader.n_ = 1;
    } else {
      reader.n_ = pages::ImageColorComponents(cs);
      reader.base_components_ = reader.n_;
    }
    if (reader.n_ == 0) return Fail("unsupported image colour space");
    QPDFObjectHandle bpc_value = dict.getKey("/BitsPerComponent");
    const long long bpc = bpc_value.isInteger() ? bpc_value.getIntValue() : 0;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
      return Fail(fmt::format("unsupported image bits per component {}", bpc));
    }
    reader.bpc_ = static_cast<int>(bpc);
    const double max = static_cast<double>((1u << reader.bpc_) - 1);
    // Default decode ranges: [0 1] per component, [0 2^bpc-1] for a palette index.
    for (int i = 0; i < reader.n_; ++i) reader.decode_.push_back({0, reader.palette_.empty() ? 1 : max});
    QPDFObjectHandle decode = dict.getKey("/Decode");
    // An array of any other length is ignored and the default ranges stay. A pair may run
    // backwards: [1 0] inverts its component.
    if (decode.isArray() && decode.getArrayNItems() == 2 * reader.n_) {
      for (int i = 0; i < reader.n_; ++i) {
        QPDFObjectHandle lo = decode.getArrayItem(2 * i), hi = decode.getArrayItem(2 * i + 1);
        if (!lo.isNumber() || !hi.isNumber()) return Fail("image /Decode is not numeric");
        reader.decode_[static_cast<size_t>(i)] = {lo.getNumericValue(), hi.getNumericValue()};
      }
    }
    // Each row is padded to a whole byte: 3 RGB pixels of 4 bits are 36 bits, so (36 + 7) / 8 = 5
    // bytes.
    reader.row_bytes_ = (reader.width_ * static_cast<size_t>(reader.n_) * static_cast<size_t>(reader.bpc_) + 7) / 8;
    const size_t need = reader.row_bytes_ * static_cast<size_t>(height);
    CappedPipeline data(need);
    if (!image.pipeStreamData(&data, 0, qpdf_dl_generalized, false, false)) {
      return Fail("image data cannot be decoded");
    }
    // At and Sample index data_ without bounds checks and rely on this one.
    if (data.Data().size() < need) return Fail("image data shorter than its declared size");
    reader.data_ = std::move(data.Data());
    return reader;
  }

  // The colour of pixel (x, y), rows from the top; fails for a palette index beyond the palette.
  Result<Rgb> At(size_t x, size_t y) const {
    double components[4] = {0, 0, 0, 0};
    const double max = static_cast<double>((1u << bpc_) - 1);
    for (int i = 0; i < n_; ++i) {
      // In the 3-pixel RGB row of 4-bit samples above (5 bytes), green of pixel (2, 1) starts at
      // bit 1 * 40 + (2 * 3 + 1) * 4 = 68, the low half of byte 8.
      const size_t bit = y * row_bytes_ * 8 + (x * static_cast<size_t>(n_) + static_cast<size_t>(i)) * bpc_;
      const auto [lo, hi] = decode_[static_cast<size_t>(i)];
      // With [1 0] and 8 bits, sample 255 gives 1 + 255 * (0 - 1) / 255 = 0 exactly. The result is
      // not clamped here, so a /Decode range beyond 0 to 1 passes through.
      components[i] = lo + static_cast<double>(Sample(bit)) * (hi - lo) / max;
    }
    if (palette_.empty()) return FromComponents(components, n_);
    const double index = components[0];
    // A /Decode array can make the index fractional: with 4 bits and [0 7.5], sample 3 becomes 1.5
    // and is refused. The range is tested first, which keeps the cast within long long.
    if (index < 0 || index > hival_ || index != static_cast<double>(static_cast<long long>(index))) {
      return Fail("palette index out of range");
    }
    // Index 2 over an RGB base starts at byte 6. OpenPalette has checked that the table reaches
    // the end of entry hival_.
    const size_t at = static_cast<size_t>(index) * static_cast<size_t>(base_components_);
    double base[4] = {0, 0, 0, 0};
    for (int i = 0; i < base_components_; ++i) {
      base[i] = static_cast<unsigned char>(palette_[at + static_cast<size_t>(i)]) / 255.0;
    }
    return FromComponents(base, base_components_);
  }

 private:
  unsigned Sample(size_t bit) const {
    const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(data_[i])); };
    if (bpc_ == 16) return byte(bit / 8) << 8 | byte(bit / 8 + 1);
    if (bpc_ == 8) return byte(bit / 8);
    // Samples are packed from the high bit down. Below 8 bits the depth divides 8, so no sample
    // crosses a byte and the shift cannot go negative: 2 bits at offset 2 give a shift of 4.
    const unsigned shift = 8 - static_cast<unsigned>(bpc_) - static_cast<unsigned>(bit % 8);
    return (byte(bit / 8) >> shift) & ((1u << bpc_) - 1);
  }

  // Only the component count matters here, so an ICC profile is not applied. Four components are
  // CMYK: (0, 1, 1, 0) becomes (1, 0, 0), pure red.
  static Rgb FromComponents(const double* c, int n) {
    switch (n) {
      case 1:
        return {c[0], c[0], c[0]};
      case 3:
        return {c[0], c[1], c[2]};
      default:
        return {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3])};
    }
  }

  Status OpenPalette(QPDFObjectHandle cs) {
    base_components_ = pages::ImageColorComponents(cs.getArrayItem(1));
    if (base_components_ == 0) return Fail("unsupported palette base colour space");
    QPDFObjectHandle hival = cs.getArrayItem(2);
    // This is the highest index, not the number of entries: 15 means 16 entries, or 48 bytes over
    // RGB.
    if (!hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255) return Fail("bad palette size");
    hival_ = static_cast<double>(hival.getIntValue());
    QPDFObjectHandle lookup = cs.getArrayItem(3);
    if (lookup.isString()) {
      palette_ = lookup.getStringValue();
    } else if (lookup.isStream()) {
      // Room for the largest table: 256 entries of four components.
      CappedPipeline table(256 * 4);
      if (!lookup.pipeStreamData(&table, 0, qpdf_dl_generalized, false, false)) return Fail("bad palette");
      palette_ = std::move(table.Data());
    } else {
      return Fail("bad palette");
    }
    if (palette_.size() < (static_cast<size_t>(hival_) + 1) * static_cast<size_t>(base_components_)) {
      return Fail("palette shorter than its size");
    }
    return {};
  }

  size_t width_ = 0, row_bytes_ = 0;
  int n_ = 0, bpc_ = 0, base_components_ = 0;
  double hival_ = 0;
  std::vector<std::pair<double, double>> decode_;
  std::string palette_;  // the base colour space's 8-bit components of each index
  std::string data_;
};

// Clamped first, so the sum is never negative and the cast rounds half up.
std::uint8_t Byte(double v) {
  // The clamp also catches values that a /Decode array puts outside 0 to 1.
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);  // NOLINT(bugprone-incorrect-roundings)
}

Result<raster::Image> DecodeSamples(QPDFObjectHandle image, long long width, long long height) {
  auto reader = NV_TRY(SampleReader::Open(image, width, height));
  auto out = raster::NewImage(width, height);
  if (!out) return Fail(out.error());
  for (long long y = 0; y < height; ++y) {
    for (long long x = 0; x < width; ++x) {
      // One palette index out of range anywhere fails the whole image, whereas the placeholder
      // check notices it only in a corner.
      auto c = NV_TRY(reader.At(static_cast<size_t>(x), static_cast<size_t>(y)));
      out->Set(static_cast<int>(x), static_cast<int>(y), raster::Rgba{Byte(c.r), Byte(c.g), Byte(c.b), 0xff});
    }
  }
  return out;
}

}  // namespace

Result<std::map<std::string, QPDFObjectHandle>> ExtractXImages(QPDFObjectHandle page) {
  auto content = NV_TRY(syntax::PageContent(page));
  auto ops = NV_TRY(syntax::ParseContent(content));
  std::map<std::string, QPDFObjectHandle> images;
  try {
    QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
    std::set<std::string> seen;
    for (const auto& op : ops) {
      if (op.op != "Do" || op.operands.size() != 1) continue;
      QPDFObjectHandle operand = op.operands[0];
      if (!operand.isName()) return Fail("operand of Do is not a name");
      const std::string name = operand.getName();
      // A name drawn several times is resolved once. The operand check comes earlier, so a bad
      // operand fails even on a page without an /XObject dictionary.
      if (!seen.insert(name).second) continue;
      if (!xobjects.isDictionary()) continue;
      QPDFObjectHandle xobject = xobjects.getKey(name);
      if (!xobject.isStream() || !xobject.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
      // Keys lose the leading slash: "/Im0" is stored as "Im0".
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
    NV_TRY(raster::CheckImageSize(width, height));
    if (IsDctOnly(dict)) {
      // The JPEG decoder checks the size its own header declares before it allocates.
      std::shared_ptr<Buffer> raw = image.getRawStreamData();
      auto decoded =
          raster::DecodeJpeg(std::string_view(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
      if (!decoded) return Fail(decoded.error());
      // The placeholder check derives its corner positions from the declared size, so a raster of
      // another size would be read in the wrong places.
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
  using Rgb = SampleReader::Rgb;
  // (x, y, colour) of the four corners of a square of side `side`.
  auto corners = [](size_t side) {
    // The side must be at least 1, or this wraps. At side 1 all four corners are the same pixel,
    // which cannot have four colours, so such an image never matches.
    const size_t last = side - 1;
    return std::array<std::tuple<size_t, size_t, Rgb>, 4>{
        {{0, 0, Rgb{1, 0, 0}}, {last, 0, Rgb{0, 1, 0}}, {0, last, Rgb{0, 0, 1}}, {last, last, Rgb{1, 1, 1}}}};
  };
  // An image this check cannot read is no placeholder; it never fails the caller.
  try {
    if (!image.isStream()) return false;
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle w = dict.getKey("/Width");
    QPDFObjectHandle h = dict.getKey("/Height");
    if (!w.isInteger() || !h.isInteger() || w.getIntValue() != h.getIntValue()) return false;
    const long long side = w.getIntValue();
    if (!raster::CheckImageSize(side, side)) return false;
    if (IsDctOnly(dict)) {
      auto decoded = DecodeImageXObject(image);
      if (!decoded) return false;
      for (const auto& [x, y, colour] : corners(static_cast<size_t>(side))) {
        // The JPEG route compares 8-bit values without tolerance, so a corner that compression
        // shifted by one level is no match.
        const raster::Rgba want{Byte(colour.r), Byte(colour.g), Byte(colour.b), 0xff};
        if (decoded->At(static_cast<int>(x), static_cast<int>(y)) != want) return false;
      }
      return true;
    }
    auto reader = SampleReader::Open(image, side, side);
    if (!reader) return false;
    for (const auto& [x, y, colour] : corners(static_cast<size_t>(side))) {
      auto at = reader->At(x, y);
      // Compared as unrounded doubles: a 16-bit sample of 0xFFFE is slightly below 1 and fails,
      // although Byte would round it to 255.
      if (!at || *at != colour) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Result<raster::Rgba> ExtractBgColorFromPlaceholderImage(QPDFObjectHandle image) {
  auto decoded = NV_TRY(DecodeImageXObject(image));
  // Row 1 is read below, so it has to exist. Whether the image is a placeholder is not tested
  // here; in a 2 by 2 one the pixel read would be (1, 1), the white corner.
  if (decoded.height < 2) return Fail("placeholder image has fewer than two rows");
  return decoded.At(decoded.width / 2, 1);
}

}  // namespace norvanta::pdf::prepare
