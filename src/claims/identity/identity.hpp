#pragma once
// Issuer identities: who made a claim, and the sources that know them.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"

namespace norvanta::claims::identity {

struct Identity {
  std::string ID;
  std::string Image;
  std::string Title;
  std::string Name;
  bool NameVerified = false;
  std::string Email;
  bool EmailVerified = false;
  bool Verified = false;
  std::string VerifiedBy;  // the party that verified the issuer
};

// Why an identity lookup gave nothing.
class FetchError {
 public:
  virtual ~FetchError() = default;
  virtual std::string Error() const = 0;
  // True when the source simply has no identity for the id.
  virtual bool NotFound() const = 0;
};

using FetchResult = std::expected<Identity, std::shared_ptr<const FetchError>>;

// An identity source.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual FetchResult ByID(const Context& ctx, std::string_view id) = 0;
};

}  // namespace norvanta::claims::identity
