#pragma once
// The running digest of a verified copy: XXH3-128, SHA-256 or BLAKE3, whichever the job
// chose. Digests are only compared, never shown.
// A hasher belongs to one thread: the job's, or a verify worker's; BLAKE3 over a long input
// also hashes on worker threads of its own (parallel_blake3.h), which stop with the hasher.
// Making one throws when its digest cannot be had: std::runtime_error when SHA-256's
// library cannot be opened, std::bad_alloc when no XXH3 state can be made.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/wire_enums.h"

namespace dorvane::transfer {

class VerifyHasher {
 public:
  static constexpr uint64_t kParallelFrom = 4 << 20;

  // size: the input's expected length, 0 when not known. BLAKE3 hashes an input of
  // kParallelFrom bytes or more on several cores; the digest is the same whatever the
  // input's true length turns out to be.
  explicit VerifyHasher(VerifyHash choice, uint64_t size = 0);
  ~VerifyHasher();
  VerifyHasher(VerifyHasher&&) noexcept;
  VerifyHasher& operator=(VerifyHasher&&) noexcept;

  void update(const void* data, size_t n);
  // Room inside the hasher for the next bytes, to be read straight into and then
  // committed (n of them, from its start) instead of passed to update; empty when the
  // hasher keeps no buffer of its own.
  std::span<char> room();
  void commit(size_t n);
  // The digest bytes (16 for XXH3-128 in its canonical big-endian form, 32 otherwise).
  // The hasher is spent afterwards.
  std::vector<unsigned char> finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// "Xxh3", "Sha256", "Blake3": the choice as named in texts.
std::string_view verify_hash_label(VerifyHash choice);

}  // namespace dorvane::transfer
