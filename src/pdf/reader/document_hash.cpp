#include "pdf/reader/document_hash.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pdf/reader/background_pieces.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/files/stream_size.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/weighed_room.hpp"

namespace norvanta::pdf::reader {

namespace {

// Each chunk is hashed by both digests at once, one of them on a second thread; large enough
// that starting that thread costs nothing against hashing the chunk.
constexpr std::size_t kHashChunk = 4 << 20;

}  // namespace

// The digests are a member of BackgroundHash's state, so their type is named, not local.
namespace hashing {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One long-lived thread beside the caller's: a job is handed over with Start and waited for
// with Wait, with no thread started per job (the SHA digests beside Keccak-256, the read of the
// next chunk beside the hashing of this one).
class HelperThread {
 public:
  // Its jobs count their memory to the account of the thread that made it.
  HelperThread() : thread_(memory::Carried([this] { Run(); })) {}
  ~HelperThread() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // One job at a time: Wait for the last before starting the next.
  void Start(std::function<Status()> job) {
    {
      std::lock_guard lock(mu_);
      job_ = std::move(job);
    }
    cv_.notify_all();
  }
  Status Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !job_; });
    return std::exchange(result_, Status{});
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return job_ || closing_; });
      if (!job_) return;
      lock.unlock();
      Status done;
      try {
        done = job_();
      } catch (const std::bad_alloc&) {
        done = Fail(memory::FailedAllocation());
      }
      lock.lock();
      result_ = std::move(done);
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<Status()> job_;  // set while a job waits or runs
  bool closing_ = false;
  Status result_;
  std::thread thread_;  // last: it starts once everything above is ready
};

// The two digests of the hash table, fed side by side.
class WholeDocumentDigests {
 public:
  // With `keep_states`, a SHA-256 is fed too, and States gives the SHA-256 and SHA-512 states
  // to continue from.
  Status Init(bool keep_states) {
    sha512_.reset(EVP_MD_CTX_new());
    if (!sha512_ || EVP_DigestInit_ex(sha512_.get(), EVP_sha512(), nullptr) != 1) {
      return Fail("sha512: cannot initialise digest");
    }
    if (keep_states) {
      sha256_.reset(EVP_MD_CTX_new());
      if (!sha256_ || EVP_DigestInit_ex(sha256_.get(), EVP_sha256(), nullptr) != 1) {
        return Fail("sha256: cannot initialise digest");
      }
    }
    return {};
  }

  // Both digests on this thread, for small pieces.
  Status UpdateHere(const std::uint8_t* data, std::size_t size) {
    keccak_.Update(std::span(data, size));
    return UpdateSha(data, size);
  }

  // Keccak-256 on this thread and the SHA digests on their own thread, over the same bytes.
  Status Update(const std::uint8_t* data, std::size_t size) {
    if (!sha_thread_) sha_thread_ = std::make_unique<HelperThread>();
    sha_thread_->Start([this, data, size] { return UpdateSha(data, size); });
    keccak_.Update(std::span(data, size));
    return sha_thread_->Wait();
  }

  // The SHA-256 and SHA-512 states after every byte fed, when kept; once, before Finish.
  Result<std::shared_ptr<const DigestStates>> States() {
    if (!sha256_) return std::shared_ptr<const DigestStates>();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha512(EVP_MD_CTX_new());
    if (!sha512 || EVP_MD_CTX_copy_ex(sha512.get(), sha512_.get()) != 1) return Fail("sha512: cannot copy digest");
    return std::make_shared<const DigestStates>(sha256_.release(), sha512.release(), size_);
  }

  Result<model::Hashes> Finish() {
    sha_thread_.reset();
    const crypto::Digest256 keccak = keccak_.Final();
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> sha{};
    unsigned int sha_size = 0;
    if (EVP_DigestFinal_ex(sha512_.get(), sha.data(), &sha_size) != 1 || sha_size != 64) {
      return Fail("sha512: digest failed");
    }
    model::Hashes hashes;
    hashes.push_back({std::string(model::kHashSourceWholeDocument), std::string(model::kHashAlgorithmKeccak256),
                      "0x" + encoding::HexEncode(keccak)});
    hashes.push_back({std::string(model::kHashSourceWholeDocument), std::string(model::kHashAlgorithmSHA512),
                      "0x" + encoding::HexEncode(std::span(sha.data(), sha_size))});
    return hashes;
  }

