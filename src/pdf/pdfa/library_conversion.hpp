#pragma once
// Converting documents to PDF/A-3B with the engine's own object layer (no external program).
#include <istream>
#include <memory>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::pdfa {

// Reads the document from its start. A document that already conforms comes back as it is (a
// new stream over the same bytes) and the input is rewound; any other is rewritten with the
// profile applied (pdfa3b_profile.hpp). Encrypted documents open with the empty user password
// only ("failed to decrypt pdf: password required"); a document that cannot be made to conform
// fails with the reason.
Result<std::unique_ptr<std::istream>> ConvertWithLibrary(const Context& ctx, std::istream& document);

}  // namespace norvanta::pdf::pdfa
