#include "claims/claim/claim.hpp"

#include <cstdint>
#include <utility>

#include <fmt/core.h>

#include "claims/claim/canonical_json.hpp"
#include "claims/claim/schema.hpp"
#include "claims/claim/text_case.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/json/field_reader.hpp"
#include "platform/json/syntax_error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"

namespace norvanta::claims::claim {
namespace {

using nlohmann::json;

const json* Member(const json& doc, std::string_view name) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(name);
  return it == doc.end() ? nullptr : &*it;
}

// Turns every integer into a double and checks the nesting depth, without recursion.
Status Normalize(json& root) {
  std::vector<std::pair<json*, int>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (v->is_number_unsigned()) {
      *v = static_cast<double>(v->get<std::uint64_t>());
    } else if (v->is_number_integer()) {
      *v = static_cast<double>(v->get<std::int64_t>());
    } else if (v->is_structured()) {
      if (depth > kMaxClaimDepth) {
        return Fail(fmt::format("json: exceeded max depth of {}", kMaxClaimDepth));
      }
      for (auto& child : *v) stack.emplace_back(&child, depth + 1);
    }
  }
  return {};
}

Err SchemaError(std::string_view context) { return Err::New(fmt::format("unsupported claim schema: {}", context)); }

// A document value as a log attribute value: text, booleans and numbers as such, null as no
// value, arrays and objects in their JSON form (text that is not UTF-8 is replaced there).
logs::Value LogValueOf(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return logs::Value::String(v.get<std::string>());
    case json::value_t::boolean:
      return logs::Value::Bool(v.get<bool>());
    case json::value_t::number_integer:
      return logs::Value::Int64(v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return logs::Value::Uint64(v.get<std::uint64_t>());
    case json::value_t::number_float:
      return logs::Value::Float64(v.get<double>());
    case json::value_t::null:
      return logs::Value::Nil();
    default: {
      std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
      return logs::Value::Any(text, nlohmann::ordered_json::parse(text, nullptr, false));
    }
  }
}

// A copy of a proof object without its signature value.
json WithoutSignatureValue(const json& proof) {
  json copy = proof;
  copy.erase("signatureValue");
  return copy;
}

}  // namespace

Claim::Claim() : doc_(std::make_shared<json>(json::object())) {}

Result<Claim> Claim::FromJSON(json document) {
  if (document.is_null()) return Fail("json: claim document is null");
  if (!document.is_object()) {
    return Fail("json: " + norvanta::json::TypeMismatch("claim document", "an object", document));
  }
  NV_TRY(Normalize(document));
  return Claim(std::make_shared<json>(std::move(document)));
}

Result<Claim> Claim::Parse(std::string_view text) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    return Fail(norvanta::json::SyntaxErrorText(e));
  }
  return FromJSON(std::move(document));
}

bool Claim::IsEncrypted(const Context& ctx) const {
  const json* context = Member(*doc_, "@context");
  if (context == nullptr || !context->is_string()) {
    logs::Warn(ctx, "Conversion @context to string failed", {{"claim", LogValueOf(*doc_)}});
    return false;
  }
  return context->get_ref<const std::string&>() == kSchemaEncryptedClaimV1;
}

Result<std::string> Claim::Hash(const Context& ctx) {
  json& doc = *doc_;
  const json* context = Member(doc, "@context");
  if (context == nullptr || !context->is_string()) {
    return Fail("conversion @context to string failed");
  }
  const std::string schema = context->get<std::string>();
  if (schema == kSchemaClaimV1 || schema == kSchemaClaimV2) {
    doc.erase("metadata");
    if (!doc.contains("exp")) doc["exp"] = json{{"value", 0}};
  } else if (schema == kSchemaEncryptedClaimV1) {
    if (!doc.contains("algorithm")) doc["algorithm"] = "ECIES";
    if (!doc.contains("claim")) doc["claim"] = "";
  } else {
    return Fail(SchemaError(schema));
  }
  auto text = CanonicalJSON(doc);
  if (!text) {
    const json* id = Member(doc, "id");
    logs::Error(ctx, "Error hashing claim",
                {{"claim_id", id ? LogValueOf(*id) : logs::Value::Nil()}, {"error", text.error().Text()}});
    return Fail(text.error());
  }
  crypto::Digest256 digest = crypto::Keccak256(*text);
  return "0x" + encoding::HexEncode(digest);
}

