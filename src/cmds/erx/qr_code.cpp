/*
 * Turns a link into a square greyscale PNG of its QR code, returned as bytes in a string. The size
 * is checked first, libqrencode then builds the module grid, the grid is scaled into pixel rows,
 * and libpng hands the encoded bytes to a callback that appends them to the result.
 */
#include "cmds/erx/qr_code.hpp"

#include <csetjmp>
#include <memory>
#include <vector>

#include <fmt/core.h>
#include <png.h>
#include <qrencode.h>

namespace norvanta::cmds::erx {

namespace {

constexpr int kQuietZoneModules = 4;
constexpr int kMaxQRCodeSize = 4096;

void AppendPNGBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void FlushNothing(png_structp) {}

// Grey-scale rows to PNG; false when libpng fails.
bool EncodePNG(const std::vector<std::vector<png_byte>>& rows, int size, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this setjmp, so a failure in the png calls below
  // lands in this branch, which frees both structs.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, AppendPNGBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> generateQRCode(std::string_view link, int size) {
  // Zero selects the default size; a negative size is refused below.
  if (size == 0) size = kDefaultQRCodeSize;
  if (size < 0 || size > kMaxQRCodeSize) return Fail(fmt::format("QR code size {} out of range", size));
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()), 0,
                        QR_ECLEVEL_Q),
      QRcode_free);
  if (!code) return Fail("content too long to encode");
  const int modules = code->width + 2 * kQuietZoneModules;
  // With less than one pixel per module, some modules would get no pixel at all.
  if (size < modules) return Fail(fmt::format("QR code size {} is too small for {} modules", size, modules));

  // Each pixel takes the module it falls in, so the image is exactly `size` on a side.
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(size), std::vector<png_byte>(size, 0xFF));
  for (int y = 0; y < size; ++y) {
    // With size 290 and 29 modules, rows 0 to 39 give a negative index and stay white as the
    // border, and row 40 is the first of module 0.
    int my = y * modules / size - kQuietZoneModules;
    if (my < 0 || my >= code->width) continue;
    for (int x = 0; x < size; ++x) {
      int mx = x * modules / size - kQuietZoneModules;
      if (mx < 0 || mx >= code->width) continue;
      // The lowest bit of a libqrencode module byte is 1 for a dark module.
      if ((code->data[my * code->width + mx] & 1) != 0) rows[y][x] = 0x00;
    }
  }
  std::string png;
  if (!EncodePNG(rows, size, png)) return Fail("unable to encode PNG image");
  return png;
}

}  // namespace norvanta::cmds::erx
