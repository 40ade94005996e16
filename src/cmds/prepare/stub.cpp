// TEMPORARY STUB (not committed)
#include "cmds/prepare/pades_sign.hpp"
#include "cmds/service/service.hpp"
namespace norvanta::cmds {
// Both conditions must hold: the scope is exactly "sign", case included, and the account's
// features enable PAdES signing.
bool isPadesSign(const Context&, std::string_view scope, const api::User& user) {
  return scope == "sign" && user.Features.PAdESSignEnabled();
}
Result<FileReference> Service::Prepare(const Context&, FileReference, const pdf::processor::PrepareParams&) const {
  return Fail("stub");
}
}
