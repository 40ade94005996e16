/*
 * Tells XML input from PDF input by peeking at the head of a stream. DetectSealFormat does the
 * stream work: it notes the position, fills a small window, rewinds and hands over the bytes read.
 * The classifiers then work on memory alone, with UTF-16 input passed on to its own loop. PAdES is
 * the fallback, so XAdES needs a "<" found inside the window.
 */
#include "operations/xades/seal_format.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "platform/files/descriptor_stream.hpp"

namespace norvanta::xades {

namespace {

constexpr std::size_t kSealWindow = 128;

bool IsBlankByte(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Two-byte units after a UTF-16 byte-order mark; `high_first` for big-endian.
std::string_view ClassifyUtf16(std::span<const std::uint8_t> units, bool high_first) {
  // A trailing odd byte is ignored. After the mark FF FE, the bytes 20 00 3C 00 give a blank unit,
  // then "<", hence XAdES.
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    const std::uint8_t high = high_first ? units[i] : units[i + 1];
    const std::uint8_t low = high_first ? units[i + 1] : units[i];
    if (high != 0) return kSealFormatPAdES;
    if (IsBlankByte(low)) continue;
    return low == '<' ? kSealFormatXAdES : kSealFormatPAdES;
  }
  return kSealFormatPAdES;
}

std::string_view ClassifySealWindow(std::span<const std::uint8_t> window) {
  if (window.size() >= 2 && window[0] == 0xFE && window[1] == 0xFF) return ClassifyUtf16(window.subspan(2), true);
  if (window.size() >= 2 && window[0] == 0xFF && window[1] == 0xFE) return ClassifyUtf16(window.subspan(2), false);
  if (window.size() >= 3 && window[0] == 0xEF && window[1] == 0xBB && window[2] == 0xBF) window = window.subspan(3);
  constexpr std::string_view kPdfMagic = "%PDF-";
  if (window.size() >= kPdfMagic.size() &&
      std::string_view(reinterpret_cast<const char*>(window.data()), kPdfMagic.size()) == kPdfMagic) {
    return kSealFormatPAdES;
  }
  for (std::uint8_t c : window) {
    if (IsBlankByte(c)) continue;
    return c == '<' ? kSealFormatXAdES : kSealFormatPAdES;
  }
  return kSealFormatPAdES;
}

}  // namespace

Result<std::string_view> DetectSealFormat(std::istream& stream) {
  const std::istream::pos_type start = stream.tellg();
  if (start == std::istream::pos_type(-1)) {
    return Fail(Err::Wrap("DetectSealFormat: stash position", Err::New("the stream has no position")));
  }
  std::array<std::uint8_t, kSealWindow> window{};
  std::size_t count = 0;
  while (count < window.size() && stream) {
    stream.read(reinterpret_cast<char*>(window.data() + count), static_cast<std::streamsize>(window.size() - count));
    count += static_cast<std::size_t>(stream.gcount());
  }
  if (stream.bad()) return Fail(Err::Wrap("DetectSealFormat: peek", Err::New(files::StreamFailure(stream))));
  // Reaching the end early is no failure.
  stream.clear();
  // An input shorter than the window leaves the fail bit set, and seekg fails while it is. The
  // state is therefore cleared first, after the check for a bad stream, which clearing would hide.
  if (!stream.seekg(start)) {
    return Fail(Err::Wrap("DetectSealFormat: rewind", Err::New("cannot seek back to the start position")));
  }
  return ClassifySealWindow(std::span<const std::uint8_t>(window.data(), count));
}

}  // namespace norvanta::xades
