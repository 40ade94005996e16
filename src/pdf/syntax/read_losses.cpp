#include "pdf/syntax/read_losses.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "pdf/syntax/duplicate_keys.hpp"
#include "pdf/syntax/lexical.hpp"
#include "pdf/syntax/reachable.hpp"

namespace norvanta::pdf::syntax {

namespace {

// What a warning's text alone says about what qpdf read.
enum class Reading {
  kWhole,              // everything the file holds was read as it stands
  kWholeIfNextBegins,  // read whole when an object or the cross-reference section follows
  kWholeUnlessNamed,   // read whole when the warning names no object
  kWholeIfSameValues,  // read whole when every occurrence of the key holds the same value
};

struct Rule {
  std::string_view text;
  bool prefix;  // the warning's text starts with `text` (qpdf adds a number)
  Reading reading;
};

// The warnings that say nothing was lost, by their text; the reason stands above each group. A
// warning not listed here loses nothing only when it is about an object nothing uses.
constexpr Rule kRules[] = {
    // The cross-reference data could not be used and qpdf rebuilt it from the objects themselves:
    // every object is still read from its own bytes, and one that is not where the table says,
    // or not found at all, is warned about on its own ("expected 5 0 obj", "object 5 0 not found
    // in file after regenerating cross reference table").
    {"file is damaged", false, Reading::kWhole},
    {"Attempting to reconstruct cross-reference table", false, Reading::kWhole},
    {"xref not found", false, Reading::kWhole},
    {"can't find startxref", false, Reading::kWhole},
    {"expected n n obj", false, Reading::kWhole},
    {"extraneous whitespace seen before xref", false, Reading::kWhole},
    {"reported number of objects (", true, Reading::kWhole},
    // A stream's /Length missing or wrong: qpdf finds the data's end by its "endstream", so the
    // data is read whole.
    {"expected endstream", false, Reading::kWhole},
    {"stream dictionary lacks /Length key", false, Reading::kWhole},
    {"attempting to recover stream length", false, Reading::kWhole},
    {"recovered stream length: ", true, Reading::kWhole},
    // White space and line ends around keywords: the "stream" keyword followed by a carriage
    // return alone, or by blanks before its line end. The data starts after the line end, as it
    // would have; nothing is skipped that the data holds. (Blanks followed by no line end at all
    // are a different warning, which may have taken data for blanks.)
    {"stream keyword followed by carriage return only", false, Reading::kWhole},
    {"stream keyword followed by extraneous whitespace", false, Reading::kWhole},
    // A name with a '#' that starts no escape: qpdf keeps its bytes as they are.
    {"name with stray # will not work with PDF >= 1.2", false, Reading::kWhole},
    // "N G obj endobj": the object holds nothing, and an empty object is null, as every reader
    // takes it.
    {"empty object treated as null", false, Reading::kWhole},
    // A cross-reference entry that lists an object in use at offset 0, where no object can be
    // (the file's header is there): qpdf reads none, as there is none. An entry that names an
    // object is judged by whether anything refers to that object; one that names none is the
    // entry of object 0, the head of the free list, which no reference can name.
    {"object has offset 0", false, Reading::kWholeUnlessNamed},
    // No "endobj" after an object's value. When the next token begins the next object ("N G obj")
    // or the cross-reference section ("xref"), the value ended where the object did and was read
    // whole. Anything else there (more of a value, a stream's data after "stream" glued to it,
    // text) was passed over, or the value read was not the object's whole value.
    {"expected endobj", false, Reading::kWholeIfNextBegins},
    // A dictionary that holds a key more than once: qpdf keeps the last occurrence, other readers
    // the first. When every occurrence holds the same value, token for token, every reader reads
    // the same dictionary and nothing is lost. When they differ, the key reads as something else
    // to some reader; and a dictionary that cannot be found where qpdf places it, or read again
    // as qpdf read it, cannot be told apart from that.
    {"dictionary has duplicated key ", true, Reading::kWholeIfSameValues},
};

const Rule* RuleFor(std::string_view detail) {
  for (const Rule& rule : kRules) {
    if (rule.prefix ? detail.starts_with(rule.text) : detail == rule.text) return &rule;
  }
  return nullptr;
}

// How many bytes after a missing "endobj" tell what follows: an object header with its numbers
// and white space between them.
constexpr size_t kNextTokenBytes = 64;

bool NextBeginsObjectOrXref(const QPDFExc& warning, const InputBytes& input) {
  // qpdf places the warning at the token it found instead of "endobj".
  const std::string next = input(warning.getFilePosition(), kNextTokenBytes);
  return StartsWithObjectHeader(next) || StartsWithKeyword(next, "xref");
}

// The object named by "object N G" (or "object N/G") at the start of `text`; what follows the
// numbers goes to `rest`.
std::optional<QPDFObjGen> ObjectAt(std::string_view text, std::string_view& rest) {
  constexpr std::string_view kWord = "object ";
  if (!text.starts_with(kWord)) return std::nullopt;
  const char* at = text.data() + kWord.size();
  const char* end = text.data() + text.size();
  int num = 0;
  int gen = 0;
  auto [after_num, ec] = std::from_chars(at, end, num);
  if (ec != std::errc() || after_num == end || (*after_num != ' ' && *after_num != '/')) return std::nullopt;
  auto [after_gen, ec2] = std::from_chars(after_num + 1, end, gen);
  if (ec2 != std::errc()) return std::nullopt;
  rest = std::string_view(after_gen, static_cast<size_t>(end - after_gen));
  return QPDFObjGen(num, gen);
}

// The streams of cross-reference data: what every object is found by, though nothing refers to
// them.
bool IsCrossReferenceStream(QPDF& q, QPDFObjGen og) {
  QPDFObjectHandle obj = q.getObject(og);
  return obj.isStream() && obj.getDict().getKey("/Type").isNameAndEquals("/XRef");
}

// A warning as the user reads it: the object and offset it is about, and what qpdf said.
std::string Described(const QPDFExc& warning) {
  std::string where = warning.getObject();
  if (warning.getFilePosition() > 0) {
    where += fmt::format("{}offset {}", where.empty() ? "" : " (", warning.getFilePosition());
    if (!warning.getObject().empty()) where += ")";
  }
  return where.empty() ? warning.getMessageDetail() : where + ": " + warning.getMessageDetail();
}

}  // namespace

std::optional<QPDFObjGen> WarnedObject(const QPDFExc& warning) {
  // In the warning's object: "object N G", or "<input>, object N G at offset X".
  std::string_view object = warning.getObject();
  if (const size_t comma = object.find(", object "); comma != std::string_view::npos) {
    object.remove_prefix(comma + 2);
  }
  std::string_view rest;
  if (std::optional<QPDFObjGen> og = ObjectAt(object, rest); og && (rest.empty() || rest.starts_with(" at offset "))) {
    return og;
  }
  // At the start of its text: "object N/G: ..." or "object N G not found ...".
  if (std::optional<QPDFObjGen> og = ObjectAt(warning.getMessageDetail(), rest);
      og && (rest.starts_with(": ") || rest.starts_with(" not found "))) {
    return og;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> Losses(const Context& ctx, QPDF& q, const std::vector<QPDFExc>& warnings,
                                        const InputBytes& input) {
  std::vector<std::string> lost;
  std::optional<std::set<QPDFObjGen>> reachable;  // walked when a verdict first needs it
  DuplicateKeys duplicates(q, input);
  for (const QPDFExc& warning : warnings) {
    const Rule* rule = RuleFor(warning.getMessageDetail());
    if (rule != nullptr && rule->reading == Reading::kWhole) continue;
    if (rule != nullptr && rule->reading == Reading::kWholeIfNextBegins && NextBeginsObjectOrXref(warning, input)) {
      continue;
    }
    if (rule != nullptr && rule->reading == Reading::kWholeIfSameValues && duplicates.HoldSameValue(warning)) continue;
    const std::optional<QPDFObjGen> og = WarnedObject(warning);
    if (rule != nullptr && rule->reading == Reading::kWholeUnlessNamed && !og) continue;
    // Whatever qpdf did to an object that nothing the trailer reaches refers to, no command reads
    // it and a rewrite drops it.
    if (og) {
      if (!reachable) reachable = NV_TRY(ReachableObjects(ctx, q));
      if (!reachable->contains(*og) && !IsCrossReferenceStream(q, *og)) continue;
    }
    lost.push_back(Described(warning));
  }
  return lost;
}

}  // namespace norvanta::pdf::syntax
