#pragma once
// The two open files of one attempt at copying a regular file. Runs on a job's thread.
// Fails with a CopyError from the open, cut or seek that refused, the target's side
// marked as such.
#include <cstdint>
#include <expected>
#include <string>

#include "transfer/copy_error.h"
#include "transfer/fs_util.h"

namespace dorvane::transfer {

struct CopyPair {
  Fd src;
  Fd dst;
};

// Opens the source for reading and the destination for writing, both at offset: at 0 the
// destination is created or cut to nothing, above 0 it must exist and is cut to offset.
std::expected<CopyPair, CopyError> open_copy_pair(const std::string& source, const std::string& target,
                                                  uint64_t offset);

}  // namespace dorvane::transfer
