#include "operations/downloads/zip_archive.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <zip.h>

namespace norvanta::operations {

namespace {

// The end-of-central-directory record of an archive without entries (libzip writes nothing
// for one).
constexpr std::string_view kEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

Err LibzipError(std::string_view step, zip_error_t* error) {
  return Err::New(std::string(step) + ": " + zip_error_strerror(error));
}

// "name (n).ext" for the n-th entry that wants `name`.
std::string NumberedEntryName(std::string_view name, int n) {
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::uint32_t ReadLE(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// Sets the DOS time and date of every entry, in its central directory record and its local
// header, to zero (libzip always writes a time of its own). The archive is ours and small: no
// comment and no ZIP64 records; anything that does not read as expected is left as it is.
void ClearEntryTimes(std::string& zip) {
  constexpr std::size_t kEndRecord = 22, kCentralRecord = 46, kLocalHeader = 30;
  if (zip.size() < kEndRecord) return;
  const std::size_t end = zip.size() - kEndRecord;
  if (zip.compare(end, 4, "PK\x05\x06") != 0) return;
  const std::uint32_t entries = ReadLE(zip, end + 10, 2);
  std::size_t at = ReadLE(zip, end + 16, 4);
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at > end || end - at < kCentralRecord || zip.compare(at, 4, "PK\x01\x02") != 0) return;
    const std::size_t local = ReadLE(zip, at + 42, 4);
    if (local > end || end - local < kLocalHeader || zip.compare(local, 4, "PK\x03\x04") != 0) return;
    zip.replace(at + 12, 4, 4, '\0');
    zip.replace(local + 10, 4, 4, '\0');
    at += kCentralRecord + ReadLE(zip, at + 28, 2) + ReadLE(zip, at + 30, 2) + ReadLE(zip, at + 32, 2);
  }
}

// An entry's bytes, read by libzip where they lie when it writes the archive and released when
// it is done with them.
struct EntryBytes {
  std::string data;
  std::time_t added = 0;
  std::size_t at = 0;
};

zip_int64_t ReadEntry(void* state, void* out, zip_uint64_t length, zip_source_cmd_t command) {
  auto* entry = static_cast<EntryBytes*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      entry->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t n = std::min<std::size_t>(length, entry->data.size() - entry->at);
      std::memcpy(out, entry->data.data() + entry->at, n);
      entry->at += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(out);
      zip_stat_init(stat);
      stat->size = entry->data.size();
      stat->mtime = entry->added;
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
      delete entry;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: {
      // Reading bytes in memory never fails: asked for its error, or for what it does not
      // do, an entry has only "not supported" to tell.
      zip_error_t error;
      zip_error_init_with_code(&error, ZIP_ER_OPNOTSUPP);
      const zip_int64_t n = zip_error_to_data(&error, out, length);
      zip_error_fini(&error);
      return command == ZIP_SOURCE_ERROR ? n : -1;
    }
  }
}

}  // namespace

std::string SafeBaseName(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    out.push_back(c);
  }
  if (out == "." || out == "..") return {};
  return out;
}

std::string UniqueEntryName(const std::set<std::string, std::less<>>& taken, std::string_view name) {
  std::string used(name);
  for (int n = 2; taken.contains(used); ++n) used = NumberedEntryName(name, n);
  return used;
}

struct ZipArchive::Impl {
  zip_source_t* buffer = nullptr;  // where the archive is written; kept past zip_close
  zip_t* archive = nullptr;
  bool finished = false;

  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
    if (buffer != nullptr) zip_source_free(buffer);
  }
};

ZipArchive::ZipArchive(EntryTimes times) : impl_(std::make_unique<Impl>()), times_(times) {}
ZipArchive::~ZipArchive() = default;

Result<std::string> ZipArchive::Add(std::string_view name, std::string data) {
  if (impl_->finished) return Fail("zip archive already finished");
  if (impl_->archive == nullptr) {
    zip_error_t error;
    zip_error_init(&error);
    impl_->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (impl_->buffer == nullptr) {
      Err e = LibzipError("create zip buffer", &error);
      zip_error_fini(&error);
      return Fail(e);
    }
    zip_source_keep(impl_->buffer);
    impl_->archive = zip_open_from_source(impl_->buffer, ZIP_TRUNCATE, &error);
    if (impl_->archive == nullptr) {
      Err e = LibzipError("open zip archive", &error);
      zip_error_fini(&error);
      return Fail(e);
    }
  }
  if (name.empty()) return Fail("zip entry without a name");
  const std::string used = UniqueEntryName(names_, name);

  // The bytes are taken over, not copied; libzip releases them once the archive is written.
  auto* entry = new EntryBytes{std::move(data), std::time(nullptr)};
  zip_source_t* source = zip_source_function(impl_->archive, &ReadEntry, entry);
  if (source == nullptr) {
    delete entry;
    return Fail(LibzipError("zip entry source", zip_get_error(impl_->archive)));
  }
  zip_int64_t index = zip_file_add(impl_->archive, used.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return Fail(LibzipError("add zip entry", zip_get_error(impl_->archive)));
  }
  if (zip_set_file_compression(impl_->archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
    return Fail(LibzipError("zip entry compression", zip_get_error(impl_->archive)));
  }
  names_.insert(used);
  return used;
}

Result<std::string> ZipArchive::Finish() {
  if (impl_->finished) return Fail("zip archive already finished");
  impl_->finished = true;
  if (impl_->archive == nullptr) return std::string(kEmptyArchive);
  if (zip_close(impl_->archive) != 0) {
    Err e = LibzipError("close zip archive", zip_get_error(impl_->archive));
    return Fail(e);  // the archive is discarded with Impl
  }
  impl_->archive = nullptr;

  zip_source_t* buffer = impl_->buffer;
  if (zip_source_open(buffer) != 0) return Fail(LibzipError("read zip archive", zip_source_error(buffer)));
  std::string out;
  // Room for the whole archive at once: grown piece by piece, it would be copied as it grows.
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    out.reserve(static_cast<std::size_t>(stat.size));
  }
  char chunk[1 << 16];
  for (;;) {
    zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      Err e = LibzipError("read zip archive", zip_source_error(buffer));
      zip_source_close(buffer);
      return Fail(e);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer);
  if (times_ == EntryTimes::kNone) ClearEntryTimes(out);
  return out;
}

}  // namespace norvanta::operations
