#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/reader/signature_values.hpp"

using norvanta::pdf::reader::ForEachSignatureValue;

namespace {

// A subtree of fields with no type of its own, shared as the kid of many parents that each carry
// another field type, is walked a bounded number of times however many parents share it: its
// signature value is visited once or twice (inheriting /Sig and not), never once a parent.
TEST(ForEachSignatureValue, VisitsASharedSubtreeABoundedNumberOfTimes) {
  constexpr int kParents = 24;
  struct Case {
    const char* name;
    const char* signed_field;  // the field of the shared subtree holding the value
    bool sig_parent;           // whether one of the parents is a signature field
    int want_at_least;         // how often the value is visited at least (at most twice)
  } cases[] = {
      {"a signature field of its own type", "<< /T (s) /FT /Sig /V << /Type /Sig >> >>", false, 1},
      {"the same below a signature parent too", "<< /T (s) /FT /Sig /V << /Type /Sig >> >>", true, 1},
      {"a value typed only by the one signature parent", "<< /T (s) /V << /Type /Sig >> >>", true, 1},
      {"a value no parent types a signature", "<< /T (s) /V << /Type /Sig >> >>", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle leaf = q.makeIndirectObject(QPDFObjectHandle::parse(c.signed_field));
    QPDFObjectHandle shared = q.makeIndirectObject(QPDFObjectHandle::parse("<< /T (shared) >>"));
    shared.replaceKey("/Kids", QPDFObjectHandle::newArray({leaf}));
    std::vector<QPDFObjectHandle> parents;
    for (int i = 0; i < kParents; ++i) {
      std::string type = c.sig_parent && i == kParents / 2 ? "/Sig" : "/Type" + std::to_string(i);
      QPDFObjectHandle parent = q.makeIndirectObject(QPDFObjectHandle::parse("<< /FT " + type + " >>"));
      parent.replaceKey("/Kids", QPDFObjectHandle::newArray({shared}));
      parents.push_back(parent);
    }
    QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", QPDFObjectHandle::newArray(parents));
    q.getRoot().replaceKey("/AcroForm", form);

    int visits = 0;
    ForEachSignatureValue(q, [&](QPDFObjectHandle) {
      ++visits;
      return true;
    });
    EXPECT_GE(visits, c.want_at_least);
    EXPECT_LE(visits, c.want_at_least == 0 ? 0 : 2);
  }
}

}  // namespace
