// CHMED16A1 text: decoding against texts made by the system's gzip and base64 tools, the bound
// on decompression, the errors of bad input, and the signed-prescription link.
#include "operations/erx/chmed.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "operations/erx/signed_link.hpp"
#include "operations/erx/verification.hpp"
#include "platform/errors/error.hpp"
#include "support/external_tool.hpp"

namespace norvanta::operations::erx {
namespace {

using test_support::RunTool;

// Checks prescription text from its encoding to the signed link and back. A text is a fixed prefix
// followed by Base64 of gzipped JSON; the tests build it with command-line tools and let
// loadCHMED16A1 decode it, so both sides are independent. generateSignedERx puts the text, signer,
// time and signature into a URL fragment, and parseSignedERxParts takes them apart again. Size
// limits and malformed input are covered at each stage. The sample holds "<" and a non-ASCII
// letter, which must survive the trip unchanged.
const char kPrescription[] = R"({"Id":"rx-7f3a","Patient":{"FName":"Anna","LName":"Muster","BDt":"1980-04-02"},)"
                             R"("Medicaments":[{"Id":"7680123456789","Pos":[{"D":[1,0,1,0]}]}],"Note":"<1 täglich>"})";

// "CHMED16A1" and the prescription compressed by gzip and encoded by base64 (wrapped at 76).
std::string ToolMadeCHMED(std::string_view json) {
  // With -n the gzip header holds no file name or time, so the same JSON gives the same text on
  // each run.
  auto gz = RunTool({"gzip", "-c", "-n"}, json);
  EXPECT_EQ(gz.status, 0);
  auto b64 = RunTool({"base64"}, gz.output);
  EXPECT_EQ(b64.status, 0);
  return std::string(kCHMED16A1Prefix) + b64.output;
}

// What `base64 -d | gunzip` makes of a text.
std::string ToolDecoded(std::string_view base64_text) {
  auto raw = RunTool({"base64", "-d"}, base64_text);
  EXPECT_EQ(raw.status, 0) << raw.errors;
  auto plain = RunTool({"gunzip", "-c"}, raw.output);
  EXPECT_EQ(plain.status, 0) << plain.errors;
  return plain.output;
}

std::string ErrorMessage(const Err& err) {
  // An error without a code is labelled as such, so a failed comparison shows what arrived
  // instead.
  auto e = errors::GetError(err);
  return e ? e->Code + " / " + e->Message : "not an Error: " + err.Text();
}

TEST(CHMED16A1, RoundTripThroughTheLinkWithTheSystemTools) {
  Context ctx;
  std::string text = ToolMadeCHMED(kPrescription);
  // If the tool did not wrap its output, the later checks that line breaks are dropped would prove
  // nothing.
  ASSERT_NE(text.find('\n'), std::string::npos) << "the tool's Base64 should be wrapped";
  auto loaded = loadCHMED16A1(ctx, text);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->id, "rx-7f3a");
  // Loading keeps the text as given, line breaks included; they go only when the link is written.
  EXPECT_EQ(loaded->text, text);

