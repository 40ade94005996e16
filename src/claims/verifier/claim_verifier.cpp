/*
 * Checks a document hash by gathering timestamps for it concurrently, loading and validating the
 * claim behind each one, and replaying the resulting events in sorted order. DecryptAndVerify
 * drives the flow: fetchAvailableTimestampsByPriority collects under one deadline, fetchClaim
 * resolves claim hashes, and enrichVerificationResponseAndEvents decides issuer, revocation and
 * retraction, with fetchAndMergeIdentity supplying names. The lookup threads share only a locked
 * queue with the collector, and everything after collection runs on the calling thread. A failed
 * timestamp source makes the answer partial, whereas a failed claim fetch or decryption ends the
 * verification with an error.
 */
#include "claims/verifier/claim_verifier.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "claims/claim/schema.hpp"
#include "claims/claim/text_case.hpp"
#include "claims/claim/unanswered.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/memory/account.hpp"

namespace norvanta::claims::verifier {
namespace {

// The logger of one verification: its records carry the file hash first.
logs::Logger VerificationLogger(const std::string& file_hash) {
  return logs::Default().With({logs::String("file_hash", file_hash)});
}

// The result of one timestamp task.
struct Job {
  // May be null when the configured entry is null; such a source is reported as a failed job and
  // logged with an empty name.
  std::shared_ptr<timestamp::Fetcher> timestampFetcher;
  // The fetcher's index in the configured list, used for logging. Grouping goes by the priority
  // keys inside timestamps instead.
  timestamp::Priority priority = 0;
  timestamp::TimestampsByPriority timestamps;
  // When set, the collector skips the job's timestamps and marks the collection incomplete.
  Err err;
};

// Room for one result per source: a task never waits to deliver, even after the collector
// stopped listening.
struct JobQueue {
  // Guards jobs, which the lookup threads fill and the collecting thread drains.
  std::mutex mu;
  // The _any variant is needed because only it can wait on a stop token, which lets cancellation
  // wake the collector before the deadline.
  std::condition_variable_any cv;
  std::deque<Job> jobs;
};

// An identity lookup failure as an error value.
struct IdentityFetchFailure {
  // May be null, in which case Text() reads "not found".
  std::shared_ptr<const identity::FetchError> error;
  std::string Text() const { return error ? error->Error() : std::string("not found"); }
};

// An exact, case-sensitive match. The encrypted schema is accepted too, since enrichment reads the
// schema from the claim as fetched, before decryption.
bool isSchemaAccepted(std::string_view schema) {
  return schema == claim::kSchemaClaimV1 || schema == claim::kSchemaClaimV2 || schema == claim::kSchemaEncryptedClaimV1;
}

// Equality of issuer addresses under case folding; an empty issuer equals nobody.
bool SameIssuer(const std::string& issuer, const std::string& creator) {
  // The issuer is empty until the first register event has been replayed, so a revoke or retract
  // sorted before it matches nobody and is ignored.
  return !issuer.empty() && claim::EqualFold(issuer, creator);
}

// An empty list gives false rather than the vacuous true, so a response without events never
// counts as being on the blockchain.
bool areAllOnBlockchain(const Events& events) {
  if (events.empty()) return false;
  for (const Event& e : events) {
    if (!e.OnBlockchain) return false;
  }
  return true;
}

// An event without an issuer counts as unverified. Events that enrichment skips, such as those
// with an unknown schema or an undecrypted claim, get no issuer and so turn the whole result
// false.
bool areAllVerified(const Events& events) {
  if (events.empty()) return false;
  for (const Event& e : events) {
    if (!e.Issuer || !e.Issuer->Verified) return false;
  }
  return true;
}

}  // namespace

// Takes the sources over without checking them; DecryptAndVerify reports an empty timestamp
// fetcher list or a null validator when it is called.
ClaimVerifier::ClaimVerifier(Sources sources, std::chrono::milliseconds timestamp_fetch_timeout)
    : timestamp_fetchers_(std::move(sources.timestampFetchers)),
      claim_fetchers_(std::move(sources.claimFetchers)),
      identity_fetcher_(std::move(sources.identityFetcher)),
      claim_decryptor_(std::move(sources.claimDecryptor)),
      claim_validator_(std::move(sources.claimValidator)),
      timestamp_fetch_timeout_(timestamp_fetch_timeout) {}

std::shared_ptr<ClaimVerifier> NewClaimVerifier(ClaimVerifier::Sources sources) {
  return newClaimVerifierWithTimeout(std::move(sources), kTimestampFetchTimeout);
}

std::shared_ptr<ClaimVerifier> newClaimVerifierWithTimeout(ClaimVerifier::Sources sources,
                                                           std::chrono::milliseconds timestamp_fetch_timeout) {
  return std::make_shared<ClaimVerifier>(std::move(sources), timestamp_fetch_timeout);
}

// Fails when the setup is incomplete, a timestamp names another hash, or a claim cannot be fetched
// or decrypted. Claims that merely fail validation do not end the run: they are left out of the
// events and clear Authentic.
Result<VerificationResponse> ClaimVerifier::DecryptAndVerify(const Context& ctx, std::string_view file_hash_view,
                                                             std::span<const std::uint8_t> key) const {
  const std::string file_hash(file_hash_view);
  const logs::Logger log = VerificationLogger(file_hash);
  log.Info(ctx, "Attempt to verify file hash");

  if (timestamp_fetchers_.empty()) return Fail("expected at least a timestamp fetcher, found none");
  if (!claim_validator_) return Fail("claim verifier has no claim validator");

  // Returns only after the lookup threads have been joined. An incomplete collection is still
  // processed, because the sources that did answer may already prove the registration.
  CollectedTimestamps collected = fetchAvailableTimestampsByPriority(ctx, file_hash);
  if (!collected.complete) {
    logs::Failure(log, ctx, collected.failure, "Could not get all timestamps. Building partial response ");
  }

  // Keyed by claim hash so that several timestamps of one claim end up in a single event. Only
  // claims that pass validation get an entry.
  std::map<std::string, Event> events;
  std::vector<claim::Claim> claims;
  bool authentic = true;

  for (const timestamp::Timestamps& group : collected.groups) {
    for (const timestamp::Timestamp& ts : group) {
      // Hashes are compared under case folding, so "AB12" matches "ab12". A real mismatch ends the
      // verification, as the source answered for a different document.
      if (!claim::EqualFold(ts.FileHash, file_hash)) {
        log.Error(ctx, "Timestamp file hash differ from given", {logs::String("timestamp_file_hash", ts.FileHash)});
        return Fail("file hash differ from given");
      }
      auto fetched = NV_TRY(fetchClaim(ctx, file_hash, ts.ClaimHash));
      const claim::Claim& claim = fetched;

      auto existing = events.find(ts.ClaimHash);
      // Added before validation, so the response's Claims can also hold claims that were rejected
      // and have no event.
      if (existing == events.end()) claims.push_back(claim);

      validator::SignatureValidation validation = claim_validator_->ValidateSignatures(ctx, file_hash, claim);
      if (validation.error) {
        // One rejected claim is enough to clear Authentic for the response. With two claims of
        // which one fails, the result has one event and Authentic false; if both fail, there is no
        // event and the call returns an error.
        authentic = false;
        continue;
      }
      // Without a key or decryptor, the claim passes on the checks of its encrypted form alone,
      // and enrichment later clears Authentic for it.
      if (validation.encrypted && claim_decryptor_ && !key.empty()) {
        // The plain form is used here only for validation. The event keeps the encrypted claim,
        // which enrichment decrypts again to read its contents.
        auto plain = NV_TRY(claim_decryptor_->Decrypt(ctx, claim, key));
        if (claim_validator_->ValidateSignatures(ctx, file_hash, plain).error) {
          authentic = false;
          continue;
        }
      }

      // Groups arrive highest priority first, so the event already exists from an equal or higher
      // priority. If priorities 2 and 0 both name a claim, its Timestamps hold the one from 2,
      // then the one from 0.
      if (existing != events.end()) {
        log.Debug(ctx,
                  "Claim hash has been detected already by an higher prio timestamp fetcher. Just append timestamp.",
                  {logs::String("claim_hash", ts.ClaimHash)});
        existing->second.Timestamps.push_back(ts);
        continue;
      }
      Event event;
      event.Timestamps.push_back(ts);
      event.Claim = claim;
      event.Encrypted = validation.encrypted;
      // Taken from the first timestamp that created the event; timestamps appended later do not
      // change it.
      event.OnBlockchain = !ts.Storage.TxHash.empty();
      events.emplace(ts.ClaimHash, std::move(event));
    }
  }

  Events enriched;
  // A copy taken before enrichment: AllEvents in the response carries timestamps and claims, but
  // not the scope, signature, note or issuer that enrichment writes into the other list.
  Events all_events;
  for (const auto& [hash, event] : events) {
    enriched.push_back(event);
    all_events.push_back(event);
  }
  // The map yields events in claim hash order, so sorting is required before enrichment, whose
  // issuer and revocation state depends on the sequence.
  enriched.Sort();
  all_events.Sort();

  VerificationResponse response;
  response.Partial = !collected.complete;
  response.Authentic = authentic && !events.empty();
  response.FileHash = file_hash;
  // Has to be computed before enriched is moved into the enrichment call below.
  response.OnBlockchain = areAllOnBlockchain(enriched);
  response.Claims = std::move(claims);

  // No event is a definite "not registered" only when every source answered: a failed or late
  // source may hold the registration, so its failure leaves the question open.
  if (events.empty()) {
    if (!collected.complete) {
      // The unanswered mark is what ChainVerifier looks for: it returns such a failure in place of
      // ErrInvalid if no later verifier succeeds.
      return Fail(claim::Unanswered(Err::Wrap("unable to fetch timestamps", collected.failure)));
    }
    return Fail(ErrInvalid);
  }

  NV_TRY(
      enrichVerificationResponseAndEvents(ctx, file_hash, response, std::move(enriched), std::move(all_events), key));

  log.Info(ctx, "Successfully verified file hash", {{"response", response}});
  return response;
}

// Starts one thread per fetcher and collects one job from each until the shared deadline. Results
// received before a time-out are kept; complete turns false as soon as a source fails or is late.
ClaimVerifier::CollectedTimestamps ClaimVerifier::fetchAvailableTimestampsByPriority(
    const Context& ctx, const std::string& file_hash) const {
  const logs::Logger log = VerificationLogger(file_hash);
  log.Debug(ctx, "Fetching available timestamps by priority");

  auto queue = std::make_shared<JobQueue>();
  auto [deadline_ctx, cancel] = ctx.WithTimeout(timestamp_fetch_timeout_);
  log.Debug(ctx, "About to go through timestamp fetchers and retrieve timestamps concurrently",
            {logs::Int("fetchers_count", static_cast<std::int64_t>(timestamp_fetchers_.size()))});

  // The lookups are joined before returning, after the deadline context is cancelled: a
  // lookup past the deadline stops at its next wait instead of outliving the verification.
  std::vector<std::jthread> lookups;
  // Declared before cancel_before_join, so it is destroyed after it: the context is cancelled
  // first and the threads are joined second. The reverse order would make the join wait for
  // lookups nobody had told to stop.
  lookups.reserve(timestamp_fetchers_.size());
  struct CancelFirst {
    std::function<void()> cancel;
    ~CancelFirst() { cancel(); }
  };
  for (std::size_t i = 0; i < timestamp_fetchers_.size(); ++i) {
    std::shared_ptr<timestamp::Fetcher> fetcher = timestamp_fetchers_[i];
    const auto priority = static_cast<timestamp::Priority>(i);
    // The captures are copies or shared pointers, so the task holds no reference to locals of this
    // function.
    auto task = [queue, fetcher, priority, task_ctx = deadline_ctx, file_hash, task_log = log] {
      task_log.Debug(task_ctx, "Retrieving timestamps from timestamp fetcher", {logs::Int("priority", priority)});
      const auto start = std::chrono::steady_clock::now();
      Job result;
      result.timestampFetcher = fetcher;
      result.priority = priority;
      if (fetcher) {
        // An exception leaving a thread's function would terminate the process, so a failed
        // allocation becomes this source's error instead.
        try {
          auto timestamps = fetcher->ByFileHash(task_ctx, file_hash);
          if (timestamps) {
            result.timestamps = std::move(*timestamps);
          } else {
            result.err = timestamps.error();
          }
        } catch (const std::bad_alloc&) {
          result.err = memory::FailedAllocation();
        }
      } else {
        result.err = Err::New("timestamp fetcher is not set");
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      task_log.Debug(task_ctx, "Retrieved timestamps for from fetcher",
                     {logs::Int("timestamp_count", static_cast<std::int64_t>(result.timestamps.size())),
                      logs::String("fetcher_name", fetcher ? fetcher->Name() : std::string()),
                      logs::Int("priority", priority), logs::Int("took", took.count())});
      {
        // Success and failure both push one job, which is what the collector's count relies on.
        // The lock is released before notifying so that the woken collector can take it at once.
        std::lock_guard lock(queue->mu);
        queue->jobs.push_back(std::move(result));
      }
      queue->cv.notify_all();
    };
    try {
      // The lookup counts its memory to the verification's account.
      lookups.emplace_back(memory::Carried(std::move(task)));
    } catch (const std::system_error& e) {
      // No task could be started: the source counts as failed.
      Job failed;
      // Queued in place of the job the thread would have delivered; otherwise the collector would
      // wait for it until the deadline. No notification is needed, since the collector runs on
      // this same thread and has not begun waiting.
      failed.timestampFetcher = fetcher;
      failed.priority = priority;
      failed.err = Err::New(fmt::format("unable to start timestamp lookup: {}", e.what()));
      std::lock_guard lock(queue->mu);
      queue->jobs.push_back(std::move(failed));
    }
  }

  const CancelFirst cancel_before_join{cancel};
  CollectedTimestamps out;
  timestamp::TimestampsByPriority merged;
  // One fixed instant bounds all the waits together. With 8 seconds in total, a first result after
  // 5 seconds leaves 3 for the rest.
  const Clock::time_point deadline = deadline_ctx.Deadline().value_or(Clock::now() + timestamp_fetch_timeout_);
  std::stop_token stop = deadline_ctx.StopToken();
  for (std::size_t received = 0; received < timestamp_fetchers_.size(); ++received) {
    Job next;
    {
      std::unique_lock lock(queue->mu);
      // The predicate is tested once more on time-out or stop, so a job already in the queue is
      // still taken even if the deadline has passed.
      const bool ready = queue->cv.wait_until(lock, stop, deadline, [&] { return !queue->jobs.empty(); });
      if (!ready) {
        lock.unlock();
        // No result in time: the deadline passed, or the verification was cancelled.
        Err ended = deadline_ctx.Error();
        if (!ended) ended = context::DeadlineExceeded;
        logs::Failure(log, ctx, ended, "Timeout when fetching timestamps. Returning partial results.");
        out.complete = false;
        // Keeps the first reason: if a source failed before the deadline passed, its error is
        // reported rather than the time-out.
        if (!out.failure) out.failure = ended;
        break;
      }
      next = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    if (next.err) {
      logs::Failure(
          log, ctx, next.err, "Retrieval of timestamp",
          {logs::String("fetcher_name", next.timestampFetcher ? next.timestampFetcher->Name() : std::string()),
           logs::String("error", next.err.Text())});
      out.complete = false;
      if (!out.failure) out.failure = next.err;
      continue;
    }
    for (auto& [priority, by_claim] : next.timestamps) {
      auto& group = merged[priority];
      // try_emplace keeps the timestamp already stored, so within one priority the first result
      // received for a claim hash wins. The same claim under another priority is kept separately
      // and joined into one event later.
      for (auto& [claim_hash, ts] : by_claim) group.try_emplace(claim_hash, ts);
    }
  }

  // Walks the priorities from the highest number down: keys 0, 1 and 3 give groups in the order 3,
  // 1, 0. DecryptAndVerify relies on this when it creates events from the first timestamp seen.
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
    timestamp::Timestamps group;
    for (const auto& [claim_hash, ts] : it->second) group.push_back(ts);
    out.groups.push_back(std::move(group));
  }
  log.Debug(ctx, out.complete ? "Successfully fetched all timestamps by priority"
                              : "Successfully fetched partial timestamps by priority");
  cancel();
  return out;
}

// Asks the sources in order and takes the first claim found. An empty answer moves on to the next
// source, but an error stops the search, so a later source is not consulted after a failure.
Result<claim::Claim> ClaimVerifier::fetchClaim(const Context& ctx, const std::string& file_hash,
                                               const std::string& claim_hash) const {
  const logs::Logger log = VerificationLogger(file_hash);
  for (const auto& source : claim_fetchers_) {
    if (!source) continue;
    auto found = source->ByHash(ctx, claim_hash);
    if (!found) {
      logs::Failure(log, ctx, found.error(), "Fetch claim hash",
                    {logs::String("claim_hash", claim_hash), {"error", found.error()}});
      return Fail(found.error());
    }
    if (found->has_value()) return **found;
  }
  return Fail("claim not found");
}

// Replays the events in their sorted order, carrying issuer, revoked and retracted from one to the
// next. For example, register by A, revoke by A, register by A ends with revoked false, while
// register by A, revoke by B leaves A's registration in force.
Status ClaimVerifier::enrichVerificationResponseAndEvents(const Context& ctx, const std::string& file_hash,
                                                          VerificationResponse& response, Events events,
                                                          Events all_events, std::span<const std::uint8_t> key) const {
  const logs::Logger log = VerificationLogger(file_hash);
  log.Debug(ctx, "Attempt to build verification response");
  std::string issuer;
  bool revoked = false;
  bool retracted = false;
  bool encrypted = false;

  for (Event& event : events) {
    // Events skipped here or by the schema checks below stay in the response, but do not affect
    // issuer, revocation or retraction.
    if (!event.Claim) continue;
    const claim::Claim& fetched = *event.Claim;
    const auto context = fetched.Document().find("@context");
    if (context == fetched.Document().end() || !context->is_string()) {
      log.Warn(ctx, "Unable to parse Claim Schema");
      continue;
    }
    const std::string& schema = context->get_ref<const std::string&>();
    if (!isSchemaAccepted(schema)) {
      log.Warn(ctx, "Found a schema we don't know. Ignoring", {logs::String("schema", schema)});
      continue;
    }

    auto view = claim::NewClaimV2FromClaim(ctx, fetched);
    if (!view) return Fail(view.error());

    if (fetched.IsEncrypted(ctx)) {
      if (!claim_decryptor_ || key.empty()) {
        // The contents cannot be read, so the event gets no scope or issuer and cannot register,
        // revoke or retract anything.
        response.Authentic = false;
        encrypted = true;
        continue;
      }
      auto plain = NV_TRY(claim_decryptor_->Decrypt(ctx, fetched, key));
      // Replaces the view of the encrypted form, so the fields read below come from the plain
      // claim.
      view = claim::NewClaimV2FromClaim(ctx, plain);
      if (!view) return Fail(view.error());
      encrypted = true;
    }

    const std::string creator = view->Creator();
    event.Scope = view->Scope;
    event.Signature.Level = view->Level;
    event.Signature.Jurisdiction = view->Jurisdiction;
    event.Note = view->Note;
    // The proof type is matched against level and jurisdiction joined by a hyphen: level "x" and
    // jurisdiction "y" select proofs of type "x-y". If several match, the last one's value is
    // kept.
    const std::string pkcs7_type = fmt::format("{}-{}", view->Level, view->Jurisdiction);
    for (const claim::Proof& proof : view->Proof) {
      if (proof.Type == pkcs7_type) event.Signature.Pkcs7Data = proof.Value;
    }

    // One attached identity becomes the issuer, and counts as verified only if it names who
    // verified it. With none, the issuer stays empty for the identity fetcher to fill; more than
    // one is ambiguous and fails the verification.
    if (view->AttachedIdClaims.size() == 1) {
      log.Debug(ctx, "Found one attached and valid id claim, setting that as issuer name");
      const claim::IdClaimV1& id_claim = view->AttachedIdClaims.front();
      identity::Identity attached;
      attached.ID = creator;
      attached.Name = id_claim.Name;
      attached.NameVerified = id_claim.NameVerified;
      attached.Email = id_claim.Email;
      attached.EmailVerified = id_claim.EmailVerified;
      attached.VerifiedBy = id_claim.VerifiedBy;
      attached.Verified = !id_claim.VerifiedBy.empty();
      event.Issuer = std::move(attached);
    } else if (view->AttachedIdClaims.size() > 1) {
      return Fail(ErrInvalid);
    }

    // These flags compare against the issuer as it stood before this event, so they must be
    // computed before the register branch below can set it.
    const bool is_revoked = event.Scope == "revoke" && SameIssuer(issuer, creator);
    const bool has_been_retracted = event.Scope == "retract" && SameIssuer(issuer, creator);
    const bool foreign_revoke = event.Scope == "revoke" && !is_revoked;
    const bool foreign_retract = event.Scope == "retract" && !has_been_retracted;
    const bool foreign_register = event.Scope == "register" && !issuer.empty() && !SameIssuer(issuer, creator);

    // The issuer is passed by value, so the attached identity is still in the event if the lookup
    // fails.
    auto merged = fetchAndMergeIdentity(ctx, file_hash, event.Issuer, creator);
    // An ignored event must not decide the outcome: a failed identity lookup for a non-issuer's
    // claim is only logged, whereas the same failure for an event that counts ends the
    // verification.
    if (foreign_revoke || foreign_retract || foreign_register) {
      if (!merged) {
        log.Warn(ctx, "Best-effort identity enrichment failed for ignored event",
                 {logs::String("scope", event.Scope), logs::String("creator", creator), {"error", merged.error()}});
      } else {
        event.Issuer = std::move(*merged);
      }
    } else {
      if (!merged) return Fail(merged.error());
      event.Issuer = std::move(*merged);
    }

    if (foreign_revoke) {
      log.Info(ctx, "Ignoring revoke claim from non-issuer",
               {logs::String("revoker", creator), logs::String("issuer", issuer)});
    } else if (foreign_retract) {
      log.Info(ctx, "Ignoring retract claim from non-issuer",
               {logs::String("retracter", creator), logs::String("issuer", issuer)});
    } else if (is_revoked) {
      log.Info(ctx, "Event is revoked");
      revoked = true;
    } else {
      if (event.Scope == "register") {
        // The first register event in sorted order fixes the issuer for the rest of the replay;
        // later registers by others cannot replace it.
        if (issuer.empty()) {
          issuer = creator;
          revoked = false;
          retracted = false;
        } else if (SameIssuer(issuer, creator)) {
          // Registering again by the same issuer lifts an earlier revocation or retraction.
          revoked = false;
          retracted = false;
        } else {
          log.Info(ctx, "Ignoring register claim from non-issuer",
                   {logs::String("register_creator", creator), logs::String("issuer", issuer)});
        }
      }
      if (has_been_retracted) retracted = true;
    }
  }

  // Covers ignored events as well, so an unverified stranger's revoke makes this false. It must
  // run before events is moved into the response.
  response.Verified = areAllVerified(events);
  response.Revoked = revoked;
  response.Retracted = retracted;
  response.Encrypted = encrypted;
  response.Events = std::move(events);
  response.AllEvents = std::move(all_events);
  // Set whenever the replay finishes, independently of Authentic, Revoked and Retracted, which
  // callers have to read separately.
  response.Valid = true;
  log.Debug(ctx, "Successfully built verification response");
  return {};
}

// Combines the identity attached to a claim with the one looked up for its creator. Without a
// fetcher, or when the creator is not found, the given identity is returned unchanged, possibly
// empty; other lookup failures are returned as errors.
Result<std::optional<identity::Identity>> ClaimVerifier::fetchAndMergeIdentity(const Context& ctx,
                                                                               const std::string& file_hash,
                                                                               std::optional<identity::Identity> given,
                                                                               const std::string& creator) const {
  const logs::Logger log = VerificationLogger(file_hash);
  log.Debug(ctx, "Attempt to fetch an issuer to merge from identity fetcher");
  if (!identity_fetcher_) {
    log.Debug(ctx, "Identity fetcher not set (optional), ignoring fetch and merge");
    return given;
  }
  identity::FetchResult fetched = identity_fetcher_->ByID(ctx, creator);
  if (!fetched) {
    const auto& failure = fetched.error();
    // A null failure is treated like "not found", so it does not end the verification.
    if (failure && !failure->NotFound()) {
      log.Error(ctx, "Fetch identity", {logs::String("error", failure->Error())});
      return Fail(Err(IdentityFetchFailure{failure}));
    }
    log.Warn(ctx, "Identity can not be found for creator on external fetcher", {logs::String("creator", creator)});
    return given;
  }
  if (!given) return std::optional<identity::Identity>(std::move(*fetched));

  identity::Identity& merged = *given;
  // Attached values take precedence and the looked-up ones only fill gaps: an attached name "A"
  // stays even if the lookup says "B". The ID and e-mail fields are left as given.
  if (merged.Title.empty()) merged.Title = fetched->Title;
  if (merged.Name.empty()) merged.Name = fetched->Name;
  if (merged.VerifiedBy.empty()) merged.VerifiedBy = fetched->VerifiedBy;
  if (merged.Image.empty()) merged.Image = fetched->Image;
  // The lookup can raise Verified but never lower it.
  if (fetched->Verified) merged.Verified = true;
  log.Debug(ctx, "Successfully fetched and merged idClaims issuer with fetched identity");
  return given;
}

}  // namespace norvanta::claims::verifier
