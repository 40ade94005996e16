#include "server/document_memory.hpp"

#include <new>

#include <fmt/core.h>

#include "platform/logs/logger.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/byte_budget.hpp"
#include "server/http_error.hpp"
#include "server/once_per_client.hpp"

namespace norvanta::server {

namespace {

// The flag of a request's own limit, as refusals name it.
constexpr std::string_view kLimitFlag = "--request-document-bytes";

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

// Ends a refused request at once with its answer (FrameworkAnswer of `refusal`): for memory, 413
// for one that could never fit, 503 and when to come back for one the full room refused; for its
// body's size, 413; each saying so.
void AnswerRefusal(const PreemptFunc& preempt, const Err& refusal) {
  if (!preempt) return;
  const std::optional<HttpError> answer = FrameworkAnswer(refusal);
  if (!answer) return;
  const std::string retry_after =
      answer->RetryAfter > 0 ? fmt::format("Retry-After: {}\r\n", answer->RetryAfter) : std::string();
  preempt(answer->Status, retry_after, answer->Message, refusal);
}

}  // namespace

Middleware BodyLimit() {
  return [](Request& request, Response& response, const Handler& next) -> Status {
    if (request.BodyTooLarge()) return Fail(request.BodyOverLimit());
    // A body refused for its size while it is read (a chunked one) is the request's answer,
    // whatever its handler makes of the failed read: a route that folds it into an answer of its
    // own (a 400 for a body it could not read or decode) answers the refusal instead.
    if (auto preempt = response.Preemptor()) {
      response.CheckBeforeAnswer([&request, preempt](int status) -> Status {
        const std::optional<Err>& refusal = request.BodyRefusal();
        if (!refusal) return {};
        const std::optional<HttpError> answer = FrameworkAnswer(*refusal);
        // The framework answering the refusal itself.
        if (answer && answer->Status == status) return {};
        AnswerRefusal(preempt, *refusal);
        return Fail(*refusal);
      });
    }
    return next(request, response);
  };
}

Middleware DocumentMemory(std::shared_ptr<memory::ByteBudget> budget, std::uint64_t limit,
                          std::function<void(std::uint64_t)> ended) {
  auto once = std::make_shared<OncePerClient>();
  return [budget = std::move(budget), limit, once, ended = std::move(ended)](Request& request, Response& response,
                                                                             const Handler& next) -> Status {
    const std::optional<std::uint64_t> length = request.ContentLength();
    // A wait for memory that a refused request still holds ends with this request.
    auto allowance =
        std::make_shared<memory::ByteAllowance>(budget, limit, request.context().StopToken(), std::string(kLimitFlag));
    if (length && *length > limit) return Fail(request.DocumentsOverLimit(allowance->Ceiling(), allowance->Outgrow()));
    // Refused while it works (an older request needed its share, or what its threads allocate
    // outgrew what its share can be): answered at once, its body read and its service calls
    // interrupted.
    Refused refused{request.context(), request.Path(), request.RemoteAddr()};
    auto preempt = response.Preemptor();
    // The hook may run after the request ended, on the budget's own thread: it holds what the
    // refusal's words need, not the allowance nor the budget.
    allowance->OnRefused([refused, once, preempt, total = budget->Total(), from = budget->From(),
                          limit](const memory::Refusal& refusal) {
      LogRefusal(refused, *once, refusal);
      AnswerRefusal(preempt, memory::RefusalFor(total, from, limit, kLimitFlag, refusal.TooLarge));
    });
    if (length && *length > 0) {
      if (auto admitted = memory::DocumentCharge(allowance.get()).Reserve(*length); !admitted) {
        const std::optional<HttpError> refusal = DocumentMemoryRefusal(admitted.error());
        // The request ended while it waited for a refused request to let go.
        if (!refusal) return Fail(admitted.error());
        if (refusal->Status == 413) return Fail(request.DocumentsOverLimit(allowance->Ceiling(), Err(*refusal)));
        if (refusal->Status == 503) {
          const std::uint64_t in_use = budget->InUse();
          LogRefusal(refused, *once,
                     {*length * memory::kDocumentCopies, budget->Total() > in_use ? budget->Total() - in_use : 0});
        }
        return Fail(Err(*refusal));
      }
    }
    // What the request's threads allocate counts against its share: its memory account.
    auto account = std::make_shared<memory::Account>(allowance);
    request.SetContext(memory::WithAllowance(request.context(), allowance));
    // A refused request's own answer gives way to its refusal, whichever comes first (the
    // refusal is told on the budget's thread; the request may be answering its failure). So does
    // the failure a request answered itself after a count it could never hold was turned down (a
    // service's answer, a download): it failed for its memory.
    if (preempt) {
      response.CheckBeforeAnswer([account, allowance, preempt](int status) -> Status {
        std::optional<Err> refusal = account->RefusalError();
        if (!refusal && status >= 400) refusal = allowance->Outgrown();
        if (!refusal) return {};
        AnswerRefusal(preempt, *refusal);
        return Fail(*refusal);
      });
    }
    Status served;
    try {
      const memory::AccountScope scope(account);
      served = next(request, response);
    } catch (const std::bad_alloc&) {
      // The way out of a refused account: the allocation past its room failed where the request's
      // code could not take an error. The request failed for its memory, which its refusal says
      // (answered already, and recorded); it is no unexpected failure of the server.
      std::optional<Err> refusal = account->RefusalError();
      if (!refusal) throw;
      served = Fail(*std::move(refusal));
    }
    if (ended) ended(account->Peak());
    return served;
  };
}

}  // namespace norvanta::server
