#include "pdf/writer/processed_document.hpp"

#include <exception>
#include <string>

#include <qpdf/Buffer.hh>

#include "pdf/form/form_flattening.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/writer/norvanta_metadata.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::pdf::writer {

namespace {

// Catalog entries that do not hold for the rewritten file: the form (flattened into the pages),
// a certification (/Perms) and the validation data of signatures (/DSS) whose byte ranges no
// longer match, and XMP metadata that may claim a conformance (such as PDF/A) that an
// encrypted file no longer has.
constexpr const char* kDroppedCatalogKeys[] = {"/AcroForm", "/Perms", "/DSS", "/Metadata"};

}  // namespace

Status addEncryption(QPDFWriter& writer) {
  auto uuid = crypto::NewRandomUUID();
  if (!uuid) return Fail(uuid.error());
  // qpdf takes passwords as C strings, which would end at a zero byte of the UUID; its 32 hex
  // digits carry the same 122 random bits and still fit the 32 bytes a password can use.
  std::string owner = encoding::HexEncode(*uuid);
  crypto::WipeOnExit wipe_owner(owner);
  crypto::Wipe(*uuid);
  static_assert(ProcessedPermissions == (0x4 | 0x10 | 0x200 | 0x800));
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

Result<ProcessedDocument> AddMetadata(const Context& ctx, std::istream& document,
                                      std::string_view archive_link,
                                      std::string_view document_key) {
  auto opened = reader::ReadPdf(ctx, document);
  if (!opened) return Fail(opened.error());
  QPDFObjectHandle info = opened->Info.Dict;

  auto written = addMetadata(info, archive_link, document_key);
  if (!written) return Fail(written.error());
  NV_TRY_STATUS(form::flattenForms(ctx, opened->Document));
  if (Err e = ctx.Error()) return Fail(e);

  try {
    QPDF& q = opened->Document.Qpdf();
    QPDFObjectHandle trailer = q.getTrailer();
    if (!trailer.getKey("/Info").isSameObjectAs(info)) {
      trailer.replaceKey("/Info", info.isIndirect() ? info : q.makeIndirectObject(info));
    }
    QPDFObjectHandle root = q.getRoot();
    for (const char* key : kDroppedCatalogKeys) root.removeKey(key);

    QPDFWriter out(q);
    out.setOutputMemory();
    NV_TRY_STATUS(addEncryption(out));
    out.write();
    std::shared_ptr<Buffer> buffer = out.getBufferSharedPointer();
    std::string bytes(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    return ProcessedDocument{std::istringstream(std::move(bytes)), std::move(written->Keys)};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace norvanta::pdf::writer
