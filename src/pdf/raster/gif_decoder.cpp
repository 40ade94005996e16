/*
 * Decodes the first frame of an in-memory GIF with giflib, which pulls its input through a read
 * callback. Records are walked in file order: extensions before the frame may set the transparent
 * index, then the image descriptor leads to the pixel rows. The frame is clipped to a transparent
 * image of the logical screen's size, and decoding stops there without reading later frames.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "pdf/raster/image_codec.hpp"

namespace norvanta::pdf::raster {

namespace {

struct GifSource {
  std::string_view bytes;
  size_t offset = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* into, int wanted) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // Clamps the request to what is left, so at the end of the data giflib gets a short count and
  // reports the failure itself.
  const size_t n = std::min(static_cast<size_t>(std::max(wanted, 0)), src->bytes.size() - src->offset);
  std::memcpy(into, src->bytes.data() + src->offset, n);
  src->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

Err GifFailure(int code) {
  const char* text = GifErrorString(code);
  return Err::New(std::string("decode gif: ") + (text ? text : "invalid data"));
}

}  // namespace

// The first frame, drawn onto the logical screen (transparent where the frame does not reach).
Result<Image> DecodeGif(std::string_view bytes) {
  // Declared before the handle so that it outlives it: giflib keeps a pointer to it and reads from
  // it as soon as the file is opened.
  GifSource src{bytes};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, &ReadGifBytes, &err));
  if (!gif) return Fail(GifFailure(err));
  Result<Image> image = NewImage(gif->SWidth, gif->SHeight);
  if (!image) return Fail(Err::Wrap("decode gif", image.error()));

  // This default matches no pixel index, so without a graphics control extension no index is
  // treated as transparent.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return Fail(GifFailure(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return Fail("decode gif: no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return Fail(GifFailure(gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb{};
        // The first byte of an extension block is its length; the data starts after it.
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be consumed up to the null block, or the next record type
      // would be read from the middle of the extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return Fail(GifFailure(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) != GIF_OK) return Fail(GifFailure(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame declares its own size apart from the screen's, so it is checked before the line
    // buffer is sized from it.
    NV_TRY(CheckImageSize(desc.Width, desc.Height));
    // A frame's own colour map takes precedence over the global one.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr) return Fail("decode gif: no colour map");
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    std::vector<int> rows;
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes; for a height of 10 the order is 0, 8, 4, 2, 6, 1,
      // 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < desc.Height; y += step) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) rows.push_back(y);
    }
    for (int row : rows) {
      // The row is read even when it falls outside the screen, because the decoder delivers rows
      // strictly in sequence.
      if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return Fail(GifFailure(gif->Error));
      const int y = desc.Top + row;
      if (y < 0 || y >= image->height) continue;
      for (int i = 0; i < desc.Width; ++i) {
        const int x = desc.Left + i;
        // Pixels off the screen, transparent or beyond the colour map leave the image's
        // transparent background as it is.
        if (x < 0 || x >= image->width || line[i] == transparent || line[i] >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[line[i]];
        image->Set(x, y, Rgba{c.Red, c.Green, c.Blue, 255});
      }
    }
    return image;
  }
}

}  // namespace norvanta::pdf::raster
