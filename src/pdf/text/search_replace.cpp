/*
 * Collects the page's shown strings into chunks, edits the chunk texts and writes the changed ones
 * back into the parsed operations, which then become the page's new content. A chunk knows its
 * place only by indices, so the operation list must keep its order and size between Collector::Run
 * and Store. The text from ExtractPageText is not edited; it decides whether the search text gets
 * adjusted to the strings as stored. The page is written to last, in SetContent.
 */
#include "pdf/text/search_replace.hpp"

#include <exception>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>

#include "pdf/syntax/content_stream.hpp"
#include "pdf/text/font_cache.hpp"
#include "pdf/text/page_operations.hpp"
#include "pdf/text/page_text.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::text {

namespace {

// Occurrences are counted up to this many; a search that matches more often changes nothing
// beyond it (an empty search text matches at every byte).
constexpr size_t kMaxOccurrences = 1u << 20;

// The search goes on behind each match in the source text, so inserted text isn't searched again.
// An empty search text must not be passed: start would stop moving and the loop would not end.
std::string ReplaceAll(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, start)) {
    out.append(text, start, pos - start).append(to);
    start = pos + from.size();
  }
  return out.append(text, start);
}

// Breaks are dropped, not turned into blanks, because the collected strings are joined with
// nothing between them.
std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Run moves the result out, so an instance serves one call. The context is kept by reference and
// must outlive it.
class Collector {
 public:
  Collector(const Context& ctx, QPDFObjectHandle resources) : ctx_(ctx), resources_(resources) {}

  textChunks Run(std::vector<syntax::Operation>& ops) {
    for (size_t i = 0; i < ops.size(); ++i) {
      syntax::Operation& op = ops[i];
      const size_t n = op.operands.size();
      if (op.op == "Tf") {
        SetFont(op);
      } else if (op.op == "Tj" || op.op == "'") {
        if (n == 1) {
          Collect(op.operands[0], i, 0, std::nullopt);
        } else {
          logs::Debug(ctx_, "Invalid: Tj/' with invalid set of parameters - skip");
        }
      } else if (op.op == "\"") {
        if (n == 3) {
          Collect(op.operands[2], i, 2, std::nullopt);
        } else {
          logs::Debug(ctx_, "Invalid: \" with invalid set of parameters - skip");
        }
      } else if (op.op == "TJ") {
        if (n != 1) {
          logs::Debug(ctx_, "Invalid: TJ with invalid set of parameters - skip");
        } else if (op.operands[0].isArray()) {
          const int items = op.operands[0].getArrayNItems();
          // The index counts the array's numbers too, because Store applies it to the same array:
          // [(A) -120 (B)] gives chunks with elements 0 and 2.
          for (int k = 0; k < items; ++k) Collect(op.operands[0].getArrayItem(k), i, 0, static_cast<size_t>(k));
        }
      }
    }
    return std::move(out_);
  }

 private:
  // Each early return leaves the font of the last successful Tf in effect, or none if there was no
  // such Tf yet.
  void SetFont(syntax::Operation& op) {
    if (op.operands.size() != 2) {
      logs::Debug(ctx_, "Invalid: Tf with invalid set of parameters - skip");
      return;
    }
    if (!op.operands[0].isName()) {
      logs::Debug(ctx_, "ERROR: could not get font name");
      return;
    }
    const std::string name = op.operands[0].getName();
    auto font = fonts_.Get(resources_, name);
    if (!font) {
      logs::Debug(ctx_, "ERROR: font not found", {{"font_name", name}});
      return;
    }
    font_ = std::move(font);
  }

  void Collect(QPDFObjectHandle operand, size_t op, size_t index, std::optional<size_t> element) {
    // Passes over the spacing numbers of a TJ array; they add neither a chunk nor a blank to the
    // joined text.
    if (!operand.isString()) return;
    const std::string bytes = operand.getStringValue();
    textChunk chunk;
    chunk.font = font_;
    chunk.operation = op;
    chunk.operand = index;
    chunk.element = element;
    if (font_) {
      size_t unknown = 0;
      for (const Glyph& g : font_->Decode(bytes)) {
        if (g.text.empty()) ++unknown;
        chunk.val += g.text;
      }
      if (unknown > 0) {
        logs::Warn(ctx_, "WARN: some charcodes could not be decoded.",
                   {{"bytes", static_cast<int64_t>(bytes.size())}, {"undecoded", static_cast<int64_t>(unknown)}});
      }
    } else {
      chunk.val = bytes;
    }
    // Has to be read before the append below, while the joined text still ends where this chunk
    // starts. An empty string also becomes a chunk, with length 0, which replace steps over.
    chunk.idx = out_.text.size();
    chunk.length = chunk.val.size();
    out_.text += chunk.val;
    out_.chunks.push_back(std::move(chunk));
  }

