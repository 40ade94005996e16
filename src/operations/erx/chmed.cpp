/*
 * Decodes prescription text and derives what a signed link needs from it. ReadInput bounds the raw
 * text, and loadCHMED16A1 removes the prefix, decodes the Base64, inflates under a second bound
 * and looks up "Id" in the JSON. LinkText and ContentHash work on the encoded text instead, so the
 * hash covers the characters that a link carries.
 */
#include "operations/erx/chmed.hpp"

#include <array>

#include <fmt/core.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "operations/erx/erx_error.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/field_reader.hpp"

namespace norvanta::operations::erx {

Result<std::string> ReadInput(std::istream& in, std::size_t limit) {
  std::string out;
  std::array<char, 16384> buf{};
  // The last read usually comes up short and sets the fail state, but gcount still reports its
  // bytes, so they are appended before the loop ends.
  while (in) {
    in.read(buf.data(), buf.size());
    auto got = static_cast<std::size_t>(in.gcount());
    // out never exceeds limit, so the subtraction cannot wrap: with a limit of 10 and 8 bytes
    // held, 2 more pass and 3 fail.
    if (got > limit - out.size()) return Fail(fmt::format("input larger than {} bytes", limit));
    out.append(buf.data(), got);
  }
  if (in.bad()) return Fail("read input: " + files::StreamFailure(in));
  return out;
}

Result<std::string> GunzipBounded(std::string_view data, std::size_t limit) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Fail("gzip: unable to initialise");
  // Frees the inflate state on every return below; it is set up only after inflateInit2 has
  // succeeded.
  struct Ender {
    z_stream* zs;
    ~Ender() { inflateEnd(zs); }
  } ender{&zs};
  if (data.size() > 0xFFFFFFFFu) return Fail("gzip: input too large");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 16384> buf{};
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = buf.size() - zs.avail_out;
    if (produced > limit - out.size()) {
      return Fail(fmt::format("gzip: decompressed data larger than {} bytes", limit));
    }
    out.append(buf.data(), produced);
    // Stops at the end of the first gzip member; bytes after it are ignored.
    if (rc == Z_STREAM_END) return out;
    // No progress with room to write: the stream ends before its end.
    if (rc == Z_BUF_ERROR && produced == 0) return Fail("gzip: unexpected EOF");
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail(fmt::format("gzip: {}", zs.msg != nullptr ? zs.msg : "invalid data"));
    }
  }
}

Result<CHMED16A1> loadCHMED16A1(const Context& ctx, std::string_view text) {
  if (!text.starts_with(kCHMED16A1Prefix)) return Fail(InputError(ctx, "missing CHMED16A1 prefix"));
  auto compressed = encoding::Base64Decode(text.substr(kCHMED16A1Prefix.size()));
  if (!compressed) return Fail(InputError(ctx, "unable to decode input (base64)", compressed.error()));
  std::string_view bytes(reinterpret_cast<const char*>(compressed->data()), compressed->size());
  auto plain = GunzipBounded(bytes, kMaxPrescriptionJSONBytes);
  if (!plain) return Fail(InputError(ctx, "unable to unzip input", plain.error()));
  auto value = json::DecodeFirst(*plain);
  // A JSON null passes and gives a record without an id, as does an "Id" that is absent or not a
  // string. The caller decides whether that matters.
  if (value && !value->is_object() && !value->is_null()) {
    value = Fail("json: " + json::TypeMismatch("prescription", "an object", *value));
  }
  if (!value) return Fail(InputError(ctx, "unable to unmarshal input", value.error()));
  CHMED16A1 out{std::string(text), std::nullopt};
  if (value->is_object()) {
    auto it = value->find("Id");
    if (it != value->end() && it->is_string()) out.id = it->get<std::string>();
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Only line breaks are dropped inside the text; inner blanks and tabs stay. " ab\r\ncd\n" becomes
// "abcd".
std::string LinkText(std::string_view text) {
  std::string out;
  for (char c : TrimSpace(text)) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string ContentHash(std::string_view text) {
  auto digest = crypto::Keccak256(LinkText(text));
  return "0x" + encoding::HexEncode(digest);
}

}  // namespace norvanta::operations::erx
