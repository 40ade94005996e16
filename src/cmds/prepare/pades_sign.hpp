/*
 * Declares the check whether a scope and a user call for PAdES signing.
 */
#pragma once
// TEMPORARY STUB (not committed)
#include <string_view>
#include "platform/api/account.hpp"
#include "platform/context/context.hpp"
namespace norvanta::cmds {
bool isPadesSign(const Context& ctx, std::string_view scope, const api::User& user);
}
