#pragma once
// Reading and writing documents in tests, and the exclusive canonical form that xmllint makes
// of the same bytes, independently of the code under test.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>

#include "operations/xades/document.hpp"
#include "support/xml_seal_signer.hpp"

namespace norvanta::xades::testing {

inline Result<Document> ReadText(std::string_view text) {
  std::istringstream in{std::string(text)};
  return Read(in);
}

// The document parsed from the text; a parse failure fails the test.
inline Document MustRead(std::string_view text) {
  auto document = ReadText(text);
  EXPECT_TRUE(document.has_value()) << document.error().Text() << "\n" << text;
  if (!document) return *ReadText("<unreadable/>");
  return std::move(*document);
}

inline std::string MustWrite(const Document& document) {
  auto bytes = Write(document);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Text();
  return bytes ? *bytes : std::string();
}

// A test-name form of a case's description: letters and digits, the rest as "_".
inline std::string CaseName(std::string_view description) {
  std::string name;
  for (char c : description) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

using test_support::XmllintExclusiveC14n;

}  // namespace norvanta::xades::testing
