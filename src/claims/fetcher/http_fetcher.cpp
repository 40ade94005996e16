#include "claims/fetcher/http_fetcher.hpp"

#include <fmt/format.h>

#include "claims/claim/unanswered.hpp"
#include "platform/json/shaped_decode.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/urls/request_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::claims::fetcher {

HTTP::HTTP(http::Client http_client, std::string base_url)
    : http_client_(std::move(http_client)), base_url_(std::move(base_url)) {}

Result<std::shared_ptr<HTTP>> NewFetcher(http::Client http_client, std::string base_url) {
  if (base_url.empty() || base_url.back() == '/') {
    return Fail(fmt::format("Http fetcher baseURL invalid. Make sure you are not adding a trailing slash. given: {}",
                            base_url));
  }
  return std::make_shared<HTTP>(std::move(http_client), std::move(base_url));
}

Result<std::optional<claim::Claim>> HTTP::ByHash(const Context& ctx, std::string_view hash) {
  logs::Info(ctx, "Attempt to retrieve claim via HTTP", {logs::String("hash", std::string(hash))});
  auto claim = download(ctx, hash);
  if (!claim || !claim->has_value()) return claim;

  NV_TRY(claim::CheckHash(ctx, **claim, hash));
  logs::Info(ctx, "Successfully retrieved claim via HTTP", {logs::String("hash", std::string(hash))});
  return claim;
}

Result<std::optional<claim::Claim>> HTTP::download(const Context& ctx, std::string_view hash) const {
  // The hash stands as one path segment, whatever it holds.
  const std::string url = fmt::format("{}/{}", base_url_, urls::PathSegment(hash));
  if (auto parsed = urls::ParseRequestUrl(url); !parsed) {
    logs::Error(ctx, "unable to create request with url", {logs::String("url", url)});
    return Fail(claim::Unanswered(parsed.error()));
  }

  http::Request request;
  request.method = "GET";
  request.url = url;
  request.ctx = ctx;
  request.max_body_bytes = claim::kMaxAnswerBytes;
  // The body counts once in the request's room; the claim decoded from it counts as it is held.
  request.answer_is_record = true;
  auto response = http_client_.Do(std::move(request));
  if (!response) {
    logs::Failure(ctx, response.error(), "Get hash", {logs::String("url", url)});
    return Fail(claim::Unanswered(response.error()));
  }
  // A claim the service's own record names is one its claim store must give: a 404 (from the
  // endpoint, a proxy in front of it, or at the end of a redirect) leaves the verification undone,
  // as any other status but 200 does. Only a JSON null says that there is no claim.
  if (response->status != 200) {
    logs::Error(ctx, "Got unexpected status code", {logs::Int("status_code", response->status)});
    return Fail(claim::Unanswered(Err::New("unexpected status code")));
  }

  // A claim is read whole: its proof covers all of it. Decoded once from the body, then moved
  // into the claim's own form; the room counts both while they are held together.
  auto decoded = norvanta::json::DecodeShaped(response->body, norvanta::json::Shape::Whole(),
                                              norvanta::json::Extent::kWholeText, memory::AllowanceOf(ctx));
  response->body = std::string();
  if (!decoded) {
    logs::Error(ctx, "Unmarshal claim", {{"error", decoded.error()}});
    return Fail(claim::Unanswered(decoded.error()));
  }
  nlohmann::json document(*decoded);
  *decoded = nullptr;
  if (document.is_null()) return std::optional<claim::Claim>();
  auto claim = claim::Claim::FromJSON(std::move(document));
  if (!claim) {
    logs::Error(ctx, "Unmarshal claim", {{"error", claim.error()}});
    return Fail(claim::Unanswered(claim.error()));
  }
  return std::optional<claim::Claim>(std::move(*claim));
}

}  // namespace norvanta::claims::fetcher
