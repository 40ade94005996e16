#pragma once
// The enumerated text types of the document model. Values compare exactly (case-sensitive).
#include <string>
#include <string_view>

namespace norvanta::pdf::model {

// What a hash covers: the whole file, or the byte ranges of a PAdES signature.
using HashSource = std::string;
inline constexpr std::string_view kHashSourceWholeDocument = "whole_document";
inline constexpr std::string_view kHashSourcePades = "pades";

// Keccak-256 (Keccak padding 0x01, not SHA3-256), SHA-512, SHA-256.
using HashAlgorithm = std::string;
inline constexpr std::string_view kHashAlgorithmKeccak256 = "Keccak256";
inline constexpr std::string_view kHashAlgorithmSHA512 = "SHA-512";
inline constexpr std::string_view kHashAlgorithmSHA256 = "SHA-256";

// "relative": coordinates and height are fractions of the page size; any other value: points.
using Positioning = std::string;
inline constexpr std::string_view kPositioningRelative = "relative";

// Where signatures go.
using SignaturePlacement = std::string;
inline constexpr std::string_view kSignaturePlacementAdditionalPage = "additional_page";
inline constexpr std::string_view kSignaturePlacementPlaceholder = "placeholder";
inline constexpr std::string_view kSignaturePlacementManual = "manual";

// An existing empty signature field, or marker or anchor text in the page content.
using PlaceholderType = std::string;
inline constexpr std::string_view kPlaceholderTypeSignatureField = "signature_field";
inline constexpr std::string_view kPlaceholderTypeTextField = "text_field";

// The key of a brand theme; empty means the default theme.
using Branding = std::string;

// Level of a signature.
using LegalWeight = std::string;
inline constexpr std::string_view kLegalWeightSES = "ses";
inline constexpr std::string_view kLegalWeightSeal = "seal";
inline constexpr std::string_view kLegalWeightPES = "pes";
inline constexpr std::string_view kLegalWeightAES = "aes";
inline constexpr std::string_view kLegalWeightQES = "qes";

// Legal framework of a qualified signature.
using Jurisdiction = std::string;
inline constexpr std::string_view kJurisdictionEIDAS = "eIDAS";
inline constexpr std::string_view kJurisdictionZertES = "ZertES";

}  // namespace norvanta::pdf::model
