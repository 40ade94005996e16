/*
 * Finds out which changes the certification of a PDF still permits and refuses the others.
 * CertificationPermission combines the DocMDP permission named in the catalog with those found in
 * the signatures and gives none for an uncertified document; CheckCertificationAllows weighs the
 * result against the planned change. A DocMDP permission that is present but malformed is an
 * error, so it cannot pass for a missing certification.
 */
#include "pdf/reader/certification.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/reader/signature_values.hpp"

namespace norvanta::pdf::reader {

namespace {

constexpr int kDefaultPermission = 2;

std::string_view Allowed(int permission) {
  switch (permission) {
    case 1:
      return "no changes";
    case 2:
      return "filling in forms and signing existing signature fields";
    // Stands for permission 3, as DocMdpPermission lets only 1 to 3 through.
    default:
      return "filling in forms, signing existing signature fields and annotations";
  }
}

std::string_view Described(CertifiedChange change) {
  switch (change) {
    case CertifiedChange::kSignatureField:
      return "adding a signature field";
    case CertifiedChange::kPages:
      return "adding pages";
    case CertifiedChange::kPageContent:
      return "changing page content";
    case CertifiedChange::kFormFields:
      return "removing or flattening form fields";
    case CertifiedChange::kRewrite:
      return "writing the whole document anew";
  }
  // The switch has no default, so compilers can warn when a new enumerator lacks a text; this line
  // serves values outside the enumeration.
  return "this change";
}

Err Unreadable(std::string_view why) {
  return Err::New(
      fmt::format("certified document: the permission of its certification cannot be read ({}), so "
                  "it is left unchanged",
                  why));
}

// The DocMDP permission that `signature`'s /Reference gives: none when it holds no DocMDP
// transform; 2 for a transform without /P.
Result<std::optional<int>> DocMdpPermission(QPDFObjectHandle signature) {
  QPDFObjectHandle references = signature.getKey("/Reference");
  if (references.isNull()) return std::optional<int>();
  // A lone dictionary is wrapped in a list so that the loop below handles both forms.
  if (references.isDictionary()) references = QPDFObjectHandle::newArray({references});
  if (!references.isArray()) return Fail(Unreadable("a signature's /Reference is neither a list nor a dictionary"));
  for (QPDFObjectHandle reference : references.aitems()) {
    // Other transforms, such as FieldMDP, do not certify a document and are passed over; the first
    // DocMDP transform decides.
    if (!reference.isDictionary() || !reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP")) continue;
    QPDFObjectHandle params = reference.getKey("/TransformParams");
    QPDFObjectHandle p = params.isDictionary() ? params.getKey("/P") : QPDFObjectHandle::newNull();
    if (p.isNull()) return std::optional<int>(kDefaultPermission);
    // The range is tested on the wide integer, before the cast to int could cut it down to a value
    // that looks valid.
    if (!p.isInteger() || p.getIntValue() < 1 || p.getIntValue() > 3) {
      return Fail(Unreadable("its /P is not 1, 2 or 3"));
    }
    return std::optional<int>(static_cast<int>(p.getIntValue()));
  }
  return std::optional<int>();
}

// The stricter of two permissions, either of which may be none.
std::optional<int> Stricter(std::optional<int> a, std::optional<int> b) {
  // A missing permission sets no limit, so the other one holds. Of two numbers the lower is
  // stricter: 2 and 3 give 2.
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

Result<std::optional<int>> CertificationPermission(const syntax::Document& document) {
  // A certification that qpdf dropped while reading is not taken for none.
  NV_TRY(document.ReadWhole());
  try {
    std::optional<int> permission;
    QPDFObjectHandle perms = document.Qpdf().getRoot().getKey("/Perms");
    if (perms.isDictionary() && perms.hasKey("/DocMDP")) {
      QPDFObjectHandle signature = perms.getKey("/DocMDP");
      if (!signature.isDictionary()) return Fail(Unreadable("/DocMDP is no signature dictionary"));
      if (!signature.getKey("/Reference").isArray()) return Fail(Unreadable("its signature has no /Reference"));
      permission = NV_TRY(DocMdpPermission(signature));
      // The catalog names this signature as the certification, so a missing transform is an error
      // here. In the walk below it merely marks an ordinary signature.
      if (!permission) return Fail(Unreadable("its signature has no DocMDP transform"));
    }
    // A signature whose /Reference holds a DocMDP transform certifies the document whether the
    // catalog names it or not; where the two differ, the stricter permission holds.
    Status read;
    ForEachSignatureValue(document.Qpdf(), [&](QPDFObjectHandle signature) {
      auto own = DocMdpPermission(signature);
      if (!own) {
        // The callback can return only a bool, so the error is carried out in read and checked
        // after the walk.
        read = Fail(own.error());
        return false;
      }
      permission = Stricter(permission, *own);
      return true;
    });
    NV_TRY(read);
    return permission;
  } catch (const std::exception& e) {
    // qpdf reports many problems by throwing; they are turned into the same kind of failure here,
    // so callers handle only a Result.
    return Fail(Unreadable(e.what()));
  }
}

Status CheckCertificationAllows(const syntax::Document& document, CertifiedChange change) {
  auto permission = NV_TRY(CertificationPermission(document));
  if (!permission) return {};
  // The one change a certified document accepts here is a new signature field under permission 3.
  // Permission 2 covers signing existing fields only, so adding a field is refused there, and
  // page, form and rewrite changes are refused at each level.
  if (*permission == 3 && change == CertifiedChange::kSignatureField) return {};
  return Fail(fmt::format("certified document: its certification (DocMDP permission {}: {}) does not allow {}",
                          *permission, Allowed(*permission), Described(change)));
}

}  // namespace norvanta::pdf::reader
