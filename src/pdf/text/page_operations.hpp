#pragma once
// A page's content as operations, with the resources they name (inherited ones included).
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/syntax/content_stream.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::text {

struct PageOperations {
  std::vector<syntax::Operation> ops;
  QPDFObjectHandle resources;
};

// Fails when the content can't be read or parsed.
Result<PageOperations> ReadPageOperations(QPDFObjectHandle page);

}  // namespace norvanta::pdf::text
