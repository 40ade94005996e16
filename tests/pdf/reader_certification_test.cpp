// The permission of a document's certification, and which of the engine's changes it allows.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/reader/certification.hpp"
#include "pdf/syntax/document.hpp"
#include "reader_fixtures.hpp"

namespace norvanta::pdf::reader {
namespace {

// A one-page document whose catalog holds /Perms `perms` (in PDF syntax; none when empty).
syntax::Document WithPerms(const std::string& perms) {
  auto opened = syntax::Document::Open(Context(), reader_test::MakePdf([&](QPDF& q) {
                                         // An empty string leaves the key out altogether, which is
                                         // how the tests build a document without /Perms.
                                         if (!perms.empty())
                                           q.getRoot().replaceKey("/Perms", QPDFObjectHandle::parse(perms));
                                       }));
  EXPECT_TRUE(opened) << opened.error().Text();
  return *opened;
}

// /Perms naming a certification signature whose /Reference is `reference`.
std::string Certification(const std::string& reference) {
  // The signature is written inline and has no /Contents or /ByteRange: the tests are about
  // reading the permission, not about verifying a signature.
  return "<< /DocMDP << /Type /Sig /Filter /Adobe.PPKLite /Reference " + reference + " >> >>";
}

// Gives an array with a single signature reference. `params` is the whole parameter dictionary, so
// a case can leave /P out or give it a wrong type; "<< /P 2 >>" stands for filling in forms and
// signing.
std::string DocMdp(const std::string& params) {
  return "[<< /Type /SigRef /TransformMethod /DocMDP /TransformParams " + params + " >>]";
}

TEST(CertificationTest, ReadsThePermission) {
  // An empty `want` means the document is not certified. That is a successful answer and differs
  // from a permission that cannot be read, which is an error.
  struct Case {
    const char* name;
    std::string perms;
    // Usage rights under /UR3 do not certify. A missing /P, or missing parameters, give the
    // default of 2. In the last case the field lock comes first with its own /P 1, so the reader
    // has to go on to the DocMDP entry and find 3.
    std::optional<int> want;
  } cases[] = {
      {"not certified", "", std::nullopt},
      {"usage rights only", "<< /UR3 << /Type /Sig >> >>", std::nullopt},
      {"no changes", Certification(DocMdp("<< /P 1 /V /1.2 >>")), 1},
      {"forms and signing", Certification(DocMdp("<< /P 2 >>")), 2},
      {"annotations too", Certification(DocMdp("<< /P 3 >>")), 3},
      {"no /P", Certification(DocMdp("<< /V /1.2 >>")), 2},
      {"no parameters", Certification("[<< /TransformMethod /DocMDP >>]"), 2},
      {"after a field lock",
       Certification("[<< /TransformMethod /FieldMDP /TransformParams << /P 1 >> >> << /TransformMethod /DocMDP "
                     "/TransformParams << /P 3 >> >>]"),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto permission = CertificationPermission(WithPerms(c.perms));
    ASSERT_TRUE(permission) << permission.error().Text();
    EXPECT_EQ(*permission, c.want);
  }
}

// A one-page document whose form holds `fields` (in PDF syntax, the /Fields array) and whose
// catalog holds /Perms `perms` (none when empty).
syntax::Document WithFields(const std::string& fields, const std::string& perms = "") {
  auto opened = syntax::Document::Open(Context(), reader_test::MakePdf([&](QPDF& q) {
                                         // The flags say that the form holds signatures and that
                                         // the file may only be appended to. The fields are parsed
                                         // separately and put in afterwards.
                                         QPDFObjectHandle form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
                                         form.replaceKey("/Fields", QPDFObjectHandle::parse(fields));
                                         // /AcroForm is always set here and /Perms only on
                                         // request, so a case can let either one, or both, certify
                                         // the document.
                                         q.getRoot().replaceKey("/AcroForm", form);
                                         if (!perms.empty())
                                           q.getRoot().replaceKey("/Perms", QPDFObjectHandle::parse(perms));
                                       }));
  EXPECT_TRUE(opened) << opened.error().Text();
  return *opened;
}

// A signature field whose value's /Reference is `reference`.
std::string SignedField(const std::string& reference) {
  // The field carries its type and value itself. `reference` goes in as it is, so a case can pass
  // an array, a single dictionary or something that is neither.
  return "<< /FT /Sig /T (s) /V << /Type /Sig /Filter /Adobe.PPKLite /Reference " + reference + " >> >>";
}

// A signature whose /Reference holds a DocMDP transform certifies the document whether the
// catalog's /Perms names it or not, at any depth of the field tree; where the two say different
// permissions, the stricter holds.
TEST(CertificationTest, ASignaturesDocMdpTransformCertifiesWhateverTheCatalogSays) {
  // The nested case gives /FT only on the topmost field and the value two levels below, so the
  // type has to be inherited on the way down. Permissions are combined by taking the lowest: 1 in
  // the field against 3 in the catalog gives 1, and 3 against 2 gives 2, whichever side it comes
  // from.
  struct Case {
    const char* name;
    std::string fields;
    std::string perms;
    std::optional<int> want;
  } cases[] = {
      {"by its reference alone", "[" + SignedField(DocMdp("<< /P 1 >>")) + "]", "", 1},
      {"without /P", "[" + SignedField(DocMdp("<< /V /1.2 >>")) + "]", "", 2},
      {"a reference as one dictionary",
       "[" + SignedField("<< /TransformMethod /DocMDP /TransformParams << /P 3 >> >>") + "]", "", 3},
      {"nested, its type inherited",
       "[<< /FT /Sig /T (p) /Kids [<< /T (k) /Kids [<< /T (s) /V << /Type /Sig /Reference " + DocMdp("<< /P 1 >>") +
           " >> >>] >>] >>]",
       "", 1},
      {"the catalog allows more", "[" + SignedField(DocMdp("<< /P 1 >>")) + "]", Certification(DocMdp("<< /P 3 >>")),
       1},
      {"the catalog allows less", "[" + SignedField(DocMdp("<< /P 3 >>")) + "]", Certification(DocMdp("<< /P 2 >>")),
       2},
      {"two signatures", "[" + SignedField(DocMdp("<< /P 3 >>")) + " " + SignedField(DocMdp("<< /P 2 >>")) + "]", "",
       2},
      {"a field lock only", "[" + SignedField("[<< /TransformMethod /FieldMDP /TransformParams << /P 1 >> >>]") + "]",
       "", std::nullopt},
      {"no reference", "[<< /FT /Sig /T (s) /V << /Type /Sig >> >>]", "", std::nullopt},
      {"an empty signature field", "[<< /FT /Sig /T (s) >>]", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const syntax::Document document = WithFields(c.fields, c.perms);
    auto permission = CertificationPermission(document);
    ASSERT_TRUE(permission) << permission.error().Text();
    EXPECT_EQ(*permission, c.want);
    // Adding a signature field is allowed when nothing certifies the document or the permission is
    // 3. Under 1 and 2 it is refused, since 2 covers signing only in fields that exist already.
    EXPECT_EQ(static_cast<bool>(CheckCertificationAllows(document, CertifiedChange::kSignatureField)),
              !c.want || *c.want == 3);
  }
  // A value outside 1 to 3, or a /Reference of the wrong type, must not pass as "not certified":
  // that would allow every change. The field route gives the same error as the /Perms route.
  for (const std::string& reference : {DocMdp("<< /P 5 >>"), std::string("(DocMDP)")}) {
    SCOPED_TRACE(reference);
    auto unreadable = CertificationPermission(WithFields("[" + SignedField(reference) + "]"));
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().Text().find("the permission of its certification cannot be read"), std::string::npos)
        << unreadable.error().Text();
  }
}

// A certification whose signature only the page's widget reaches, with no form or /Perms to name
// it (or ones that name nothing), certifies the document as well.
TEST(CertificationTest, ACertificationOnlyThePageReachesCertifies) {
  // The widget is field and annotation in one. Its empty rectangle shows nothing on the page, and
  // it is listed in no /Fields array.
  const std::string widget =
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /Rect [0 0 0 0] /V << /Type /Sig /Reference " +
      DocMdp("<< /P 1 >>") + " >> >>";
  // The three catalogs lead to no signature in different ways: the keys are missing, their values
  // are null, or the list of fields is empty. A search that ends at the form would miss the
  // signature in each of them.
  for (const char* catalog : {"", "/AcroForm null /Perms << /DocMDP null >>", "/AcroForm << /Fields [] >>"}) {
    SCOPED_TRACE(catalog);
    auto opened = syntax::Document::Open(
        Context(), reader_test::MakePdf([&](QPDF& q) {
          QPDFObjectHandle root = q.getRoot();
          // The text holds bare catalog entries. Wrapping them in a dictionary lets them be parsed
          // together and copied one by one, and the empty string then adds nothing.
          for (const auto& [key, value] :
               QPDFObjectHandle::parse(std::string("<< ") + catalog + " >>").getDictAsMap()) {
            root.replaceKey(key, value);
          }
          QPDFObjectHandle page = root.getKey("/Pages").getKey("/Kids").getArrayItem(0);
          // The widget is made an indirect object and listed in /Annots, the one path that leads
          // to its signature.
          page.replaceKey("/Annots",
                          QPDFObjectHandle::newArray({q.makeIndirectObject(QPDFObjectHandle::parse(widget))}));
        }));
    ASSERT_TRUE(opened) << opened.error().Text();
    auto permission = CertificationPermission(*opened);
    ASSERT_TRUE(permission) << permission.error().Text();
    EXPECT_EQ(*permission, 1);
    // Finding the permission is not enough: the check for changes has to take the same route and
    // refuse under permission 1.
    EXPECT_FALSE(CheckCertificationAllows(*opened, CertifiedChange::kSignatureField));
  }
}

TEST(CertificationTest, AnUnreadablePermissionAllowsNothing) {
  // Here /Perms claims a certification that cannot be made out: no dictionary, no /Reference, no
  // DocMDP entry, or a /P that is out of range or not an integer, even 2.0. A field's signature
  // without a DocMDP entry merely does not certify, but one named under /DocMDP has to have it. A
  // missing /P is different again and means 2.
  const std::string cases[] = {
      "<< /DocMDP 7 >>",
      "<< /DocMDP << /Type /Sig >> >>",
      Certification("[<< /TransformMethod /FieldMDP /TransformParams << /P 3 >> >>]"),
      Certification(DocMdp("<< /P 0 >>")),
      Certification(DocMdp("<< /P 4 >>")),
      Certification(DocMdp("<< /P 2.0 >>")),
      Certification(DocMdp("<< /P (2) >>")),
  };
  for (const std::string& perms : cases) {
    SCOPED_TRACE(perms);
    const syntax::Document document = WithPerms(perms);
    auto permission = CertificationPermission(document);
    ASSERT_FALSE(permission);
    EXPECT_NE(permission.error().Text().find("the permission of its certification cannot be read"), std::string::npos)
        << permission.error().Text();
    // The check passes the reading error on as a refusal, so doubt about the permission never lets
    // a change through.
    EXPECT_FALSE(CheckCertificationAllows(document, CertifiedChange::kSignatureField));
  }
}

TEST(CertificationTest, ARefusalSaysWhatTheCertificationAllows) {
  const syntax::Document document = WithPerms(Certification(DocMdp("<< /P 2 >>")));
  Status refused = CheckCertificationAllows(document, CertifiedChange::kSignatureField);
  ASSERT_FALSE(refused);
  // The whole sentence is compared. It names the permission by number and meaning and then the
  // change that was refused, so new wording in the library has to be matched here.
  EXPECT_EQ(refused.error().Text(),
            "certified document: its certification (DocMDP permission 2: filling in forms and signing existing "
            "signature fields) does not allow adding a signature field");
}

}  // namespace
}  // namespace norvanta::pdf::reader
