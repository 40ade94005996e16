#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "pdf/raster/image_codec.hpp"

namespace norvanta::pdf::raster {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

void OnJpegMessage(j_common_ptr, int) {}  // warnings are not printed

// Decodes into `out`, which lives in the caller's frame: nothing with a destructor is made
// between setjmp and a possible longjmp here. Returns an empty text or the failure message.
const char* DecodeJpegInto(std::string_view bytes, Image& out, JpegError& err) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return err.message;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (!CheckImageSize(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return "image size exceeds the limit";
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  while (info.output_scanline < info.output_height) {
    unsigned char* row = out.pixels.data() + static_cast<size_t>(info.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
    if (cmyk) {
      // Inverted CMYK as image editors write it: the channels hold 255 minus the ink.
      for (int x = 0; x < out.width; ++x) {
        unsigned char* p = row + x * 4;
        const unsigned k = p[3];
        p[0] = static_cast<unsigned char>(p[0] * k / 255);
        p[1] = static_cast<unsigned char>(p[1] * k / 255);
        p[2] = static_cast<unsigned char>(p[2] * k / 255);
        p[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return "";
}

}  // namespace

Result<Image> DecodeJpeg(std::string_view bytes) {
  Image image;
  JpegError err;
  const char* failure = DecodeJpegInto(bytes, image, err);
  if (failure[0] != '\0') return Fail(std::string("decode jpeg: ") + failure);
  return image;
}

}  // namespace norvanta::pdf::raster
