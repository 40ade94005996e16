/*
 * Deflates each entry whole in memory, then sends its local header and packed data through a small
 * buffer to the file, keeping a record of the entry. The sizes and CRC stand in the header, so
 * packing comes before any output. Finish walks the kept records to write the central directory
 * and the end records. Offsets are taken from the running count written_, so archive bytes have to
 * pass through Write.
 */
#include "operations/downloads/zip_stream.hpp"

#include <zlib.h>

#include "operations/downloads/zip_archive.hpp"

namespace norvanta::operations {

namespace {

// The write buffer the archive goes to disk through.
constexpr std::size_t kBufferSize = 4096;
// In a classic 32-bit field this value means that the real number stands in a ZIP64 record, so a
// number equal to it is already too big, hence the >= tests.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// "Made by" Unix (3), specification 4.5 (ZIP64); "needed to extract": 2.0, or 4.5 with ZIP64.
constexpr std::uint16_t kMadeBy = (3 << 8) | 45;

// Low byte first, as ZIP stores numbers, whatever the machine's own order: Put32 of 0x04034b50
// gives the bytes 50 4b 03 04.
void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The MS-DOS time and date of a moment in local time (1980 at the earliest).
std::pair<std::uint16_t, std::uint16_t> DosTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  // tm_year counts from 1900 and the format's year from 1980; an earlier moment becomes midnight
  // on 1 January 1980, as month and day have no valid zero.
  if (local.tm_year < 80) return {0, (1 << 5) | 1};
  // Five bits hold the seconds halved, so odd ones round down: 13:45:31 gives 26624 + 1440 + 15 =
  // 28079.
  const auto time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  const auto date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return {time, date};
}

// Packs in a single deflate call: deflateBound sizes the output for the worst case, so Z_FINISH
// must end the stream at once. Window bits of -15 give raw deflate without zlib's header and
// trailer, as ZIP entries need.
Result<std::string> Deflate(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("zip entry: deflate cannot start");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_STREAM_END) return Fail("zip entry: deflate failed");
  return out;
}

}  // namespace

// The fields a local header and a central record share, from the flags to the name's length.
void ZipStreamWriter::PutEntryFields(std::string& out, const Entry& e) {
  Put16(out, 1 << 11);  // names in UTF-8
  Put16(out, 8);        // deflate
  Put16(out, e.dos_time);
  Put16(out, e.dos_date);
  Put32(out, e.crc);
  Put32(out, static_cast<std::uint32_t>(e.compressed));
  Put32(out, static_cast<std::uint32_t>(e.size));
  Put16(out, static_cast<std::uint16_t>(e.name.size()));
}

// When a piece does not fit, the waiting bytes go out first to keep the order. With 4000 bytes
// waiting, 200 more flush the 4000 and then wait themselves; a piece of 5000 is written out at
// once.
Status ZipStreamWriter::Write(std::string_view bytes) {
  // Counts bytes still in the buffer too, so offsets are positions in the archive, not the file's
  // present length.
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return {};
  }
  NV_TRY(Flush());
  if (bytes.size() < kBufferSize) {
    buffer_.append(bytes);
    return {};
  }
  buffer_.assign(bytes);
  return Flush();
}

Status ZipStreamWriter::Flush() {
  NV_TRY(file_.Write(buffer_));
  buffer_.clear();
  return {};
}

Status ZipStreamWriter::Add(std::string_view name, std::string_view data, std::uint32_t mode, std::time_t modified) {
  if (finished_) return Fail("zip archive already finished");
  if (name.empty() || name.size() > kMax16) return Fail("zip entry: bad name");
  // An entry's sizes are written only in 32-bit fields; ZIP64 is used here just for offsets and
  // the end records.
  if (data.size() >= kMax32) return Fail("zip entry: too large");
  auto packed = NV_TRY(Deflate(data));
  Entry entry;
  entry.name = UniqueEntryName(names_, name);
  entry.crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  entry.compressed = packed.size();
  entry.size = data.size();
  // Taken before the header is written, since the central directory must point at the local
  // header.
  entry.offset = written_;
  std::tie(entry.dos_time, entry.dos_date) = DosTime(modified);
  entry.mode = mode;

  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, 20);  // needed to extract
  PutEntryFields(header, entry);
  Put16(header, 0);  // extra field
  header += entry.name;
  NV_TRY(Write(header));
  NV_TRY(Write(packed));
  // Recorded only after both writes succeed, so the directory lists no entry whose writing failed.
  names_.insert(entry.name);
  entries_.push_back(std::move(entry));
  return {};
}

Status ZipStreamWriter::Finish() {
  if (finished_) return Fail("zip archive already finished");
  // Set before writing, so that a Finish that failed halfway cannot be repeated and append a
  // second directory.
  finished_ = true;
  const std::uint64_t directory_at = written_;
  for (const Entry& e : entries_) {
    const bool far = e.offset >= kMax32;
    std::string record;
    Put32(record, 0x02014b50);
    Put16(record, kMadeBy);
    Put16(record, far ? 45 : 20);
    PutEntryFields(record, e);
    Put16(record, far ? 12 : 0);                        // extra field: the ZIP64 offset
    Put16(record, 0);                                   // comment
    Put16(record, 0);                                   // disk
    Put16(record, 0);                                   // internal attributes
    // The upper 16 bits carry the Unix mode: 0644 becomes 0100644, or 0x81A4, shifted to
    // 0x81A40000.
    Put32(record, (0100000 | (e.mode & 07777)) << 16);  // a regular file with its permissions
    Put32(record, far ? kMax32 : static_cast<std::uint32_t>(e.offset));
    record += e.name;
    if (far) {
      Put16(record, 0x0001);
      Put16(record, 8);
      Put64(record, e.offset);
    }
    NV_TRY(Write(record));
  }
  const std::uint64_t directory_size = written_ - directory_at;
  const std::uint64_t count = entries_.size();
  std::string end;
  if (count >= kMax16 || directory_at >= kMax32 || directory_size >= kMax32) {
    const std::uint64_t zip64_at = written_;
    Put32(end, 0x06064b50);
    // The length of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Put64(end, 44);
    Put16(end, kMadeBy);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, directory_size);
    Put64(end, directory_at);
    Put32(end, 0x07064b50);
    Put32(end, 0);
    Put64(end, zip64_at);
    Put32(end, 1);
  }
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<std::uint16_t>(count >= kMax16 ? kMax16 : count));
  Put16(end, static_cast<std::uint16_t>(count >= kMax16 ? kMax16 : count));
  Put32(end, directory_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(directory_size));
  Put32(end, directory_at >= kMax32 ? kMax32 : static_cast<std::uint32_t>(directory_at));
  Put16(end, 0);
  NV_TRY(Write(end));
  return Flush();
}

}  // namespace norvanta::operations
