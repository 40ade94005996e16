// Decoding the four image formats (fixtures written at test time with the formats' own
// libraries), PNG encoding, and refusal of images that declare absurd sizes.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>

#include "pdf/pdf_test_support.hpp"
#include "pdf/raster/image_codec.hpp"
#include "raster_test_support.hpp"

namespace norvanta::pdf::raster {
namespace {

using test_support::Near;
using test_support::SolidImage;

// Left half red, right half blue, 16 × 8.
Image Halves() {
  Image image = SolidImage(16, 8, Rgba{220, 20, 20, 255});
  for (int y = 0; y < 8; ++y) {
    for (int x = 8; x < 16; ++x) image.Set(x, y, Rgba{20, 20, 220, 255});
  }
  return image;
}

// Encodes to memory with libjpeg. The standard error handler installed here ends the process on a
// fatal error, so there is no error path to handle in the test.
std::string WriteJpeg(const Image& image) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  // A null pointer makes jpeg_mem_dest allocate the buffer itself, and the caller must free it.
  // Pointer and size are final once jpeg_finish_compress has run, which is why they are read after
  // it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  // The input has four bytes per pixel and JPEG stores no alpha, so the fourth is skipped. The
  // colour space must be set before jpeg_set_defaults, which derives its settings from it, and the
  // quality after, or the defaults would overwrite it.
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg advances next_scanline with each row written, which drives the loop. At 16 pixels a
    // row takes 64 bytes, so row 3 starts at byte 192. The cast is needed because the interface
    // takes a non-const pointer.
    auto* row = const_cast<unsigned char*>(image.pixels.data() + info.next_scanline * image.width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&info);
  free(out);
  return bytes;
}

// A GIF of the halves with palette index 2 transparent in the top row.
std::string WriteGif(const std::filesystem::path& path) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  // Indexes 0 and 1 are the two colours of Halves, so the decoded image can be compared with it.
  // The table has four entries because giflib accepts only powers of two, and three would not do
  // for index 2.
  GifColorType colours[4] = {{220, 20, 20}, {20, 20, 220}, {0, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, 16, 8, 2, 0, map);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 2;
  GifByteType ext[4];
  size_t n = EGifGCBToExtension(&gcb, ext);
  // A graphics control extension applies to the image that follows it, so it has to be written
  // before the image descriptor.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  EGifPutImageDesc(gif, 0, 0, 16, 8, false, nullptr);
  for (int y = 0; y < 8; ++y) {
    GifPixelType line[16];
    for (int x = 0; x < 16; ++x) line[x] = y == 0 ? 2 : (x < 8 ? 0 : 1);
    EGifPutLine(gif, line, 16);
  }
  // Closing writes the end of the file and flushes it, so it must come before the file is read
  // back. The map is freed separately because giflib made its own copy for the screen.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return pdf::test_support::ReadFile(path);
}

std::string WriteTiff(const std::filesystem::path& path, const Image& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // RGB accounts for three of the four samples, so the fourth must be declared. Unassociated alpha
  // means that the colours are not multiplied by it, as in the pixels written here.
  uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  for (int y = 0; y < image.height; ++y) {
    TIFFWriteScanline(tif, const_cast<uint8_t*>(image.pixels.data() + y * image.width * 4), y, 0);
  }
  // The directory and any buffered data reach the disk on closing, so reading the file earlier
  // would give an incomplete TIFF.
  TIFFClose(tif);
  return pdf::test_support::ReadFile(path);
}

// A PNG whose header declares the given size, with correct checksums and an empty data chunk.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  // Big-endian, as PNG stores its numbers: 100000 is 0x000186A0 and becomes the bytes 00 01 86 A0.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    // A PNG checksum covers the chunk's type and data but not its length field, so it is taken
    // over body before the length is put in front.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
  };
  // Explicit lengths are needed because the header bytes contain zeros, which would end a C
  // string. Width, height and these five bytes make the 13 bytes of an IHDR chunk; 8 and 6 mean
  // eight bits per channel and RGBA.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5)) + chunk("IDAT", "") +
         chunk("IEND", "");
}

TEST(ImageCodec, DecodesEveryFormat) {
  pdf::test_support::ScratchDir dir;
  const Image halves = Halves();
  Result<std::string> png = EncodePng(halves);
  ASSERT_TRUE(png.has_value());
  const struct {
    std::string name;
    std::string bytes;
    // Largest accepted colour difference. JPEG is lossy and gets 12; the other three formats must
    // return the exact pixels.
    int tolerance;
  } cases[] = {
      {"png", *png, 0},
      {"jpeg", WriteJpeg(halves), 12},
      {"gif", WriteGif(dir / "halves.gif"), 0},
      {"tiff", WriteTiff(dir / "halves.tif", halves), 0},
  };
  for (const auto& c : cases) {
    Result<Image> got = DecodeImage(c.bytes);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->width, 16) << c.name;
    EXPECT_EQ(got->height, 8) << c.name;
    // One point in each half, away from the colour edge at x = 8 where JPEG blurs, and below row
    // 0, which is transparent in the GIF.
    EXPECT_TRUE(Near(got->At(2, 4), halves.At(2, 4), c.tolerance)) << c.name << " " << got->At(2, 4);
    EXPECT_TRUE(Near(got->At(13, 4), halves.At(13, 4), c.tolerance)) << c.name << " " << got->At(13, 4);
  }
  // The GIF's transparent index stays transparent.
  EXPECT_EQ(DecodeImage(cases[2].bytes)->At(3, 0).a, 0);
}

TEST(ImageCodec, RefusesBrokenAndOversizedImages) {
  pdf::test_support::ScratchDir dir;
  Result<std::string> png = EncodePng(Halves());
  ASSERT_TRUE(png.has_value());
  std::string gif = WriteGif(dir / "big.gif");
  // Bytes 6 to 9 of a GIF hold the logical screen's width and height, two bytes each. The image
  // inside is still 16 × 8, so the refusal must come from the declared screen.
  gif[6] = gif[7] = gif[8] = gif[9] = '\xff';  // logical screen 65535 × 65535
  // The expected text separates three stages: format not recognised, size over the limit, and data
  // broken after the format was recognised. The TIFF case is a valid 8-byte header whose directory
  // offset, 8, points just past the end.
  const struct {
    std::string name;
    std::string bytes;
    std::string error_part;
  } cases[] = {
      {"empty", "", "unknown image format"},
      {"text", "hello, world", "unknown image format"},
      {"png declaring 100000 x 100000", PngHeaderOnly(100000, 100000), "exceeds the limit"},
      {"png truncated", png->substr(0, png->size() / 2), "decode png"},
      {"gif with a huge screen", gif, "exceeds the limit"},
      {"jpeg header only", std::string("\xff\xd8\xff\xe0", 4), "decode jpeg"},
      {"tiff header only", std::string("II*\0\x08\0\0\0", 8), "decode tiff"},
  };
  for (const auto& c : cases) {
    Result<Image> got = DecodeImage(c.bytes);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_NE(got.error().Text().find(c.error_part), std::string::npos) << c.name << ": " << got.error().Text();
  }
}

}  // namespace
}  // namespace norvanta::pdf::raster
