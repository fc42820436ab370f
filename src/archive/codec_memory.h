#pragma once
// The memory the multi-threaded codecs may take between them. An xz or zstd coder that
// could use more than one thread first takes a share of one process-wide budget and sizes
// its thread count to fit; the share goes back when the coder ends. A coder that gets
// little or nothing runs with one thread, as it always could, so a share never fails.
// Thread-safe; shares are taken and given back under one lock.
#include <cstdint>

namespace dorvane::archive {

// A quarter of the machine's memory for all coders together, and at least 1 GiB: what xz
// itself allows its threads. A tar.xz packed in blocks of 24 MiB takes about 165 MiB a
// thread by liblzma's reckoning (less in fact), so on 1 GiB alone it ran on six threads
// where xz -T0 runs on every core; a tar.xz unpacked beside a tar.zst being packed still
// stays well inside what the machine has free. The same figure for the whole run.
std::uint64_t codec_memory_budget();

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
