/*
 * Reads and parses a page's content and pairs the operations with the page's /Resources.
 */
#include "pdf/text/page_operations.hpp"

#include <exception>

#include <qpdf/QPDFPageObjectHelper.hh>

namespace norvanta::pdf::text {

Result<PageOperations> ReadPageOperations(QPDFObjectHandle page) {
  auto content = NV_TRY(syntax::PageContent(page));
  auto ops = NV_TRY(syntax::ParseContent(content));
  // qpdf reports errors by throwing; callers get them as a failed Result.
  try {
    return PageOperations{std::move(ops), QPDFPageObjectHelper(page).getAttribute("/Resources", false)};
  } catch (const std::exception& e) {
    return Fail(std::string("read page resources: ") + e.what());
  }
}

}  // namespace norvanta::pdf::text