Status CheckHash(const Context& ctx, Claim& claim, std::string_view hash) {
  auto own = claim.Hash(ctx);
  if (own && strings::EqualFoldAscii(*own, hash)) return {};
  logs::Error(ctx, "Claim does not have the hash it was asked for",
              {logs::String("hash", std::string(hash)), logs::String("claim_hash", own ? *own : std::string())});
  return Fail(fmt::format("claim {} does not have its hash", hash));
}

Result<crypto::Digest256> Claim::HashUnsigned(const Context& ctx) const {
  const json& doc = *doc_;
  const json* context = Member(doc, "@context");
  if (context == nullptr || !context->is_string()) {
    return Fail("conversion @context to string failed");
  }
  const std::string& schema = context->get_ref<const std::string&>();
  if (schema != kSchemaClaimV1 && schema != kSchemaClaimV2 && schema != kSchemaIdClaimV1) {
    return Fail(SchemaError(schema));
  }
  logs::Info(ctx, "Attempt to hash without signature");

  json copy = json::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& name = it.key();
    if (name == "metadata" || name == "idclaims") continue;
    if (name == "proof" && it->is_object()) {
      copy[name] = WithoutSignatureValue(*it);
    } else if (name == "proof" && it->is_array()) {
      json proofs = json::array();
      for (const json& element : *it) {
        if (element.is_object()) proofs.push_back(WithoutSignatureValue(element));
      }
      copy[name] = proofs.empty() ? json() : std::move(proofs);
    } else {
      copy[name] = *it;
    }
  }

  auto text = CanonicalJSON(copy);
  if (!text) {
    logs::Error(ctx, "hashing claim", {{"error", text.error().Text()}});
    return Fail(text.error());
  }
  crypto::Digest256 digest = crypto::Keccak256(*text);
  logs::Info(ctx, "Successfully hashed");
  return digest;
}

std::string Claim::GetId() const {
  const json* id = Member(*doc_, "id");
  return id && id->is_string() ? id->get<std::string>() : std::string();
}

std::optional<Proof> Claim::GetProof() const {
  const json* proof = Member(*doc_, "proof");
  const json* chosen = nullptr;
  if (proof != nullptr && proof->is_object()) {
    chosen = proof;
  } else if (proof != nullptr && proof->is_array()) {
    for (const json& element : *proof) {
      if (!element.is_object()) continue;
      const json* type = Member(element, "type");
      if (type && type->is_string() && type->get_ref<const std::string&>() == "ECDSA") {
        chosen = &element;
        break;
      }
    }
    if (chosen == nullptr && !proof->empty() && proof->back().is_object()) chosen = &proof->back();
  }
  if (chosen == nullptr) return Proof{};
  auto read = ReadProof(*chosen);
  if (!read) return std::nullopt;
  return *read;
}

Result<std::vector<Claim>> Claim::GetIDClaims() const {
  json* list = doc_->is_object() && doc_->contains("idclaims") ? &(*doc_)["idclaims"] : nullptr;
  if (list == nullptr || !list->is_array()) return Fail("unable to get idClaimsList");
  std::vector<Claim> out;
  out.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    json& element = (*list)[i];
    if (!element.is_object()) return Fail(fmt::format("unable to convert idClaim {} to map", i));
    // Shares ownership of the whole document and points at the element.
    out.push_back(Claim(std::shared_ptr<json>(doc_, &element)));
  }
  return out;
}

std::string AddressToCertId(std::string_view address) { return "cert:addr:" + ToLower(address); }

}  // namespace norvanta::claims::claim
