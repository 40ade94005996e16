/*
 * Opens a PDF either from bytes read whole or straight from the stream, and pairs it with its
 * document information. Both ReadPdf forms and ReadPdfInPlace end in WithInfo, which passes on a
 * failed open and turns exceptions into failures.
 */
#include "pdf/reader/pdf_reader.hpp"

#include <exception>

#include "pdf/reader/stream_input.hpp"

namespace norvanta::pdf::reader {

namespace {

DocumentInfo InfoOf(const syntax::Document& document) {
  QPDFObjectHandle info = document.Qpdf().getTrailer().getKey("/Info");
  // Also taken when /Info is absent or is not a dictionary.
  if (!info.isDictionary()) return DocumentInfo{QPDFObjectHandle::newDictionary(), std::nullopt};
  return DocumentInfo{info, document};
}

Result<OpenedPdf> WithInfo(Result<syntax::Document> opened) {
  if (!opened) return Fail(opened.error());
  try {
    // Taken before the move below, which empties `opened`.
    DocumentInfo info = InfoOf(*opened);
    return OpenedPdf{std::move(*opened), std::move(info)};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

Result<syntax::Document> CreatePdfReader(const Context& ctx, std::istream& document) {
  auto bytes = NV_TRY(ReadWholeStream(ctx, document));
  return syntax::Document::Open(ctx, std::move(bytes));
}

Result<OpenedPdf> ReadPdf(const Context& ctx, std::istream& document) {
  return WithInfo(CreatePdfReader(ctx, document));
}

Result<OpenedPdf> ReadPdf(const Context& ctx, std::shared_ptr<const std::string> bytes) {
  return WithInfo(syntax::Document::Open(ctx, std::move(bytes)));
}

Result<OpenedPdf> ReadPdfInPlace(const Context& ctx, std::istream& document) {
  document.clear();
  const bool seekable = static_cast<bool>(document.seekg(0, std::ios::end));
  // Drops the failbit a failed seek sets, so either path starts from a usable stream.
  document.clear();
  if (!seekable) return ReadPdf(ctx, document);
  return WithInfo(syntax::Document::OpenStream(ctx, document));
}

Result<DocumentInfo> ExtractMetadata(const Context& ctx, std::istream& document) {
  auto read = NV_TRY(ReadPdf(ctx, document));
  // When /Info exists, its Owner keeps the document open after `read` is gone.
  return std::move(read.Info);
}

}  // namespace norvanta::pdf::reader
