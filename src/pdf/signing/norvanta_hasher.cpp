/*
 * Computes SHA-256 and SHA-512 over the same bytes, with one OpenSSL context for each. Bytes go in
 * through Write in document order, in pieces of any size, and each hex method then closes its own
 * state. Constructors do not report a failed setup; it surfaces as an error from the first Write
 * or hex call.
 */
#include "pdf/signing/norvanta_hasher.hpp"

#include <future>
#include <thread>

#include <openssl/evp.h>

#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"
#include "platform/memory/account.hpp"

namespace norvanta::pdf::signing {

// Below this size a second thread costs more than it saves.
constexpr std::size_t kParallelHashThreshold = std::size_t{1} << 20;

// Owns one digest context. Copying is ruled out because two owners would free the same context.
struct NorvantaHasher::State {
  explicit State(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) {
    ready = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  }
  // Copies a digest already under way; the source is untouched and can be continued separately.
  explicit State(const EVP_MD_CTX* from) : ctx(EVP_MD_CTX_new()) {
    ready = ctx != nullptr && from != nullptr && EVP_MD_CTX_copy_ex(ctx, from) == 1;
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Result<std::size_t> Update(std::span<const std::uint8_t> bytes) {
    if (!ready) return Fail("digest is not initialised");
    if (EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1) return Fail("digest update failed");
    return bytes.size();
  }

  Result<std::string> Finish(std::size_t expected) {
    if (!ready) return Fail("digest is not initialised");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Cleared before finalising, since a finalised context must not be used again without a new
    // initialisation. Later calls then fail with "digest is not initialised".
    ready = false;
    if (EVP_DigestFinal_ex(ctx, out, &size) != 1 || size != expected) return Fail("digest failed");
    return encoding::HexEncode(std::span<const std::uint8_t>(out, size));
  }

  EVP_MD_CTX* ctx;
  bool ready = false;
};

NorvantaHasher::NorvantaHasher()
    : sha512_(std::make_unique<State>(EVP_sha512())), sha256_(std::make_unique<State>(EVP_sha256())) {}
NorvantaHasher::NorvantaHasher(const reader::DigestStates& states)
    : sha512_(std::make_unique<State>(states.Sha512())), sha256_(std::make_unique<State>(states.Sha256())) {}
// Defaulted here and not in the header, because unique_ptr needs the complete State to destroy it.
NorvantaHasher::~NorvantaHasher() = default;
NorvantaHasher::NorvantaHasher(NorvantaHasher&&) noexcept = default;
NorvantaHasher& NorvantaHasher::operator=(NorvantaHasher&&) noexcept = default;

Result<std::size_t> NorvantaHasher::Write(std::span<const std::uint8_t> bytes) {
  const Context ctx;
  Result<std::size_t> n512 = Fail("sha512: not run");
  Result<std::size_t> n256 = Fail("sha256: not run");
  if (bytes.size() >= kParallelHashThreshold) {
    // The task borrows `this` and the span without copying the bytes. Waiting in get() before
    // returning keeps both valid while it runs, and each thread touches only its own state.
    std::future<Result<std::size_t>> other =
        std::async(std::launch::async, memory::Carried([this, bytes] { return sha512_->Update(bytes); }));
    n256 = sha256_->Update(bytes);
    n512 = other.get();
  } else {
    n256 = sha256_->Update(bytes);
    n512 = sha512_->Update(bytes);
  }
  if (!n256) {
    logs::Error(ctx, "unable to write Sha256", {logs::String("error", n256.error().Text())});
    return Fail(n256.error());
  }
  if (!n512) {
    logs::Error(ctx, "unable to write Sha512", {logs::String("error", n512.error().Text())});
    return Fail(n512.error());
  }
  // Equal counts confirm that both digests took in the same amount, so one number can stand for
  // both.
  if (*n256 != *n512) {
    logs::Error(ctx, "sha256 and sha512 write mismatch");
    return Fail("sha256 and sha512 write mismatch");
  }
  return *n256;
}

Result<std::size_t> NorvantaHasher::Write(std::string_view bytes) {
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> NorvantaHasher::Sha512Hex() { return sha512_->Finish(64); }
Result<std::string> NorvantaHasher::Sha256Hex() { return sha256_->Finish(32); }

}  // namespace norvanta::pdf::signing
