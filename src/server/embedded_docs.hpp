#pragma once
// The documentation files embedded at build time (assets/docs): "index.html", "openapi.yaml"
// and "scalar.js".
#include <optional>
#include <string_view>

namespace norvanta::server {

std::optional<std::string_view> EmbeddedDoc(std::string_view name);

}  // namespace norvanta::server
