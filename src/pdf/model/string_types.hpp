#pragma once
// The enumerated text types of the document model. Values compare exactly (case-sensitive).
#include <string>
#include <string_view>

namespace norvanta::pdf::model {

// What a hash covers: the whole file, or the byte ranges of a PAdES signature.
using HashSource = std::string;
inline constexpr std::string_view HashSourceWholeDocument = "whole_document";
inline constexpr std::string_view HashSourcePades = "pades";

// Keccak-256 (Keccak padding 0x01, not SHA3-256), SHA-512, SHA-256.
using HashAlgorithm = std::string;
inline constexpr std::string_view HashAlgorithmKeccak256 = "Keccak256";
inline constexpr std::string_view HashAlgorithmSHA512 = "SHA-512";
inline constexpr std::string_view HashAlgorithmSHA256 = "SHA-256";

// "relative": coordinates and height are fractions of the page size; any other value: points.
using Positioning = std::string;
inline constexpr std::string_view PositioningRelative = "relative";

// Where signatures go.
using SignaturePlacement = std::string;
inline constexpr std::string_view SignaturePlacementAdditionalPage = "additional_page";
inline constexpr std::string_view SignaturePlacementPlaceholder = "placeholder";
inline constexpr std::string_view SignaturePlacementManual = "manual";

// An existing empty signature field, or marker or anchor text in the page content.
using PlaceholderType = std::string;
inline constexpr std::string_view PlaceholderTypeSignatureField = "signature_field";
inline constexpr std::string_view PlaceholderTypeTextField = "text_field";

// The key of a brand theme; empty means the default theme.
using Branding = std::string;

// Level of a signature.
using LegalWeight = std::string;
inline constexpr std::string_view LegalWeightSES = "ses";
inline constexpr std::string_view LegalWeightSeal = "seal";
inline constexpr std::string_view LegalWeightPES = "pes";
inline constexpr std::string_view LegalWeightAES = "aes";
inline constexpr std::string_view LegalWeightQES = "qes";

// Legal framework of a qualified signature.
using Jurisdiction = std::string;
inline constexpr std::string_view JurisdictionEIDAS = "eIDAS";
inline constexpr std::string_view JurisdictionZertES = "ZertES";

}  // namespace norvanta::pdf::model