  const Context& ctx_;
  QPDFObjectHandle resources_;
  FontCache fonts_;
  std::optional<Font> font_;
  textChunks out_;
};

// The chunk's text as bytes of its string.
std::string EncodeChunk(const Context& ctx, const textChunk& chunk) {
  // Without a font, val holds the string's raw bytes, so they go back unconverted.
  if (!chunk.font) return chunk.val;
  bool complete = true;
  std::string codes = chunk.font->Encode(chunk.val, &complete);
  if (!complete) logs::Warn(ctx, "WARN: some runes could not be encoded.");
  return codes;
}

void Store(std::vector<syntax::Operation>& ops, const textChunk& chunk, std::string bytes) {
  QPDFObjectHandle value = QPDFObjectHandle::newString(bytes);
  QPDFObjectHandle& operand = ops[chunk.operation].operands[chunk.operand];
  if (chunk.element) {
    operand.setArrayItem(static_cast<int>(*chunk.element), value);
  } else {
    operand = value;
  }
}

Status SetContent(QPDFObjectHandle page, const std::string& content) {
  QPDF* owner = page.getOwningQPDF();
  if (owner == nullptr) return Fail("set page content: the page belongs to no document");
  Pl_Buffer buffer("content");
  Pl_Flate deflate("deflate", &buffer, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // Finishing flushes the compressor and completes the buffer behind it; getBuffer throws before
  // that. The caller owns the buffer it returns, hence the unique_ptr.
  deflate.finish();
  std::unique_ptr<Buffer> compressed(buffer.getBuffer());
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(
      owner, std::string(reinterpret_cast<const char*>(compressed->getBuffer()), compressed->getSize()));
  QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
  parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(1));
  parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(1));
  parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(1));
  stream.replaceDict(QPDFObjectHandle::parse("<< /Filter /FlateDecode >>"));
  stream.getDict().replaceKey("/DecodeParms", parms);
  stream.getDict().replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(compressed->getSize())));
  page.replaceKey("/Contents", stream);
  return {};
}

}  // namespace

void textChunks::replace(std::string_view search, std::string_view replacement,
                         const std::optional<std::set<int>>& occurrences) {
  // Occurrences in the text as collected, left to right, without overlap.
  std::vector<size_t> starts;
  // A match moves pos past itself, so "aa" is found once in "aaa". The minimum step of 1 keeps an
  // empty search text from matching at the same place forever.
  for (size_t pos = 0; pos <= text.size() && starts.size() < kMaxOccurrences;) {
    size_t found = text.find(search, pos);
    if (found == std::string::npos) break;
    starts.push_back(found);
    pos = found + std::max<size_t>(search.size(), 1);
  }
  // How much each chunk's text has grown (or shrunk) in front of the places still to come.
  std::vector<long long> delta(chunks.size(), 0);
  // The first chunk in which a later match can begin; starts are ascending, so the scan never has
  // to go back.
  size_t from = 0;
  for (size_t n = 0; n < starts.size(); ++n) {
    if (occurrences && !occurrences->contains(static_cast<int>(n + 1))) continue;
    const size_t b = starts[n];
    size_t c = from;
    while (c < chunks.size() && (chunks[c].length == 0 || b >= chunks[c].idx + chunks[c].length)) ++c;
    if (c >= chunks.size()) break;
    textChunk& first = chunks[c];
    // The fields idx and length keep describing the collected text, and delta turns them into a
    // place in the edited val. With the chunk "a-a" and "a" replaced by "xyz", the first match
    // leaves delta 2, so the second, collected at 2, is cut at 4 in "xyz-a".
    const size_t o = static_cast<size_t>(static_cast<long long>(b - first.idx) + delta[c]);
    const size_t chunk_end = first.idx + first.length;
    const size_t match_end = b + search.size();
    first.changed = true;
    if (match_end <= chunk_end) {
      first.val = first.val.substr(0, o) + std::string(replacement) + first.val.substr(o + search.size());
      delta[c] += static_cast<long long>(replacement.size()) - static_cast<long long>(search.size());
      from = match_end == chunk_end ? c + 1 : c;
      continue;
    }
    // The match runs on into later chunks. With chunks "Hel" and "lo w" and "Hello" replaced by
    // "Bye", the first becomes "Bye" and rest is 5 - 3 = 2; the second loses two bytes, becomes "
    // w" and gets delta -2.
    first.val = first.val.substr(0, o) + std::string(replacement);
    delta[c] += static_cast<long long>(replacement.size()) - static_cast<long long>(chunk_end - b);
    size_t rest = match_end - chunk_end;
    size_t k = c + 1;
    for (; k < chunks.size() && rest > 0; ++k) {
      textChunk& next = chunks[k];
      if (next.length == 0) continue;
      next.changed = true;
      // Earlier matches end at or before the chunk where this one begins, so the chunks behind it
      // are still unedited and val has its collected size.
      if (next.val.size() <= rest) {
        rest -= next.val.size();
        delta[k] -= static_cast<long long>(next.val.size());
        next.val.clear();
        if (rest == 0) {
          ++k;
          break;
        }
        continue;
      }
      next.val = next.val.substr(rest);
      delta[k] -= static_cast<long long>(rest);
      rest = 0;
      break;
    }
    from = k;
  }
}

