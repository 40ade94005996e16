#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "pdf/syntax/duplicate_keys.hpp"
#include "support/quirky_pdf.hpp"

namespace norvanta::pdf::syntax {
namespace {

// qpdf's note that the dictionary whose "<<" ends at `offset` of `source` holds `key` twice.
QPDFExc NoteOn(const std::string& source, int64_t offset, const std::string& key) {
  return QPDFExc(qpdf_e_damaged_pdf, source, "object 6 0", offset,
                 "dictionary has duplicated key " + key + "; last occurrence overrides earlier ones");
}

// Reads `bytes` as the file's.
InputBytes BytesOf(const std::string& bytes) {
  return [&bytes](int64_t offset, size_t count) {
    if (offset < 0 || static_cast<size_t>(offset) >= bytes.size()) return std::string();
    return bytes.substr(static_cast<size_t>(offset), count);
  };
}

// A note is judged by the dictionary it places: found just where the note says, read whole within
// the input and the bytes allowed, its tokens paired into keys and values as qpdf pairs them.
// Anything else holds no same values, and the note stands.
TEST(SyntaxDuplicateKeys, ANoteStandsUnlessItsDictionaryIsReadWhole) {
  using enum DuplicateKeys::Verdict;
  QPDF q;
  q.emptyPDF();
  const std::string file = q.getFilename();
  std::string large = "<<";  // past the first bytes read
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2000; ++i) large += fmt::format(" /I{} {}", i, i);
  }
  large += " >>";
  struct Case {
    const char* name;
    std::string bytes;
    int64_t offset;
    std::string key;
    DuplicateKeys::Verdict verdict;
    std::string source = "";  // the file's when empty
    size_t budget = DuplicateKeys::kReadBudget;
  } cases[] = {
      {"the same values", "x << /K 1 /K 1 >>", 4, "/K", kSame},
      {"other values", "x << /K 1 /K 2 >>", 4, "/K", kDiffer},
      {"a dictionary larger than the first bytes read", large, 2, "/I1999", kSame},
      {"a dictionary larger than the bytes allowed", large, 2, "/I1999", kTooLarge, "", large.size() / 2},
      {"a note placed at the key", "x << /K 1 /K 1 >>", 5, "/K", kDiffer},
      {"a note placed after blanks", "x <<  /K 1 /K 1 >>", 5, "/K", kDiffer},
      {"a note at the input's start", "<< /K 1 /K 1 >>", 1, "/K", kDiffer},
      {"a note past the input's end", "x << /K 1 /K 1 >>", 40, "/K", kDiffer},
      {"a dictionary the input's end cuts", "x << /K 1 /K 1", 4, "/K", kDiffer},
      {"a key the dictionary holds once", "x << /K 1 /J 1 >>", 4, "/K", kDiffer},
      {"a word among the values", "x << /K foo /K foo >>", 4, "/K", kDiffer},
      {"braces among the values", "x << /K {1} /K {1} >>", 4, "/K", kDiffer},
      {"a key with no value", "x << /K 1 /K 1 /J >>", 4, "/K", kDiffer},
      {"a value where a key goes", "x << /K 1 /K 1 2 3 >>", 4, "/K", kDiffer},
      {"an R that makes no reference", "x << /K 1 R /K 1 R >>", 4, "/K", kDiffer},
      {"an array closed as a dictionary", "x << /K [1 >> /K [1 >> >>", 4, "/K", kDiffer},
      {"an input qpdf did not name", "x << /K 1 /K 1 >>", 4, "/K", kDiffer, "another input"},
      {"an object stream with no number", "x << /K 1 /K 1 >>", 4, "/K", kDiffer, file + " object stream x"},
      {"an object that is no stream", "x << /K 1 /K 1 >>", 4, "/K", kDiffer, file + " object stream 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InputBytes input = BytesOf(c.bytes);
    DuplicateKeys keys(q, input, c.budget);
    EXPECT_EQ(keys.Judge(NoteOn(c.source.empty() ? file : c.source, c.offset, c.key)), c.verdict);
  }
  const std::string same = "x << /K 1 /K 1 >>";
  const InputBytes input = BytesOf(same);
  DuplicateKeys keys(q, input);
  EXPECT_EQ(keys.Judge(QPDFExc(qpdf_e_damaged_pdf, file, "object 6 0", 4, "expected endobj")), kDiffer);
}

// Each dictionary is read once, however many of its keys are noted: a second note on it costs
// nothing of the bytes allowed.
TEST(SyntaxDuplicateKeys, ADictionaryIsReadOnceForAllItsNotes) {
  QPDF q;
  q.emptyPDF();
  const std::string bytes = "x << /K 1 /J (a) /K 1 /J (a) /L 2 /L 3 >>";
  const InputBytes input = BytesOf(bytes);
  DuplicateKeys keys(q, input, bytes.size() - 2);
  EXPECT_EQ(keys.Judge(NoteOn(q.getFilename(), 4, "/K")), DuplicateKeys::Verdict::kSame);
  EXPECT_EQ(keys.Judge(NoteOn(q.getFilename(), 4, "/J")), DuplicateKeys::Verdict::kSame);
  EXPECT_EQ(keys.Judge(NoteOn(q.getFilename(), 4, "/L")), DuplicateKeys::Verdict::kDiffer);
}

// The dictionaries an object stream holds are read in one decoding of it, each within the budget
// it has left: the bytes held for them are asked before they are decoded and given back once they
// are read, and only what they tokenize is spent. One that the budget cannot cover is too large
// to check, which says nothing of its values.
TEST(SyntaxDuplicateKeys, DictionariesInAnObjectStreamAreCheckedWithinTheBudget) {
  const std::string filler(3000, 'x');
  const std::string pdf = norvanta::test_support::PackedPdf(
      norvanta::test_support::QuirkyObjects(),
      {"<< /K 1 /K 1 >>", "<< /J (" + filler + ") /J (" + filler + ") >>", "<< /L 1 /L 2 >>"});
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("document", pdf.data(), pdf.size());
  for (QPDFObjectHandle object : q.getAllObjects()) (void)object.getTypeCode();
  const std::vector<QPDFExc> notes = q.getWarnings();
  ASSERT_EQ(notes.size(), 3u);
  const InputBytes input = BytesOf(pdf);
  using enum DuplicateKeys::Verdict;
  struct Case {
    const char* name;
    size_t budget;
    std::vector<DuplicateKeys::Verdict> verdicts;
  } cases[] = {
      {"the whole budget", DuplicateKeys::kReadBudget, {kSame, kSame, kDiffer}},
      // The long one is cut by the first bytes read, and once they are spent the budget has too
      // little left to read it again; the one after it still fits.
      {"a budget too small for the long one", 5000, {kSame, kTooLarge, kDiffer}},
      {"a budget that holds the first alone", 20, {kSame, kTooLarge, kTooLarge}},
      {"no budget", 0, {kTooLarge, kTooLarge, kTooLarge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DuplicateKeys keys(q, input, c.budget);
    for (const QPDFExc& note : notes) keys.Expect(note);
    std::vector<DuplicateKeys::Verdict> verdicts;
    for (const QPDFExc& note : notes) verdicts.push_back(keys.Judge(note));
    EXPECT_EQ(verdicts, c.verdicts);
  }
}

}  // namespace
}  // namespace norvanta::pdf::syntax
