/*
 * Decodes a TIFF held in memory by giving libtiff callbacks in place of a file. The callbacks
 * share a TiffSource, which DecodeTiff keeps on its stack while the handle is open. The library
 * renders the picture into packed RGBA pixels, and DecodeTiff copies them into an Image after
 * undoing the alpha multiplication.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "pdf/raster/image_codec.hpp"

namespace norvanta::pdf::raster {

namespace {

struct TiffSource {
  std::string_view bytes;
  toff_t offset = 0;
};

// Gives fewer bytes than asked for near the end and 0 at or past it. TiffSeek can leave the offset
// beyond the end, so that test must come before the subtraction, which would otherwise wrap
// around.
tsize_t TiffRead(thandle_t h, tdata_t into, tsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  if (n <= 0 || src->offset >= src->bytes.size()) return 0;
  const size_t count = std::min(static_cast<size_t>(n), static_cast<size_t>(src->bytes.size() - src->offset));
  std::memcpy(into, src->bytes.data() + src->offset, count);
  src->offset += count;
  return static_cast<tsize_t>(count);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// toff_t is unsigned, so a negative distance arrives as a huge number and the addition wraps to
// the intended place: -8 from the end of 100 bytes gives 92.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_CUR ? src->offset : whence == SEEK_END ? src->bytes.size() : 0;
  src->offset = base + off;
  return src->offset;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Returning 0 says that no mapping is available, so the library uses the read and seek callbacks.
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// The library reports problems on standard error by default; the decoder reports them as its
// own failure instead. Set once, before the first decoding.
void SilenceTiffReports() {
  // The handlers apply to the whole process. A static local is initialised once even when several
  // threads decode their first image together.
  static const bool done = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

Result<Image> DecodeTiff(std::string_view bytes) {
  SilenceTiffReports();
  // Declared before the handle so that it outlives it: closing the handle may still call back into
  // the source.
  TiffSource src{bytes};
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpen("image", "rm", &src, &TiffRead, &TiffWrite, &TiffSeek,
                                                       &TiffClose, &TiffSize, &TiffMap, &TiffUnmap));
  if (!tif) return Fail("decode tiff: invalid data");
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    return Fail("decode tiff: no image size");
  }
  // Comes before the raster is allocated, so a size that NewImage refuses costs no further memory.
  Result<Image> image = NewImage(width, height);
  if (!image) return Fail(Err::Wrap("decode tiff", image.error()));
  std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return Fail("decode tiff: unreadable image data");
  }
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = raster[static_cast<size_t>(y) * width + x];
      const auto a = static_cast<uint8_t>(TIFFGetA(p));
      // The library delivers premultiplied colour; images carry straight alpha.
      auto unpremultiply = [a](uint32_t c) {
        // Adding a / 2 rounds to the nearest value: a colour of 64 at alpha 128 gives (64 × 255 +
        // 64) / 128 = 128. Alpha 0 would divide by zero, and the cap holds colours that exceed
        // their alpha.
        return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
      };
      image->Set(static_cast<int>(x), static_cast<int>(y),
                 Rgba{unpremultiply(TIFFGetR(p)), unpremultiply(TIFFGetG(p)), unpremultiply(TIFFGetB(p)), a});
    }
  }
  return image;
}

}  // namespace norvanta::pdf::raster
