// The sample evidence archive of the evidence mock: one synthetic identity's unpacked
// identification record, made once on first use.
#include <cstdio>

#include <jpeglib.h>

#include "operations/downloads/evidence.hpp"
#include "operations/downloads/zip_archive.hpp"

namespace norvanta::operations {

namespace {

// Used both as the id inside the record and as the start of the record, report, signature and
// picture file names, so that they agree.
constexpr std::string_view kSampleID = "SmPl3x4mPl3";

// A grey gradient picture as JPEG, standing in for the identity document and the face photo.
std::string SyntheticPicture(int width, int height, int shade) {
  // Compresses the picture in memory, refilling a single row buffer for each scanline.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output and enlarges it as needed. The
  // memory then belongs to this function, hence the std::free at the end.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so it must be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::string row(static_cast<std::size_t>(width), '\0');
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x) {
      // The value wraps at 256. In row 0 at width 320 and shade 90, x = 160 gives 127 + 90 = 217,
      // while x = 319 gives 254 + 90 = 344, stored as 88.
      row[static_cast<std::size_t>(x)] = static_cast<char>((x * 255 / width + shade + cinfo.next_scanline) & 0xff);
    }
    JSAMPROW rows[1] = {reinterpret_cast<JSAMPLE*>(row.data())};
    // Advances next_scanline by the row written, which is what ends the loop and shifts the
    // gradient from row to row.
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied only after jpeg_finish_compress, which flushes the last bytes and sets `buffer` and
  // `size`, and before the buffer is freed.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

std::string SyntheticRecord() {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "\n<identification id=\"" + std::string(kSampleID) +
         "\" sample=\"true\">\n  <person><given_name>Sample</given_name><family_name>Person</family_name>"
         "<birthday>1970-01-01</birthday></person>\n  <document type=\"ID\" number=\"X0000000\"/>\n"
         "  <result>verified</result>\n</identification>\n";
}

std::string SyntheticReport() {
  return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
         "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
         "trailer<</Root 1 0 R>>\n%%EOF\n";
}

// The resource-fork companion a desktop archiver adds for each file: an empty AppleDouble header.
std::string Companion() {
  static constexpr unsigned char kHeader[] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};
  // The length is passed because the header contains zero bytes, at which a plain C-string
  // constructor would stop.
  std::string out(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  out.append(18, '\0');  // filler and an entry count of zero
  return out;
}

std::string BuildSample() {
  const std::string id(kSampleID);
  std::string signature(256, '\0');
  // A fixed pattern, not a signature over the record: 11, 48, 85 and so on, modulo 256. As 37 is
  // odd, each byte value occurs exactly once.
  for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<char>((i * 37 + 11) & 0xff);
  // The last entry states its length of 8 because the literal begins with zero bytes and would
  // otherwise be read as empty.
  const std::pair<std::string, std::string> files[] = {
      {id + ".xml", SyntheticRecord()},
      {id + ".xml.sig", signature},
      {id + ".pdf", SyntheticReport()},
      {id + "_idfrontside.jpg", SyntheticPicture(320, 200, 0)},
      {id + "_idbackside.jpg", SyntheticPicture(320, 200, 90)},
      {id + "_userface.jpg", SyntheticPicture(240, 320, 180)},
      {".DS_Store", std::string("\0\0\0\1Bud1", 8) + std::string(24, '\0')},
  };
  ZipArchive archive;
  for (const auto& [name, content] : files) (void)archive.Add("response/" + name, content);
  for (const auto& [name, content] : files) (void)archive.Add("__MACOSX/response/._" + name, Companion());
  auto bytes = archive.Finish();
  // If the archive cannot be finished, the sample is an empty string.
  return bytes ? *bytes : std::string();
}

}  // namespace

// The local static is built once even when several threads make the first call together, and the
// returned reference stays valid until the program ends.
const std::string& SampleEvidenceArchive() {
  static const std::string sample = BuildSample();
  return sample;
}

}  // namespace norvanta::operations
