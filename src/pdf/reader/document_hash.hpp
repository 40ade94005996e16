#pragma once
// Whole-document hashes: the digests under which a document is registered and verified.
#include <cstdint>
#include <istream>
#include <span>
#include <string>

#include "pdf/model/hash.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::pdf::reader {

// Keccak-256 then SHA-512 of the rest of the stream, each "whole_document" with the value
// "0x" + lower-case hex. Both digests are computed in one pass over the bytes; a read error
// gives no hashes.
Result<model::Hashes> Hash(const Context& ctx, std::istream& document);

// "0x" + Keccak-256 (Keccak padding, not SHA3-256) of the bytes: 66 characters.
Result<std::string> hashKeccak256(std::span<const std::uint8_t> data);
// "0x" + SHA-512 of the bytes: 130 characters.
Result<std::string> hashSha512(std::span<const std::uint8_t> data);

}  // namespace norvanta::pdf::reader
