#include "server/document_memory.hpp"

#include "platform/logs/logger.hpp"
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
  logs::Warn(refused.ctx, "Request refused: the documents' memory is full",
             {{"path", refused.path},
              {"asked", static_cast<std::int64_t>(refusal.Asked)},
              {"free", static_cast<std::int64_t>(refusal.Free)}});
}

}  // namespace

Middleware BodyLimit() {
  return [](Request& request, Response& response, const Handler& next) -> Status {
    if (request.BodyTooLarge()) return Fail(NewHttpError(413));
    return next(request, response);
  };
}

Middleware DocumentMemory(std::shared_ptr<memory::ByteBudget> budget, std::uint64_t limit) {
  auto once = std::make_shared<OncePerClient>();
  return
      [budget = std::move(budget), limit, once](Request& request, Response& response, const Handler& next) -> Status {
        const std::optional<std::uint64_t> length = request.ContentLength();
        if (length && *length > limit) return Fail(NewHttpError(413));
        // A wait for memory that a refused request still holds ends with this request.
        auto allowance = std::make_shared<memory::ByteAllowance>(budget, limit, request.context().StopToken());
        // Refused while it works (an older request needed its share): answered at once, its body
        // read and its service calls interrupted.
        Refused refused{request.context(), request.Path(), request.RemoteAddr()};
        allowance->OnRefused([refused, once, preempt = response.Preemptor()](const memory::Refusal& refusal) {
          LogRefusal(refused, *once, refusal);
          if (preempt) preempt(503, kRetryAfterField, memory::ErrDocumentMemoryExhausted);
        });
        if (length && *length > 0) {
          if (auto admitted = memory::DocumentCharge(allowance.get()).Reserve(*length); !admitted) {
            const std::optional<HttpError> refusal = DocumentMemoryRefusal(admitted.error());
            if (refusal && refusal->Status == 503) {
              const std::uint64_t in_use = budget->InUse();
              LogRefusal(refused, *once,
                         {*length * memory::kDocumentCopies, budget->Total() > in_use ? budget->Total() - in_use : 0});
            }
            return Fail(Err(*refusal));
          }
        }
        request.SetContext(memory::WithAllowance(request.context(), std::move(allowance)));
        return next(request, response);
      };
}

}  // namespace norvanta::server
