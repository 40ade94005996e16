#include "pdf/syntax/read_losses.hpp"

#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "pdf/syntax/duplicate_keys.hpp"
#include "pdf/syntax/lexical.hpp"
#include "pdf/syntax/reachable.hpp"
#include "platform/memory/size_text.hpp"

namespace norvanta::pdf::syntax {

namespace {

// What a warning's text alone says about what qpdf read.
enum class Reading {
  kWhole,              // everything the file holds was read as it stands
  kWholeIfNextBegins,  // read whole when an object or the cross-reference section follows
  kWholeIfSameValues,  // read whole when every occurrence of the key holds the same value
};

struct Rule {
  std::string_view text;
  bool prefix;  // the warning's text starts with `text` (qpdf adds a number)
  Reading reading;
  bool table = false;  // about the cross-reference data (NoteAbout::kTable)
};

// The warnings that say nothing was lost, by their text; the reason stands above each group. A
// warning not listed here loses nothing only when it was raised while qpdf read objects nothing
// uses.
constexpr Rule kRules[] = {
    // The cross-reference data could not be used and qpdf rebuilt it from the objects themselves:
    // every object is still read from its own bytes, and one that is not where the table says,
    // or not found at all, is warned about on its own ("expected 5 0 obj", "object 5 0 not found
    // in file after regenerating cross reference table").
    {"file is damaged", false, Reading::kWhole, true},
    {"Attempting to reconstruct cross-reference table", false, Reading::kWhole, true},
    {"xref not found", false, Reading::kWhole, true},
    {"can't find startxref", false, Reading::kWhole, true},
    {"expected n n obj", false, Reading::kWhole},
    {"extraneous whitespace seen before xref", false, Reading::kWhole, true},
    {"reported number of objects (", true, Reading::kWhole, true},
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

// A warning as the user reads it: the object and offset qpdf places it at, and what it said (or
// `said`, in its place).
std::string Described(const QPDFExc& warning, const std::string& said = "") {
  std::string where = warning.getObject();
  if (warning.getFilePosition() > 0) {
    where += fmt::format("{}offset {}", where.empty() ? "" : " (", warning.getFilePosition());
    if (!warning.getObject().empty()) where += ")";
  }
  const std::string& text = said.empty() ? warning.getMessageDetail() : said;
  return where.empty() ? text : where + ": " + text;
}

// The one warning qpdf raises for the object it was resolving when a rebuilt table does not hold
// it (where it ends).
constexpr std::string_view kMissingAfterRebuild = " not found in file after regenerating cross reference table";

}  // namespace

NoteAbout AboutOf(const QPDFExc& warning) {
  const std::string& detail = warning.getMessageDetail();
  if (const Rule* rule = RuleFor(detail); rule != nullptr && rule->table) return NoteAbout::kTable;
  if (detail.ends_with(kMissingAfterRebuild)) return NoteAbout::kObjectMissing;
  return NoteAbout::kReading;
}

Result<std::vector<std::string>> Losses(const Context& ctx, QPDF& q, const std::vector<ReadNote>& notes,
                                        const InputBytes& input, Reach& reach) {
  // Whether each note touches what the document uses; the dictionaries of those that do are read
  // again together, a file's or an object stream's in one reading. The notes of one step share
  // what it read, and follow one another: it is asked about once.
  std::vector<const Rule*> rules(notes.size());
  std::vector<bool> used(notes.size());
  DuplicateKeys duplicates(q, input);
  const std::set<QPDFObjGen>* asked = nullptr;
  bool asked_used = false;
  for (size_t i = 0; i < notes.size(); ++i) {
    const Rule* rule = rules[i] = RuleFor(notes[i].warning.getMessageDetail());
    if (rule != nullptr && rule->reading == Reading::kWhole) continue;
    if (!notes[i].structure && notes[i].objects.get() != asked) {
      asked = notes[i].objects.get();
      asked_used = NV_TRY(reach.Any(ctx, *asked));
    }
    used[i] = notes[i].structure || asked_used;
    if (used[i] && rule != nullptr && rule->reading == Reading::kWholeIfSameValues) {
      duplicates.Expect(notes[i].warning);
    }
  }
  std::vector<std::string> lost;
  for (size_t i = 0; i < notes.size(); ++i) {
    // Whatever qpdf did while it read only objects that nothing the trailer reaches refers to, no
    // command reads them and a rewrite drops them.
    if (!used[i]) continue;
    const QPDFExc& warning = notes[i].warning;
    const Rule* rule = rules[i];
    if (rule != nullptr && rule->reading == Reading::kWholeIfNextBegins && NextBeginsObjectOrXref(warning, input)) {
      continue;
    }
    if (rule != nullptr && rule->reading == Reading::kWholeIfSameValues) {
      const DuplicateKeys::Verdict verdict = duplicates.Judge(warning);
      if (verdict == DuplicateKeys::Verdict::kSame) continue;
      if (verdict == DuplicateKeys::Verdict::kTooLarge) {
        // No verdict on its values: the check, not the dictionary, went past its bound.
        lost.push_back(Described(
            warning, fmt::format("dictionary holds key {} more than once, and the check that every occurrence "
                                 "holds the same value was too large to finish (it reads at most {} again)",
                                 DuplicateKeys::KeyOf(warning).value_or("?"), memory::SizeText(duplicates.Bound()))));
        continue;
      }
    }
    lost.push_back(Described(warning));
  }
  return lost;
}

}  // namespace norvanta::pdf::syntax
