/*
 * Fills one options record in passes, where a later pass replaces what an earlier one set, so the
 * order of the blocks is their precedence. The account gives the first names and lines; the theme,
 * the entity settings and the call's parameters may then change them. The signature card comes
 * last among the sources of the name, so its name wins even over the name overwrite.
 */
#include "operations/register/signature_options.hpp"

#include <string_view>

namespace norvanta::operations {

namespace {

constexpr std::string_view kPartnerNetwork = "JEV";
constexpr std::string_view kPartnerThemePrefix = "jev-pro";
constexpr std::string_view kGuestThemeSuffix = "guest";
constexpr std::string_view kSignatureImageSetting = "signing.signature.url";
constexpr std::string_view kCardNameSetting = "signing.signature_card.name";

// The value of the first setting with this id; "" when there is none.
std::string FirstSetting(const api::EntitySettings& settings, std::string_view id) {
  // A setting stored with an empty value reads the same as a missing one, and it also hides a
  // later setting with the same id.
  for (const api::EntitySetting& setting : settings) {
    if (setting.ID == id) return setting.Value;
  }
  return {};
}

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Blank text has to leave here, since substr would throw std::out_of_range for a start of npos.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

}  // namespace

Result<pdf::model::SignatureOptions> SignatureOptionsFor(const api::User& user, const SignatureOptionsInput& input,
                                                         const api::EntitySettings& settings,
                                                         const RegisterParams& params) {
  pdf::model::SignatureOptions options;
  options.AddDate = true;

  if (user.VerifiedBy == kPartnerNetwork) {
    // Without the test an empty title would print a space before the name.
    options.Name = user.Title.empty() ? input.SignerName : user.Title + " " + input.SignerName;
    options.Username = user.ExternalAccountId;
    options.FreeTextLineOne = user.Affiliation;
    options.FreeTextLineTwo = user.Location;
  } else {
    options.Name = input.SignerName;
    options.Email = user.Email;
  }

  options.LegalWeight = input.LegalWeight;
  options.Jurisdiction = input.Jurisdiction;
  options.IdentityProof.clear();
  options.Branding = input.ThemeName;
  options.BrandConfig = input.BrandConfig;
  options.SignatureImage = FirstSetting(settings, kSignatureImageSetting);

  if (input.ThemeName.starts_with(kPartnerThemePrefix)) {
    if (input.ThemeName.ends_with(kGuestThemeSuffix)) {
      // Replaces the name for accounts of either branch above; trimming covers an empty title or
      // signer name, so "" and "Ann Lee" give "Ann Lee".
      options.Name = Trimmed(user.Title + " " + input.SignerName);
      options.Email.clear();
    } else {
      options.Username = user.ExternalAccountId;
    }
  }

  if (std::string card_name = FirstSetting(settings, kCardNameSetting); !card_name.empty()) {
    options.Name = std::move(card_name);
  }

  if (!params.NameOverwrite.empty()) {
    // The overwrite stands alone on the card: account details and the image set by earlier passes
    // are dropped, while theme, legal weight and jurisdiction stay.
    options.Name = params.NameOverwrite;
    options.Username = params.NameOverwrite;
    options.Email.clear();
    options.SignatureImage.clear();
    options.FreeTextLineOne.clear();
    options.FreeTextLineTwo.clear();
  }

  if (!params.SignatureCard.empty()) {
    auto card = NV_TRY(ParseSignatureCard(params.SignatureCard));
    options.Name = card.Name;
    options.FreeTextLineOne = card.FreeText1;
    options.FreeTextLineTwo = card.FreeText2;
    options.AddDate = card.AddDate;
    options.HideBottomLineOne = card.HideBottomLineOne;
  }

  options.Reason = params.Reason;
  return options;
}

}  // namespace norvanta::operations
