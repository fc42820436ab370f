#pragma once
// The memory the multi-threaded codecs may take between them. An xz or zstd coder that
// could use more than one thread first takes a share of one process-wide budget and sizes
// its thread count to fit; the share goes back when the coder ends. A coder that gets
// little or nothing runs with one thread, as it always could, so a share never fails.
// Thread-safe; shares are taken and given back under one lock.
#include <cstdint>

namespace dorvane::archive {

// About 1 GiB for all coders together: a tar.xz unpacked beside a tar.zst being packed
// stays well inside what a desktop has free.
inline constexpr std::uint64_t kCodecMemoryBudget = std::uint64_t{1} << 30;

class CodecMemory {
 public:
  // Up to `wanted` bytes of what the budget has left (possibly 0).
  explicit CodecMemory(std::uint64_t wanted);
  CodecMemory(const CodecMemory&) = delete;
  CodecMemory& operator=(const CodecMemory&) = delete;
  ~CodecMemory();
  std::uint64_t bytes() const { return m_bytes; }
  // Gives back what is above `bytes` (once the coder knows what it needs).
  void shrink_to(std::uint64_t bytes);

 private:
  std::uint64_t m_bytes;
};

// The threads a coder may start: the processors this process may run on, at least 1.
std::uint32_t codec_threads();

}  // namespace dorvane::archive
