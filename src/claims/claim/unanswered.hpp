#pragma once
// The mark of a lookup that got no answer from the service: it could not be sent, the service
// answered with an error status (not the verification record's 404, which says it has no such
// record; a claim's 404 is an error status like any other), did not answer in time, or its answer
// could not be read. Such a failure leaves the question open, unlike an answer that shows no
// valid registration, so that a registered document never reads as unregistered because the
// service could not be asked.
#include "platform/result/result.hpp"

namespace norvanta::claims::claim {

// `cause` marked as unanswered; its text and chain stay as they are.
Err Unanswered(Err cause);
// True when the error or one it wraps is marked unanswered.
bool IsUnanswered(const Err& err);

}  // namespace norvanta::claims::claim
