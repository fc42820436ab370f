#pragma once
// The steps in which a file's bytes are copied and read back: chunks, the step of pause,
// cancel and progress, and pieces inside a chunk, the step of every byte that passes
// through this process's memory. Runs on a job's thread (each thread has its own piece
// buffer); the only failure is the buffer's allocation, which throws std::bad_alloc.
#include <cstddef>
#include <cstdint>

namespace dorvane::transfer {

// Bytes that pass through user memory (a copy with a digest, a read-back, a file system the
// kernel cannot copy on) move in pieces of this size inside each chunk: a piece stays in the
// processor's cache between the read, the write and the digest, where a whole 4 MiB chunk
// would go out to memory and back for each of them (twice the time on a 2 GiB copy).
inline constexpr size_t kPiece = 128 * 1024;

// clamp(size, 64 KiB, 4 MiB): the chunk size of copying and of reading back.
size_t chunk_size_for(uint64_t size);

// The calling thread's piece buffer of kPiece bytes, made on first use and reused for
// every file after.
char* piece_buffer();

}  // namespace dorvane::transfer
