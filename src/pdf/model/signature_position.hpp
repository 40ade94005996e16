#pragma once
// A signature's place on a page, and the byte span of a reserved signature value.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "pdf/model/string_types.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::model {

struct SignaturePosition {
  int PageNo = 0;  // counted from 1
  double Llx = 0;
  double Lly = 0;
  double Height = 0;
  std::int64_t Rotate = 0;  // degrees
  model::Positioning Positioning;
  std::string Placeholder;  // sign at this placeholder instead of the coordinates

  bool operator==(const SignaturePosition&) const = default;
};

struct SignatureBytesPosition {
  std::int64_t Start = 0;
  std::int64_t End = 0;

  bool operator==(const SignatureBytesPosition&) const = default;
};

// {"pageNo","llx","lly","height","rotate","positioning","placeholder"}; only "placeholder" is
// left out when empty.
nlohmann::ordered_json ToJson(const SignaturePosition& value);
// {"start","end"}
nlohmann::ordered_json ToJson(const SignatureBytesPosition& value);

Status FromJson(const nlohmann::ordered_json& json, SignaturePosition& out, const std::string& path = {});
Status FromJson(const nlohmann::ordered_json& json, SignatureBytesPosition& out, const std::string& path = {});

}  // namespace norvanta::pdf::model