 private:
  Status UpdateSha(const std::uint8_t* data, std::size_t size) {
    if (EVP_DigestUpdate(sha512_.get(), data, size) != 1) return Fail("sha512: digest failed");
    if (sha256_ && EVP_DigestUpdate(sha256_.get(), data, size) != 1) return Fail("sha256: digest failed");
    size_ += size;
    return {};
  }

  crypto::Keccak256Hasher keccak_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha512_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha256_;  // only when the states are kept
  std::size_t size_ = 0;
  std::unique_ptr<HelperThread> sha_thread_;  // last: it ends before the digests it feeds
};

}  // namespace hashing

namespace {

using hashing::HelperThread;
using hashing::WholeDocumentDigests;

// Pieces from here on are hashed by both digests side by side.
constexpr std::size_t kParallelPiece = std::size_t{1} << 20;

}  // namespace

struct BackgroundHash::State {
  explicit State(bool keep_states) : ready(digests.Init(keep_states)) {}
  hashing::WholeDocumentDigests digests;
  Status ready;
  BackgroundPieces pieces{[this](std::string_view piece) -> Status {
    if (!ready) return Fail(ready.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
    return piece.size() >= kParallelPiece ? digests.Update(data, piece.size()) : digests.UpdateHere(data, piece.size());
  }};
  bool finished = false;
  std::shared_ptr<const DigestStates> states;
};

BackgroundHash::BackgroundHash(bool keep_states) : state_(std::make_unique<State>(keep_states)) {}

BackgroundHash::~BackgroundHash() = default;

void BackgroundHash::Add(std::string_view piece) { state_->pieces.Add(piece); }

void BackgroundHash::Drain() { state_->pieces.Drain(); }

Result<model::Hashes> BackgroundHash::Finish() {
  if (state_->finished) return Fail("hashes already taken");
  state_->finished = true;
  NV_TRY(state_->pieces.Close());
  if (!state_->ready) return Fail(state_->ready.error());
  auto states = NV_TRY(state_->digests.States());
  state_->states = std::move(states);
  return state_->digests.Finish();
}

std::shared_ptr<const DigestStates> BackgroundHash::States() const { return state_->states; }

namespace {

// A chunk buffer mapped by the program itself, on huge pages where the kernel offers them:
// filling a fresh chunk page by page costs a page fault every 4 KiB, which on a large document
// adds a tenth to the system time of hashing it. The mapping is the chunk's own and goes back to
// the system with it: the hint never lands on memory the allocator owns and hands out again.
// Not zero-filled beyond what the kernel gives: only what is read is looked at.
class Chunk {
 public:
  // A chunk of `size` bytes, a multiple of the page size.
  explicit Chunk(std::size_t size) : size_(size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // A whole number of huge pages is mapped with a huge page's room to spare, then cut to a
    // chunk that starts on a huge page.
    const std::size_t spare = size % kHugePage == 0 ? kHugePage : 0;
    void* mapped = ::mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::uint8_t*>(mapped);
    const std::size_t lead =
        spare == 0 ? 0 : (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    if (lead > 0) (void)::munmap(start, lead);
    if (spare > lead) (void)::munmap(start + lead + size, spare - lead);
    data_ = start + lead;
    // Memory of the request's like any other (account.hpp).
    memory::CountMapping(size_);
#ifdef MADV_HUGEPAGE
    if (spare != 0) (void)::madvise(data_, size_, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
#endif
  }
  ~Chunk() {
    (void)::munmap(data_, size_);
    memory::UncountMapping(size_);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  std::uint8_t* get() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

// The size of the chunks that read a stream: kHashChunk, or less where the stream tells that all
// of it fits in less (a one-page document is read through a few KiB, not through 8 MiB); one byte
// more than it tells, in whole pages, so the first read finds its end.
std::size_t ChunkSize(std::istream& document) {
  const std::optional<std::size_t> left = files::RemainingSizeHint(document);
  if (!left || *left >= kHashChunk) return kHashChunk;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (*left + 1 + page - 1) / page * page;
}

// Reads the rest of the stream in chunks and hands each to `hash`, while the next chunk is read on
// a thread of its own: reading and hashing overlap. A read error ends it.
Status ReadAhead(const Context& ctx, std::istream& document,
                 const std::function<Status(const std::uint8_t*, std::size_t)>& hash) {
  const std::size_t size = ChunkSize(document);
  // The second chunk is made once the first is full: a stream that fits one needs no other.
  std::array<std::optional<Chunk>, 2> chunks;
  chunks[0].emplace(size);
  auto read = [&document](Chunk& chunk) -> Result<std::size_t> {
    document.read(reinterpret_cast<char*>(chunk.get()), static_cast<std::streamsize>(chunk.size()));
    if (document.bad()) return Fail("read document: " + files::StreamFailure(document));
    return static_cast<std::size_t>(document.gcount());
  };
  Result<std::size_t> got = read(*chunks[0]);
  std::optional<HelperThread> reader;
  for (std::size_t i = 0;; ++i) {
    if (!got) return Fail(got.error());
    if (Err e = ctx.Error()) return Fail(e);
    const std::size_t filled = *got;
    const bool last = filled < size;
    if (!last) {
      if (!chunks[1]) chunks[1].emplace(size);
      if (!reader) reader.emplace();
      reader->Start([&, next = i + 1]() -> Status {
        got = read(*chunks[next % 2]);
        return {};
      });
    }
    Status hashed = hash(chunks[i % 2]->get(), filled);
    if (!last) (void)reader->Wait();
    if (!hashed) return hashed;
    if (last) return {};
  }
}

}  // namespace

Result<model::Hashes> Hash(const Context& ctx, std::istream& document) {
  WholeDocumentDigests digests;
  NV_TRY(digests.Init(false));
  NV_TRY(
      ReadAhead(ctx, document, [&](const std::uint8_t* data, std::size_t size) { return digests.Update(data, size); }));
  return digests.Finish();
}

namespace {

// The document over `bytes`, all of them handed to `hash`, once `meanwhile` ran over them and the
// hashes are made.
Result<std::unique_ptr<HashedDocument>> Completed(std::string& bytes, BackgroundHash& hash,
                                                  const BytesWork& meanwhile) {
  if (meanwhile) NV_TRY(meanwhile(bytes));
  auto hashes = NV_TRY(hash.Finish());
  return std::make_unique<HashedDocument>(std::move(bytes), std::move(hashes), hash.States());
}

// Pieces of a document in memory as the hashing thread takes them.
constexpr std::size_t kHeldPiece = std::size_t{16} << 20;

}  // namespace

Result<std::unique_ptr<HashedDocument>> ReadHashed(const Context& ctx, std::istream& document, std::size_t spare,
                                                   const BytesWork& meanwhile) {
  std::string bytes;
  BackgroundHash hash(/*keep_states=*/true);  // after the bytes: it stops before they go
  NV_TRY(ReadWholeStreamInto(ctx, document, bytes, spare, [&hash](std::string_view piece) {
    if (piece.empty()) {
      hash.Drain();
    } else {
      hash.Add(piece);
    }
  }));
  return Completed(bytes, hash, meanwhile);
}

Result<std::unique_ptr<HashedDocument>> HashHeld(std::string bytes, std::size_t spare, const BytesWork& meanwhile) {
  std::string held = std::move(bytes);
  NV_TRY(memory::ReserveWeighed(held, held.size() + spare));
  BackgroundHash hash(/*keep_states=*/true);  // after the bytes: it stops before they go
  const std::string_view all(held);
  for (std::size_t at = 0; at < all.size(); at += kHeldPiece) hash.Add(all.substr(at, kHeldPiece));
  return Completed(held, hash, meanwhile);
}

Result<std::string> HashKeccak256(const Context& ctx, std::istream& document) {
  crypto::Keccak256Hasher keccak;
  NV_TRY(ReadAhead(ctx, document, [&](const std::uint8_t* data, std::size_t size) -> Status {
    keccak.Update(std::span(data, size));
    return {};
  }));
  return "0x" + encoding::HexEncode(keccak.Final());
}

Result<std::string> hashKeccak256(std::span<const std::uint8_t> data) {
  return "0x" + encoding::HexEncode(crypto::Keccak256(data));
}

Result<std::string> hashSha512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha512(), nullptr) != 1) {
    return Fail("sha512: digest failed");
  }
  return "0x" + encoding::HexEncode(std::span(digest.data(), size));
}

}  // namespace norvanta::pdf::reader