  std::string link = generateSignedERx("https://erx.example", text, "3045022100ab", "Dr. Anna B&C", 1735689600);
  ASSERT_TRUE(link.starts_with("https://erx.example/#CHMED16A1"));
  EXPECT_EQ(link.find('\n'), std::string::npos);
  std::string carried = link.substr(link.find("/#") + 2);
  // Base64 has no "&", so the first "&i=" marks the end of the text.
  carried = carried.substr(0, carried.find("&i="));
  // The tool's line breaks are dropped, so the link is one line.
  EXPECT_EQ(carried, LinkText(text));
  EXPECT_EQ(carried.find('\n'), std::string::npos);
  EXPECT_EQ(ToolDecoded(carried.substr(kCHMED16A1Prefix.size())), kPrescription);
  // The hash signed is the hash of the text the link carries.
  EXPECT_EQ(ContentHash(text), ContentHash(carried));
  EXPECT_EQ(ContentHash(text), ContentHash(text + "\r\n"));
  EXPECT_TRUE(ContentHash(text).starts_with("0x"));
  // Two characters for "0x" and 64 hex digits for a 32-byte hash.
  EXPECT_EQ(ContentHash(text).size(), 66u);
}

TEST(CHMED16A1, LinkPartsAreWrittenExactly) {
  // White space around the text is dropped. In the signer a blank becomes "+", so a real plus must
  // become %2B or it would be read back as a blank. The negative time is written as it stands.
  EXPECT_EQ(generateSignedERx("https://erx.example", " CHMED16A1H4sI\n", "30450221", "Dr. Anna Müller/A&B+C", -5),
            "https://erx.example/#CHMED16A1H4sI&i=Dr.+Anna+M%C3%BCller%2FA%26B%2BC&t=-5&s=30450221");
}

TEST(CHMED16A1, BadInputGivesItsError) {
  Context ctx;
  std::string good = ToolMadeCHMED(kPrescription);
  std::string body = good.substr(kCHMED16A1Prefix.size());
  auto b64 = [](std::string_view bytes) { return RunTool({"base64", "-w0"}, bytes).output; };
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // Each case gets one stage further or breaks it differently: prefix, Base64, gzip, then JSON. A
  // blank inside the Base64 is refused although line breaks are accepted. The cut-off stream keeps
  // its first 30 bytes, so its header is intact but its end is missing.
  const Case cases[] = {
      {"leading white space", " " + good, "missing CHMED16A1 prefix"},
      {"wrong prefix", "CHMED16A2" + body, "missing CHMED16A1 prefix"},
      {"blank inside the Base64", "CHMED16A1" + body.substr(0, 8) + " " + body.substr(8),
       "unable to decode input (base64)"},
      {"Base64 of no gzip stream", "CHMED16A1" + b64("plain text, not compressed"), "unable to unzip input"},
      {"gzip of no JSON", "CHMED16A1" + b64(RunTool({"gzip", "-c"}, "not json").output), "unable to unmarshal input"},
      {"gzip of a JSON list", "CHMED16A1" + b64(RunTool({"gzip", "-c"}, "[1,2]").output), "unable to unmarshal input"},
      {"cut-off gzip stream", "CHMED16A1" + b64(RunTool({"gzip", "-c"}, kPrescription).output.substr(0, 30)),
       "unable to unzip input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = loadCHMED16A1(ctx, c.text);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(ErrorMessage(loaded.error()), std::string("unable_to_process_input_file / ") + c.message);
  }
  // A number as "Id" is no prescription id.
  auto numeric = loadCHMED16A1(ctx, "CHMED16A1" + b64(RunTool({"gzip", "-c"}, R"({"Id":42})").output));
  // Loading still succeeds here; only the id stays empty, so callers must check it before use.
  ASSERT_TRUE(numeric);
  EXPECT_FALSE(numeric->id.has_value());
}

std::string GzipZeros(std::size_t count) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0'), out, buf(1 << 16, '\0');
  std::size_t left = count;
  // Feeds the zeros in pieces of at most 1 MiB, so a large count needs no large buffer. A count of
  // 1000 is one piece, finished at once. The body runs at least once, so even a count of 0 yields
  // a complete stream.
  do {
    std::size_t n = std::min(left, zeros.size());
    left -= n;
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(n);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may hold more, so it is called again. Space left over
    // means this piece is used up and, with Z_FINISH, that the stream has ended.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, flush);
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  return out;
}

TEST(CHMED16A1, DecompressionIsBounded) {
  // 256 MiB of zeros is about 256 KB compressed; it fails at the bound instead of being inflated.
  std::string bomb = GzipZeros(std::size_t{1} << 28);
  // The compressed input must stay below the text limit, so that it is the limit on decompressed
  // size that stops it.
  ASSERT_LT(bomb.size(), kMaxCHMED16A1TextBytes);
  auto inflated = GunzipBounded(bomb, kMaxPrescriptionJSONBytes);
  ASSERT_FALSE(inflated);
  EXPECT_NE(inflated.error().Text().find("larger than"), std::string::npos);

  std::string exact = GzipZeros(1000);
  // The bound is inclusive: 1000 bytes pass a limit of 1000 but not one of 999.
  EXPECT_TRUE(GunzipBounded(exact, 1000));
  EXPECT_FALSE(GunzipBounded(exact, 999));

  Context ctx;
  // One byte over the limit is enough. Through the loader, the excess is reported like any other
  // failure to unzip.
  auto b64 = RunTool({"base64", "-w0"}, GzipZeros(kMaxPrescriptionJSONBytes + 1)).output;
  auto loaded = loadCHMED16A1(ctx, "CHMED16A1" + b64);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(ErrorMessage(loaded.error()), "unable_to_process_input_file / unable to unzip input");
}

TEST(CHMED16A1, InputReadingIsBounded) {
  std::istringstream small("CHMED16A1abc");
  EXPECT_EQ(ReadInput(small).value_or(""), "CHMED16A1abc");
  std::istringstream large(std::string(101, 'x'));
  // One byte more than the limit gives an error, not a shortened text.
  EXPECT_FALSE(ReadInput(large, 100));
}

TEST(SignedLink, ParsesBackWhatWasWritten) {
  Context ctx;
  std::string text = ToolMadeCHMED(kPrescription);
  std::string link = generateSignedERx("https://erx.example", text + "\n", "3045abcd", "Dr. A&B+C 100%", 1735689600);
  auto parts = parseSignedERxParts(ctx, link);
  ASSERT_TRUE(parts) << parts.error().Text();
  EXPECT_EQ(parts->PrescriptionID, "rx-7f3a");
  EXPECT_EQ(parts->Signer, "Dr. A&B+C 100%");
  EXPECT_EQ(parts->Timestamp, "1735689600");
  // The hex digits of the link come back as raw bytes, two digits to a byte, so 3045abcd gives
  // four.
  EXPECT_EQ(parts->Signature, std::string("\x30\x45\xab\xcd", 4));
  EXPECT_EQ(parts->ContentHash, ContentHash(text));
  // The parts are joined without separators, and the signer enters in its unescaped form.
  EXPECT_EQ(parts->formatForHashing(), ContentHash(text) + "Dr. A&B+C 100%" + "1735689600");

  // Nothing before "#" is needed.
  auto bare = parseSignedERxParts(ctx, link.substr(link.find('#')));
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_EQ(bare->PrescriptionID, "rx-7f3a");

  struct Case {
    const char* name;
    std::string link;
    const char* message;
  };
  // Takes what lies between "#" and "&i=". With those at 20 and 120 it starts at 21 and is 120 -
  // 20 - 1 = 99 long.
  std::string fragment_text = link.substr(link.find('#') + 1, link.find("&i=") - link.find('#') - 1);
  // Apart from the last, the cases carry a valid prescription text, so the fault lies in what
  // follows it. "%zz" already fails as an escape, whereas "s=zz" is a proper parameter that fails
  // only when read as hex.
  const Case cases[] = {
      {"line break after the link", link + "\n", "unable parse input URL"},
      {"no parameters", "https://erx.example/#" + fragment_text, "unexpected format of input string"},
      {"bad escape in the parameters", "https://erx.example/#" + fragment_text + "&i=%zz", "unable parse input URL"},
      {"signature not hex", "https://erx.example/#" + fragment_text + "&i=x&t=1&s=zz",
       "unable to decode signature value"},
      {"not CHMED16A1", "https://erx.example/#CHMED16B1abc&i=x", "missing CHMED16A1 prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = parseSignedERxParts(ctx, c.link);
    ASSERT_FALSE(bad);
    EXPECT_EQ(ErrorMessage(bad.error()), std::string("unable_to_process_input_file / ") + c.message);
  }
}

}  // namespace
}  // namespace norvanta::operations::erx
