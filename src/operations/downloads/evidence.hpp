#pragma once
// The evidence of a signature request's signers: one ZIP that holds every identified signer's
// evidence file, or the sample archive while the evidence mock is switched on.
#include <string>
#include <string_view>

#include "platform/api/client.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// "no evidence found": none of the request's signer identities holds evidence.
extern const Err ErrNoEvidenceFound;

// The process-wide evidence mock switch (ENABLE_EVIDENCE_DOWNLOAD_MOCK): set once during
// start-up, before any operation runs, and only read afterwards.
void SetEvidenceDownloadMock(bool on);
bool EvidenceDownloadMock();

// The sample archive returned while the mock is on: one identity's unpacked identification
// record under "response/", made of synthetic data.
const std::string& SampleEvidenceArchive();

// True when the identity's status is exactly "ready-to-sign" or "verified".
bool hasEvidence(const api::Identity& identity);

}  // namespace norvanta::operations
