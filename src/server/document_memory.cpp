#include "server/document_memory.hpp"

#include <algorithm>

#include "platform/logs/logger.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/byte_budget.hpp"
#include "server/http_error.hpp"
#include "server/once_per_client.hpp"

namespace norvanta::server {

namespace {

// The answer's "Retry-After" of a refusal for memory (as DocumentMemoryRefusal answers it).
constexpr std::string_view kRetryAfterField = "Retry-After: 5\r\n";

// Who was refused, kept apart from the request: a refusal can be told after the request ended.
struct Refused {
  Context ctx;
  std::string path;
  std::string remote_addr;
};

void LogRefusal(const Refused& refused, OncePerClient& once, const memory::Refusal& refusal) {
  if (!once.Allow(refused.remote_addr)) return;
  logs::Warn(refused.ctx,
             refusal.TooLarge ? "Request refused: its documents need more memory than it may hold"
                              : "Request refused: the documents' memory is full",
             {{"path", refused.path},
              {"asked", static_cast<std::int64_t>(refusal.Asked)},
              {"free", static_cast<std::int64_t>(refusal.Free)}});
}

// Ends a refused request at once with its answer: 413 for one that could never fit, 503 and when
// to come back for one the full room refused.
void AnswerRefusal(const std::function<void(int, std::string_view, const Err&)>& preempt, bool too_large) {
  if (!preempt) return;
  if (too_large) {
    preempt(413, {}, memory::ErrRequestDocumentsTooLarge);
  } else {
    preempt(503, kRetryAfterField, memory::ErrDocumentMemoryExhausted);
  }
}

}  // namespace

Middleware BodyLimit() {
  return [](Request& request, Response& response, const Handler& next) -> Status {
    if (request.BodyTooLarge()) return Fail(request.BodyOverLimit());
    return next(request, response);
  };
}

Middleware DocumentMemory(std::shared_ptr<memory::ByteBudget> budget, std::uint64_t limit,
                          std::function<void(std::uint64_t)> ended) {
  auto once = std::make_shared<OncePerClient>();
  return [budget = std::move(budget), limit, once, ended = std::move(ended)](Request& request, Response& response,
                                                                             const Handler& next) -> Status {
    const std::optional<std::uint64_t> length = request.ContentLength();
    // The most the request's documents could ever hold: its limit, or the whole budget.
    const std::uint64_t ceiling = std::min(limit, budget->Total());
    if (length && *length > limit) return Fail(request.DocumentsOverLimit(ceiling));
    // A wait for memory that a refused request still holds ends with this request.
    auto allowance = std::make_shared<memory::ByteAllowance>(budget, limit, request.context().StopToken());
    // Refused while it works (an older request needed its share, or what its threads allocate
    // outgrew what its share can be): answered at once, its body read and its service calls
    // interrupted.
    Refused refused{request.context(), request.Path(), request.RemoteAddr()};
    auto preempt = response.Preemptor();
    allowance->OnRefused([refused, once, preempt](const memory::Refusal& refusal) {
      LogRefusal(refused, *once, refusal);
      AnswerRefusal(preempt, refusal.TooLarge);
    });
    if (length && *length > 0) {
      if (auto admitted = memory::DocumentCharge(allowance.get()).Reserve(*length); !admitted) {
        const std::optional<HttpError> refusal = DocumentMemoryRefusal(admitted.error());
        if (refusal && refusal->Status == 413) return Fail(request.DocumentsOverLimit(ceiling));
        if (refusal && refusal->Status == 503) {
          const std::uint64_t in_use = budget->InUse();
          LogRefusal(refused, *once,
                     {*length * memory::kDocumentCopies, budget->Total() > in_use ? budget->Total() - in_use : 0});
        }
        return Fail(Err(*refusal));
      }
    }
    // What the request's threads allocate counts against its share: its memory account.
    auto account = std::make_shared<memory::Account>(allowance);
    request.SetContext(memory::WithAllowance(request.context(), std::move(allowance)));
    // A refused request's own answer gives way to its refusal, whichever comes first (the
    // refusal is told on the budget's thread; the request may be answering its failure).
    if (preempt) {
      response.CheckBeforeAnswer([account, preempt]() -> Status {
        const std::optional<memory::AccountRefusal> refused = account->Refused();
        if (!refused) return {};
        AnswerRefusal(preempt, refused->too_large);
        return Fail(*account->RefusalError());
      });
    }
    Status served;
    {
      const memory::AccountScope scope(account);
      served = next(request, response);
    }
    if (ended) ended(account->Peak());
    return served;
  };
}

}  // namespace norvanta::server
