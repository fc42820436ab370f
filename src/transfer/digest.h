#pragma once
// The running digest of a verified copy: XXH3-128, SHA-256 or BLAKE3, whichever the job
// chose. Digests are only compared, never shown.
// A hasher belongs to one thread: the job's, or a verify worker's. Making one throws when its
// digest cannot be had: std::runtime_error when SHA-256's library cannot be opened,
// std::bad_alloc when no XXH3 state can be made.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/wire_enums.h"

namespace dorvane::transfer {

class VerifyHasher {
 public:
  explicit VerifyHasher(VerifyHash choice);
  ~VerifyHasher();
  VerifyHasher(VerifyHasher&&) noexcept;
  VerifyHasher& operator=(VerifyHasher&&) noexcept;

  void update(const void* data, size_t n);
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
