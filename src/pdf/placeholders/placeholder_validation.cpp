/*
 * Checks a placeholder name against one of two sources, chosen by whether the document was
 * processed before: the positions in its stored metadata, or a fresh search of its fields and
 * markers. The same stream is read for the choice and again for the lookup, so it has to be
 * rewound in between.
 */
#include "pdf/placeholders/placeholder_validation.hpp"

#include <exception>

#include <fmt/format.h>

#include "pdf/placeholders/signature_placeholders.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::placeholders {

namespace {

Err WrapCause(std::string_view what, const Err& cause) {
  return Err::Wrapped(fmt::format("{}: {}", what, cause.Text()), cause);
}

Status validateInPreparedDocument(const Context& ctx, std::istream& input, std::string_view name) {
  auto metadata = reader::ExtractNorvantaMetadataFromDocument(ctx, input);
  if (!metadata) return Fail(WrapCause("failed to get document metadata", metadata.error()));
  logs::Debug(ctx, "Validating placeholder in prepared document", {{"requestedPlaceholder", std::string(name)}});
  const auto& positions = metadata->DocumentOptions.PlaceholderPositions;
  if (positions.contains(std::string(name))) return {};
  std::string available;
  for (const auto& [stored, position] : positions) {
    if (!available.empty()) available += ' ';
    available += stored;
  }
  return Fail(fmt::format("placeholder field '{}' not found in prepared document (available: [{}])", name, available));
}

Status validateInUnpreparedDocument(const Context& ctx, std::istream& input, std::string_view name) {
  auto opened = reader::CreatePdfReader(ctx, input);
  if (!opened) return Fail(WrapCause("failed to read PDF", opened.error()));
  // This search also returns "##SIG" markers, so their names are accepted too.
  auto found = FindSignaturePlaceholders(ctx, opened->Qpdf());
  if (!found) return Fail(WrapCause("failed to find empty signature fields", found.error()));
  if (found->contains(std::string(name))) return {};
  return Fail(fmt::format("placeholder field '{}' not found as empty signature field in PDF", name));
}

}  // namespace

Status ValidatePlaceholderExists(const Context& ctx, std::istream& input, std::string_view name) {
  if (name.empty()) return {};
  // The destructor rewinds the stream on every way out from here, errors included. It can only log
  // a failed seek, because the result is already decided by then.
  struct Rewind {
    const Context& ctx;
    std::istream& in;
    ~Rewind() {
      // A seek fails while the stream's fail bit is set, as it can be after reading to the end, so
      // the state is cleared first.
      in.clear();
      in.seekg(0, std::ios::beg);
      if (in.fail()) logs::Warn(ctx, "failed to reset document position", {{"error", Err::New("seek failed")}});
    }
  } rewind{ctx, input};

  auto processed = reader::WasProcessed(ctx, input);
  if (!processed) return Fail(WrapCause("failed to check document status", processed.error()));
  // The status check has moved the stream, and the lookup must start at the first byte.
  input.clear();
  input.seekg(0, std::ios::beg);
  if (*processed) return validateInPreparedDocument(ctx, input, name);
  return validateInUnpreparedDocument(ctx, input, name);
}

}  // namespace norvanta::pdf::placeholders
