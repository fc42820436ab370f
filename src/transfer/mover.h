#pragma once
// How the bytes of a file travel from its open source to its open copy, one chunk at a
// time. Without a digest the kernel copies them page to page, never through this process:
// copy_file_range within one file system, sendfile across two (copy_file_range refuses
// that with EXDEV). With a digest, or where neither call serves, they pass through the
// piece buffer. Runs on a job's thread, which remembers the devices that last refused
// copy_file_range. A way the kernel cannot copy is no failure (the next way is tried);
// anything else ends the chunk with a CopyError, a full target's or a write's as the
// target's own.
#include <sys/types.h>

#include <cstddef>
#include <expected>

#include "transfer/copy_error.h"
#include "transfer/digest.h"

namespace dorvane::transfer {

enum class Mover { CopyRange, SendFile, ReadWrite };

// The devices of a copy's source and target.
struct DevicePair {
  dev_t src = 0;
  dev_t dst = 0;
  bool operator==(const DevicePair&) const = default;
};

// The way a file between these devices starts: through the piece buffer when it is
// digested, else the kernel's copy, skipping copy_file_range where this thread last saw
// it refused between the same devices (a tree copied from one file system to another
// asks once, not for every file).
Mover first_mover(const DevicePair& devices, bool digested);

// Moves up to one chunk from src to dst at their file positions and gives the count, 0 at
// the end of the source. how moves on to the next way when the current one cannot serve.
// The digest, when there is one, gets the bytes right after they were written.
std::expected<size_t, CopyError> move_chunk(Mover& how, const DevicePair& devices, int src, int dst, size_t chunk,
                                            VerifyHasher* hasher);

}  // namespace dorvane::transfer
