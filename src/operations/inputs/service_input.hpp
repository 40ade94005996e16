#pragma once
// Inputs opened with the links of an operations-layer Service: its document client resolves an
// archive or signature-request link to its files, its archive service fetches and decrypts the
// first one.
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "operations/inputs/input_file.hpp"
#include "operations/service/service.hpp"

namespace norvanta::operations {

class ServiceLinks final : public LinkOpener {
 public:
  explicit ServiceLinks(const operations::Service& service) : service_(service) {}
  Result<std::string> ResolveFirstFile(const Context& ctx, std::string_view link,
                                       std::string_view password) const override;
  Result<std::shared_ptr<std::istream>> FetchDocument(const Context& ctx, std::string_view file_link,
                                                      std::string_view password) const override;

 private:
  const operations::Service& service_;
};

// OpenInputFile with the Service's links; `allow_local` admits standard input and local files
// (the command line, which says what the command needs of its input), the Local API passes false.
Result<InputFile> OpenInputFile(const Context& ctx, std::string_view word, std::string_view password, bool allow_local,
                                const operations::Service& service, InputNeed need = InputNeed::kDocument);

}  // namespace norvanta::operations
