#include "transfer/chunking.h"

#include <algorithm>

#include "core/io_buffer.h"

namespace dorvane::transfer {
namespace {

constexpr size_t kMinChunk = 64 * 1024;
constexpr size_t kMaxChunk = 4 * 1024 * 1024;

}  // namespace

size_t chunk_size_for(uint64_t size) { return static_cast<size_t>(std::clamp<uint64_t>(size, kMinChunk, kMaxChunk)); }

char* piece_buffer() {
  thread_local IoBuffer buf;
  if (!buf) buf = make_io_buffer(kPiece);
  return buf.get();
}

}  // namespace dorvane::transfer