Status searchReplacePageText(const Context& ctx, QPDFObjectHandle page, std::string_view search,
                             std::string_view replacement, const std::optional<std::set<int>>& occurrences) {
  auto extracted = NV_TRY(ExtractPageText(page));
  logs::Debug(ctx, "High-level extracted text from page",
              {{"text_length", static_cast<int64_t>(extracted.text.size())}});
  const bool found_high = extracted.text.find(search) != std::string::npos;
  // A miss here only leads to a warning; the search in the strings still runs, with the text
  // unadjusted.
  if (!found_high) {
    const std::string normalized = NormalizeWhitespace(search);
    if (NormalizeWhitespace(extracted.text).find(normalized) == std::string::npos) {
      logs::Warn(ctx, "Text placeholder not found in page content (after normalization)",
                 {{"search_length", static_cast<int64_t>(search.size())},
                  {"normalized_search_length", static_cast<int64_t>(normalized.size())}});
    }
  }

  auto read = NV_TRY(ReadPageOperations(page));
  std::vector<syntax::Operation>& ops = read.ops;

  try {
    textChunks chunks = Collector(ctx, read.resources).Run(ops);
    logs::Debug(ctx, "Low-level extracted text from page", {{"text_length", static_cast<int64_t>(chunks.text.size())}});

    std::string target(search);
    // Page text has blanks and line feeds that come from glyph positions and are in no string. If
    // "Name:" and "Ann" are separate strings, the page text can read "Name: Ann" while the chunks
    // join to "Name:Ann"; dropping the blank after the colon makes the search match. The milder
    // change, without line breaks only, is tried first.
    if (found_high && chunks.text.find(target) == std::string::npos) {
      target = WithoutLineBreaks(target);
      if (chunks.text.find(target) == std::string::npos) {
        target = ReplaceAll(ReplaceAll(target, ", ", ","), ": ", ":");
      }
      logs::Debug(ctx, "Adjusted search text for low-level match",
                  {{"original_length", static_cast<int64_t>(search.size())},
                   {"adjusted_length", static_cast<int64_t>(target.size())}});
    }
    chunks.replace(target, replacement, occurrences);
    for (const textChunk& chunk : chunks.chunks) {
      // Only changed chunks are encoded again, so the other strings keep their bytes even where
      // decoding was incomplete.
      if (chunk.changed) Store(ops, chunk, EncodeChunk(ctx, chunk));
    }
    auto written = NV_TRY(syntax::WriteContent(ops));
    return SetContent(page, written);
  } catch (const std::exception& e) {
    return Fail(std::string("replace page text: ") + e.what());
  }
}

}  // namespace norvanta::pdf::text
