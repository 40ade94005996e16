#include "pdf/writer/processed_document.hpp"

#include <exception>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_OStream.hh>

#include "pdf/form/form_flattening.hpp"
#include "pdf/reader/certification.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/syntax/full_rewrite.hpp"
#include "pdf/writer/norvanta_metadata.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/files/stream_size.hpp"

namespace norvanta::pdf::writer {

namespace {

// Collects what the writer produces straight into one string, which then becomes the returned
// stream: the output is held once, not in a buffer and again in a copy. What is written is
// hashed on another thread meanwhile, a few MiB at a time.
class HashedOutput : public syntax::WrittenBytes {
 public:
  void write(unsigned char const* data, size_t len) override {
    WrittenBytes::write(data, len);
    if (View().size() - hashed_ >= kHashPiece) HashWritten();
  }
  // The whole output's hashes; once, after the writing.
  Result<model::Hashes> Hashes() {
    HashWritten();
    return hash_.Finish();
  }

 protected:
  void BeforeMove() override { hash_.Drain(); }

 private:
  static constexpr std::size_t kHashPiece = std::size_t{4} << 20;

  void HashWritten() {
    hash_.Add(View().substr(hashed_));
    hashed_ = View().size();
  }

  std::size_t hashed_ = 0;
  reader::BackgroundHash hash_;  // destroyed before the bytes: stops before they go
};

// Catalog entries that do not hold for the rewritten file: the form (flattened into the pages),
// the permissions of signatures (/Perms: usage rights; a certified document is refused before it
// is rewritten) and the validation data of signatures (/DSS) whose byte ranges no longer match,
// and XMP metadata that may claim a conformance (such as PDF/A) that an encrypted file no longer
// has.
constexpr const char* kDroppedCatalogKeys[] = {"/AcroForm", "/Perms", "/DSS", "/Metadata"};

}  // namespace

Status addEncryption(QPDFWriter& writer) {
  auto uuid = NV_TRY(crypto::NewRandomUUID());
  // qpdf takes passwords as C strings, which would end at a zero byte of the UUID; its 32 hex
  // digits carry the same 122 random bits and still fit the 32 bytes a password can use.
  std::string owner = encoding::HexEncode(uuid);
  crypto::WipeOnExit wipe_owner(owner);
  crypto::Wipe(uuid);
  static_assert(kProcessedPermissions == (0x4 | 0x10 | 0x200 | 0x800));
  try {
    writer.setR3EncryptionParametersInsecure("", owner.c_str(),
                                             /*allow_accessibility=*/true,
                                             /*allow_extract=*/true,
                                             /*allow_assemble=*/false,
                                             /*allow_annotate_and_form=*/false,
                                             /*allow_form_filling=*/false,
                                             /*allow_modify_other=*/false, qpdf_r3p_full);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return {};
}

namespace {

// The processing steps, with `edit` (when given) applied before the rewrite is written into
// `sink`.
Result<crypt::ClaimEncryptionKeys> Rewrite(const Context& ctx, std::istream& document, std::string_view archive_link,
                                           std::string_view document_key, const DocumentEdit& edit, Pipeline& sink) {
  // The input is read where it is: a copy of it would double the memory a large file takes.
  auto opened = NV_TRY(reader::ReadPdfInPlace(ctx, document));
  NV_TRY(reader::CheckCertificationAllows(opened.Document, reader::CertifiedChange::kRewrite));
  QPDFObjectHandle info = opened.Info.Dict;

  auto written = NV_TRY(addMetadata(info, archive_link, document_key));
  NV_TRY(form::flattenForms(ctx, opened.Document));
  if (Err e = ctx.Error()) return Fail(e);
  if (edit) NV_TRY(edit(opened.Document, written.Uri));

  try {
    QPDF& q = opened.Document.Qpdf();
    QPDFObjectHandle trailer = q.getTrailer();
    if (!trailer.getKey("/Info").isSameObjectAs(info)) {
      trailer.replaceKey("/Info", info.isIndirect() ? info : q.makeIndirectObject(info));
    }
    QPDFObjectHandle root = q.getRoot();
    for (const char* key : kDroppedCatalogKeys) root.removeKey(key);

    // Stream data is copied as it is (only encrypted for the output): nothing in it changes, and
    // decoding and compressing it again would cost most of the time.
    QPDFWriter out(q);
    out.setCompressStreams(false);
    out.setDecodeLevel(qpdf_dl_none);
    NV_TRY(addEncryption(out));
    NV_TRY(syntax::WriteWhole(ctx, opened.Document, out, sink));
    // The stream data is read as it is written; a read qpdf gave up (the file changed or failed
    // meanwhile) leaves its stream cut short, which is no document to hand out.
    NV_TRY(opened.Document.ReadWhole());
    return std::move(written.Keys);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// The size of a seekable stream; 0 when it can't tell (or tells more than could be held).
std::size_t StreamSize(std::istream& in) {
  in.clear();
  in.seekg(0, std::ios::beg);
  return files::RemainingSizeHint(in).value_or(0);
}

}  // namespace

std::size_t RewriteOutputRoom(std::size_t input_size) { return input_size + input_size / 32 + (std::size_t{1} << 20); }

Result<ProcessedDocument> AddMetadata(const Context& ctx, std::istream& document, std::string_view archive_link,
                                      std::string_view document_key) {
  return AddMetadata(ctx, document, archive_link, document_key, nullptr);
}

Result<ProcessedDocument> AddMetadata(const Context& ctx, std::istream& document, std::string_view archive_link,
                                      std::string_view document_key, const DocumentEdit& edit) {
  const std::size_t input_size = StreamSize(document);
  // A larger output moves to room a quarter larger.
  HashedOutput pipeline;
  NV_TRY(pipeline.Reserve(RewriteOutputRoom(input_size)));
  auto keys = NV_TRY(Rewrite(ctx, document, archive_link, document_key, edit, pipeline));
  auto hashes = NV_TRY(pipeline.Hashes());
  return ProcessedDocument{std::istringstream(pipeline.Take()), std::move(keys), std::move(hashes)};
}

Result<crypt::ClaimEncryptionKeys> AddMetadataTo(const Context& ctx, std::istream& document,
                                                 std::string_view archive_link, std::string_view document_key,
                                                 std::ostream& out) {
  Pl_OStream sink("processed document", out);
  auto keys = Rewrite(ctx, document, archive_link, document_key, nullptr, sink);
  if (!keys) return Fail(keys.error());
  if (!out.flush()) return Fail("write processed document: output error");
  return keys;
}

}  // namespace norvanta::pdf::writer
