/*
 * Opens both ends of a copy attempt, afresh at offset 0 or to go on from a partial target. The
 * source comes first, so an unreadable source neither creates nor cuts the target.
 */
#include "transfer/copy_pair.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dorvane::transfer {

std::expected<CopyPair, CopyError> open_copy_pair(const std::string& source, const std::string& target,
                                                  uint64_t offset) {
  if (has_nul(source) || has_nul(target)) return std::unexpected(final_error(kNulInPathText));
  CopyPair p;
  p.src = Fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!p.src) return std::unexpected(system_error(errno));
  if (offset == 0) {
    p.dst = Fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!p.dst) return std::unexpected(target_error(errno));
    return p;
  }
  // Without O_CREAT a partial target that has vanished is an error; a newly created one would hold
  // zeros in place of its first offset bytes.
  p.dst = Fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!p.dst) return std::unexpected(target_error(errno));
  int r;
  while ((r = ::ftruncate(p.dst.get(), static_cast<off_t>(offset))) != 0 && errno == EINTR) {
  }
  if (r != 0) return std::unexpected(target_error(errno));
  if (::lseek(p.src.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(system_error(errno));
  if (::lseek(p.dst.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(target_error(errno));
  return p;
}

}  // namespace dorvane::transfer
