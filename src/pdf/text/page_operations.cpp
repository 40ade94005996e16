#include "pdf/text/page_operations.hpp"

#include <exception>

#include <qpdf/QPDFPageObjectHelper.hh>

namespace norvanta::pdf::text {

Result<PageOperations> ReadPageOperations(QPDFObjectHandle page) {
  auto content = syntax::PageContent(page);
  if (!content) return Fail(content.error());
  auto ops = syntax::ParseContent(*content);
  if (!ops) return Fail(ops.error());
  try {
    return PageOperations{std::move(*ops), QPDFPageObjectHelper(page).getAttribute("/Resources", false)};
  } catch (const std::exception& e) {
    return Fail(std::string("read page resources: ") + e.what());
  }
}

}  // namespace norvanta::pdf::text
