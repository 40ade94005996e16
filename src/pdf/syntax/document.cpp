#include "pdf/syntax/document.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QUtil.hh>

#include "pdf/syntax/reachable.hpp"
#include "pdf/syntax/read_losses.hpp"
#include "pdf/syntax/stream_source.hpp"
#include "pdf/syntax/two_readings.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/memory/account.hpp"

namespace norvanta::pdf::syntax {

const Err WrongPassword = Err::New("wrong password");
const Err NotPdf = Err::New("not a PDF document");

namespace {

// qpdf looks for the header in the first kilobyte, as readers commonly do.
constexpr size_t kHeaderWindow = 1024;
constexpr std::string_view kHeader = "%PDF-";
static_assert(kHeaderSearchBytes == kHeaderWindow + kHeader.size() - 1);

// Where qpdf takes the header to be: the first "%PDF-" that starts in the first kilobyte (its
// text may run past it) and is followed by a version number (digits, a dot, digits). qpdf
// counts the file's offsets from there, or from the start when no "%PDF-" has a version. Empty
// when there is no "%PDF-" at all.
std::optional<size_t> FindHeader(std::string_view data) {
  const std::string_view window = data.substr(0, kHeaderSearchBytes);
  std::optional<size_t> header;
  for (size_t at = window.find(kHeader); at != std::string_view::npos; at = window.find(kHeader, at + 1)) {
    header = 0;
    size_t p = at + kHeader.size();
    const size_t major = p;
    while (p < data.size() && QUtil::is_digit(data[p])) ++p;
    if (p == major || p + 1 >= data.size() || data[p] != '.' || !QUtil::is_digit(data[p + 1])) {
      continue;
    }
    return at;
  }
  return header;
}

constexpr std::string_view kBlanks("\0\t\n\f\r ", 6);
constexpr std::string_view kEof = "%%EOF";

// The length of `data` without the white space and NUL bytes that follow its last %%EOF; all
// of it when anything else follows.
size_t WithoutTrailingBlanks(std::string_view data) {
  size_t end = data.find_last_not_of(kBlanks);
  if (end == std::string_view::npos) return data.size();
  ++end;
  if (end < kEof.size() || data.substr(end - kEof.size(), kEof.size()) != kEof) {
    return data.size();
  }
  return end;
}

// `count` bytes of `in` from `at` (fewer at its end).
std::string ReadAt(std::istream& in, int64_t at, size_t count) {
  std::string out(count, '\0');
  in.clear();
  if (!in.seekg(at)) throw std::runtime_error("cannot seek in the document");
  in.read(out.data(), static_cast<std::streamsize>(count));
  if (in.bad()) throw std::runtime_error("cannot read the document: " + files::StreamFailure(in));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// WithoutTrailingBlanks for a stream of `size` bytes, reading its end only.
int64_t WithoutTrailingBlanks(std::istream& in, int64_t size) {
  constexpr int64_t kChunk = 4096;
  int64_t end = size;
  while (end > 0) {
    const int64_t from = std::max<int64_t>(0, end - kChunk);
    const std::string chunk = ReadAt(in, from, static_cast<size_t>(end - from));
    if (const size_t last = chunk.find_last_not_of(kBlanks); last != std::string::npos) {
      end = from + static_cast<int64_t>(last) + 1;
      break;
    }
    end = from;
  }
  const auto eof = static_cast<int64_t>(kEof.size());
  if (end < eof || ReadAt(in, end - eof, kEof.size()) != kEof) return size;
  return end;
}

// A signature value: the dictionary that holds the signed byte ranges and the signature.
bool IsSignatureValue(QPDFObjectHandle obj) {
  return obj.isDictionary() && obj.hasKey("/ByteRange") && obj.hasKey("/Contents");
}

// A signature value, or a signature field whose value is one (a direct value is no object of
// its own, so the field is where it is found). An empty signature field is a placeholder for a
// signature yet to come and signs nothing.
bool HoldsSignature(QPDFObjectHandle obj) {
  if (!obj.isDictionary()) return false;
  if (IsSignatureValue(obj)) return true;
  return obj.getKey("/FT").isNameAndEquals("/Sig") && IsSignatureValue(obj.getKey("/V"));
}

}  // namespace

bool StartsAsPdf(std::string_view start) { return FindHeader(start).has_value(); }

Result<Document> Document::Open(const Context& ctx, std::string bytes) {
  return Open(ctx, std::make_shared<const std::string>(std::move(bytes)));
}

Result<Document> Document::Open(const Context& ctx, std::shared_ptr<const std::string> bytes) {
  if (Err e = ctx.Error()) return Fail(e);
  if (!bytes) return Fail("no document bytes");
  auto state = std::make_shared<State>();
  state->bytes = std::move(bytes);
  state->holds_bytes = true;
  const std::string& data = *state->bytes;

  std::optional<size_t> header = FindHeader(data);
  if (!header) return Fail(NotPdf);
  state->header_offset = *header;
  state->parsed_size = WithoutTrailingBlanks(data);
  const size_t parsed = state->parsed_size;
  const std::string_view input = std::string_view(data).substr(0, parsed).substr(*header);
  return Load(
      ctx, std::move(state), [&](QPDF& q) { q.processMemoryFile("document", data.data(), parsed, ""); },
      [&](int64_t offset, size_t count) {
        if (offset < 0 || static_cast<uint64_t>(offset) >= input.size()) return std::string();
        return std::string(input.substr(static_cast<size_t>(offset), count));
      });
}

Result<Document> Document::OpenStream(const Context& ctx, std::istream& in) {
  if (Err e = ctx.Error()) return Fail(e);
  auto state = std::make_shared<State>();
  state->bytes = std::make_shared<const std::string>();
  try {
    in.clear();
    if (!in.seekg(0, std::ios::end)) return Fail("read document: the stream cannot seek");
    const int64_t size = in.tellg();
    if (size < 0) return Fail("read document: the stream cannot tell its size");
    // The header's version number may run a few bytes past the window it must start in.
    std::optional<size_t> header = FindHeader(ReadAt(in, 0, kHeaderWindow + 32));
    if (!header) return Fail(NotPdf);
    state->header_offset = *header;
    state->parsed_size = static_cast<size_t>(WithoutTrailingBlanks(in, size));
  } catch (const std::exception& e) {
    return Fail(fmt::format("read document: {}", e.what()));
  }
  const auto parsed = static_cast<int64_t>(state->parsed_size);
  const auto header = static_cast<int64_t>(state->header_offset);
  std::shared_ptr<std::string> failure = state->source_failure;
  return Load(
      ctx, std::move(state), [&](QPDF& q) { q.processInputSource(NewStreamSource(in, parsed, "document", failure)); },
      [&](int64_t offset, size_t count) {
        if (offset < 0 || offset >= parsed - header) return std::string();
        try {
          return ReadAt(in, header + offset, std::min<size_t>(count, static_cast<size_t>(parsed - header - offset)));
        } catch (const std::exception&) {
          return std::string();  // bytes that cannot be read begin nothing: the warning stands
        }
      });
}

namespace {

// The objects of each object stream the table lists, by the stream's number.
using StreamMembers = std::map<int, std::vector<QPDFObjGen>>;
StreamMembers MembersOf(const std::map<QPDFObjGen, QPDFXRefEntry>& table) {
  StreamMembers members;
  for (const auto& [og, entry] : table) {
    if (entry.getType() == 2) members[entry.getObjStreamNumber()].push_back(og);
  }
  return members;
}

// What qpdf reads in the step that resolves `og`, which it has just resolved: `og`, the object
// stream that holds it with every object that stream holds (one step reads them all), and a
// stream's /Length kept in another object, with what that takes in turn. Asks qpdf for nothing it
// has not read.
std::set<QPDFObjGen> ReadTogether(QPDF& q, const std::map<QPDFObjGen, QPDFXRefEntry>& table,
                                  const StreamMembers& members, QPDFObjGen og) {
  std::set<QPDFObjGen> read;
  std::set<int> streams;  // the object streams whose objects are listed to be read
  std::vector<QPDFObjGen> todo{og};
  while (!todo.empty()) {
    const QPDFObjGen next = todo.back();
    todo.pop_back();
    if (!read.insert(next).second) continue;
    auto entry = table.find(next);
    if (entry == table.end()) continue;
    if (entry->second.getType() == 2) {
      const int stream = entry->second.getObjStreamNumber();
      if (!streams.insert(stream).second) continue;
      todo.emplace_back(stream, 0);
      if (auto held = members.find(stream); held != members.end()) {
        todo.insert(todo.end(), held->second.begin(), held->second.end());
      }
      continue;
    }
    // Only `og` and the object streams that hold what it read can be streams qpdf has read: the
    // rest (an object stream's members, a length) are not.
    const bool read_stream = next == og || members.contains(next.getObj());
    if (entry->second.getType() != 1 || !read_stream) continue;
    QPDFObjectHandle obj = q.getObject(next);
    if (!obj.isStream()) continue;
    if (QPDFObjectHandle length = obj.getDict().getKey("/Length"); length.isIndirect()) {
      todo.push_back(length.getObjGen());
    }
  }
  return read;
}

// Takes qpdf's warnings since the last time, as raised while it read `objects` (or the file's
// structure). When qpdf rebuilt the cross-reference table on the way, it read the file anew and
// the trailer it found: what it raised from then on concerns the file's structure, but for the
// object it was resolving missing from the rebuilt table. True when it rebuilt the table.
bool TakeNotes(QPDF& q, std::set<QPDFObjGen> read, bool structure, std::vector<ReadNote>& notes) {
  bool rebuilt = false;
  auto objects = std::make_shared<const std::set<QPDFObjGen>>(std::move(read));
  for (const QPDFExc& warning : q.getWarnings()) {
    const NoteAbout about = AboutOf(warning);
    if (about == NoteAbout::kTable && warning.getMessageDetail().find("reconstruct") != std::string::npos) {
      rebuilt = true;
    }
    notes.push_back({warning, objects, structure || (rebuilt && about != NoteAbout::kObjectMissing)});
  }
  return rebuilt;
}

// The objects the trailer names, which opening reads: the catalog and the encryption dictionary.
std::set<QPDFObjGen> OpenedObjects(QPDF& q) {
  std::set<QPDFObjGen> opened;
  QPDFObjectHandle trailer = q.getTrailer();
  for (const char* key : {"/Root", "/Encrypt"}) {
    if (QPDFObjectHandle named = trailer.getKey(key); named.isIndirect()) opened.insert(named.getObjGen());
  }
  return opened;
}

}  // namespace

Result<Document> Document::Load(const Context& ctx, std::shared_ptr<State> state,
                                const std::function<void(QPDF&)>& process, const InputBytes& input) {
  state->qpdf = QPDF::create();
  QPDF& q = *state->qpdf;
  q.setSuppressWarnings(true);
  std::vector<ReadNote> notes;
  // The cross-reference table as resolved: after a table rebuilt on the way, the rebuilt one.
  std::map<QPDFObjGen, QPDFXRefEntry> table;
  try {
    process(q);
    state->repaired = TakeNotes(q, OpenedObjects(q), /*structure=*/true, notes);
    // Resolve every object now, so that repairs qpdf makes on demand happen while opening, and
    // take qpdf's warnings after each, so that each is tied to what qpdf was reading when it raised
    // it. A table rebuilt on the way (qpdf rebuilds it once at most) may list objects the first
    // did not: they are resolved in a second round.
    table = q.getXRefTable();
    std::map<QPDFObjGen, QPDFXRefEntry> done;
    for (bool rebuilt = true; rebuilt;) {
      rebuilt = false;
      std::optional<StreamMembers> members;  // made when a warning first needs it
      for (const auto& [og, entry] : table) {
        if (done.contains(og)) continue;
        if (ctx.Done()) return Fail(ctx.Error());
        (void)q.getObject(og).getTypeCode();
        if (q.numWarnings() == 0) continue;
        if (!members) members = MembersOf(table);
        rebuilt = TakeNotes(q, ReadTogether(q, table, *members, og), /*structure=*/false, notes) || rebuilt;
      }
      state->repaired = state->repaired || rebuilt;
      if (rebuilt) {
        done = std::move(table);
        table = q.getXRefTable();
      }
    }
    // Objects qpdf knows beyond the table (dangling references) count too: new objects are
    // numbered above all of them.
    state->highest_object = static_cast<int>(q.getObjectCount());
    for (const auto& [og, entry] : table) {
      state->highest_object = std::max(state->highest_object, og.getObj());
    }
    state->encrypted = q.isEncrypted();
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return Fail(WrongPassword);
    return Fail(e.what());
  } catch (const std::exception& e) {
    if (std::optional<Err> refused = memory::CurrentAccount().RefusalError()) return Fail(*refused);
    return Fail(e.what());
  }
  // qpdf takes an object it could not read, for want of memory too, as null and goes on: a
  // document read while the request's memory ran out is no document (platform/memory/account.hpp).
  if (std::optional<Err> refused = memory::CurrentAccount().RefusalError()) return Fail(*refused);

  const std::set<QPDFObjGen>* marked = nullptr;  // the objects of the last step marked damaged
  for (const ReadNote& note : notes) {
    state->warnings.emplace_back(note.warning.what());
    // A note on the cross-reference data says nothing of the objects qpdf was reading.
    if (AboutOf(note.warning) != NoteAbout::kTable && note.objects.get() != marked) {
      marked = note.objects.get();
      state->damaged.insert(marked->begin(), marked->end());
    }
  }
  try {
    Reach reach(q, table);
    if (!notes.empty()) state->not_read = NV_TRY(Losses(ctx, q, notes, input, reach));
    state->two_ways = NV_TRY(TwoWayReadings(ctx, q, table, input, state->repaired, reach));
  } catch (const std::exception& e) {
    if (std::optional<Err> refused = memory::CurrentAccount().RefusalError()) return Fail(*refused);
    return Fail(e.what());
  }
  // The walk of what the trailer reaches and the readings again allocate too.
  if (std::optional<Err> refused = memory::CurrentAccount().RefusalError()) return Fail(*refused);
  Document doc(std::move(state));
  if (doc.Repaired()) doc.state_->repaired_with_signatures = doc.CarriesSignatures();
  return doc;
}

namespace {

// The first of `found` and how many more there are ("... (and 2 more warnings)").
std::string FirstOf(const std::vector<std::string>& found, std::string_view what) {
  if (found.size() == 1) return found.front();
  return fmt::format("{} (and {} more {}{})", found.front(), found.size() - 1, what, found.size() == 2 ? "" : "s");
}

}  // namespace

Status Document::ReadWhole() const {
  if (!state_->source_failure->empty()) {
    return Fail(fmt::format("the document cannot be read whole: {}", *state_->source_failure));
  }
  if (!state_->not_read.empty()) {
    return Fail(fmt::format("the document cannot be read whole: {}", FirstOf(state_->not_read, "warning")));
  }
  if (!state_->two_ways.empty()) {
    return Fail(fmt::format("the document can be read two ways: {}", FirstOf(state_->two_ways, "way")));
  }
  return {};
}

bool Document::CarriesSignatures() const {
  try {
    for (QPDFObjectHandle obj : Qpdf().getAllObjects()) {
      if (HoldsSignature(obj)) return true;
    }
  } catch (const std::exception&) {
    // A document qpdf can't walk is treated as possibly signed: callers use this to refuse.
    return true;
  }
  return false;
}

}  // namespace norvanta::pdf::syntax
