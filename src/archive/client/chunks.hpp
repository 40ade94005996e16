#pragma once
// The chunk form of a stored document: records back to back, each
//
//   offset 0  3 bytes       magic "NVT"
//   offset 3  1 byte        version, signed; only 1 exists
//   offset 4  4 bytes       length, signed big-endian
//   offset 8  length bytes  data: one separately encrypted piece
//
// The store answers with this form when a document was uploaded in pieces (a first upload and
// its appended versions). The client only reads it. Every failure of reading it is an Error
// "da_packet_decoding_failed".
#include <array>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::archive::client {

inline constexpr std::string_view kChunkMagic = "NVT";

// Reads the chunk form as it arrives, in pieces of any size, and hands each record on as it
// comes: `begin` with the record's length, `data` for each part of its data as it arrives (never
// for an empty record), `end` once it is whole. A length is checked against the format, never
// trusted for an allocation. The first failure, its own or a handler's, ends the reading.
class ChunkReader {
 public:
  struct Records {
    std::function<Status(std::size_t length)> begin;
    std::function<Status(std::string_view data)> data;
    std::function<Status()> end;
  };

  ChunkReader(Context ctx, Records records);
  Status Write(std::string_view bytes);
  // The end of the input: fails unless it ended after a whole record (or before any).
  Status Finish();

 private:
  Status HeaderByte(char byte);

  Context ctx_;
  Records records_;
  std::array<char, 8> header_{};
  std::size_t header_size_ = 0;  // bytes of the current record's header arrived so far
  std::size_t length_ = 0;       // the current record's data length, once its header is whole
  std::size_t left_ = 0;         // its data bytes still to come
  std::size_t count_ = 0;        // records read whole
};

// The records of input whose chunk form has been checked whole, read where they lie: walking
// them holds nothing per record. The walk keeps the record it stands on, so a reader may write
// over the records behind it (and over the one it stands on) but not past its end.
class Chunks {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const { return record_; }
    const std::string_view* operator->() const { return &record_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.next_ == b.next_ && a.at_end_ == b.at_end_;
    }

   private:
    friend class Chunks;
    // Stands on the record whose header begins at `header`, or at the end when `header` is `end`.
    Iterator(const char* header, const char* end);

    std::string_view record_;     // the data of the record it stands on
    const char* next_ = nullptr;  // the header after it
    const char* end_ = nullptr;
    bool at_end_ = true;
  };

  Iterator begin() const { return Iterator(data_.data(), data_.data() + data_.size()); }
  Iterator end() const { return Iterator(data_.data() + data_.size(), data_.data() + data_.size()); }
  // How many records there are.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  friend Result<Chunks> DecodeChunks(const Context& ctx, std::string_view data);
  Chunks(std::string_view data, std::size_t count) : data_(data), count_(count) {}

  std::string_view data_;
  std::size_t count_ = 0;
};

// Checks the chunk form of `data` whole and gives its records in order, where they lie; an
// empty input gives no records.
Result<Chunks> DecodeChunks(const Context& ctx, std::string_view data);

}  // namespace norvanta::archive::client
