/*
 * Adapts a Service to LinkOpener, so that the general OpenInputFile can turn an archive link into
 * a file link and that into a stream held in memory. A Service without a document client or
 * archive service fails only once such a link is opened.
 */
#include "operations/inputs/service_input.hpp"

#include <sstream>

namespace norvanta::operations {

Result<std::string> ServiceLinks::ResolveFirstFile(const Context& ctx, std::string_view link,
                                                   std::string_view password) const {
  if (!service_.nvtaV2Client()) return Fail("no document client to resolve the link");
  auto resolved = NV_TRY(service_.nvtaV2Client()->ResolveSignatureRequestURL(ctx, link, password));
  // Must come before front(), which is undefined on an empty list; of several files only the first
  // is used.
  if (resolved.Files.empty()) return Fail("the link names no file");
  return resolved.Files.front().URL.String();
}

Result<std::shared_ptr<std::istream>> ServiceLinks::FetchDocument(const Context& ctx, std::string_view file_link,
                                                                  std::string_view password) const {
  if (!service_.archiveService()) return Fail("no archive service to fetch the document");
  auto fetched = NV_TRY(service_.archiveService()->FetchDocument(ctx, file_link, password));
  return std::shared_ptr<std::istream>(
      std::make_shared<std::istringstream>(std::move(fetched.Body), std::ios::in | std::ios::binary));
}

Result<InputFile> OpenInputFile(const Context& ctx, std::string_view word, std::string_view password, bool allow_local,
                                const operations::Service& service, InputNeed need) {
  ServiceLinks links(service);
  InputOptions options;
  options.allow_local = allow_local;
  // A pointer to a local is enough: it is used only during the call below, and the stream returned
  // owns its bytes.
  options.links = &links;
  options.need = need;
  return OpenInputFile(ctx, word, password, options);
}

}  // namespace norvanta::operations
