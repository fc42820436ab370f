#include "transfer/mover.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "transfer/chunking.h"

namespace dorvane::transfer {
namespace {

// The pair of devices on which copy_file_range was last refused.
thread_local std::optional<DevicePair> g_copy_range_refused;

// The kernel cannot copy this way here (another file system, a pseudo-file, an old kernel
// ...): the next way is tried. None of these may reach the retry rules.
bool kernel_copy_falls_back(int err) {
  return err == EXDEV || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EBADF || err == ETXTBSY ||
         err == ESPIPE;
}

// Errors of a kernel copy that can only come from the target's side.
bool target_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS; }

std::optional<CopyError> write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return target_error(errno);
    }
    if (w == 0) {
      CopyError e = general_error(kZeroWriteText);
      e.on_target = true;
      return e;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

// One chunk read into the piece buffer (or straight into the hasher's own, where it keeps
// one) and written out piece by piece.
std::expected<size_t, CopyError> read_write_chunk(int src, int dst, size_t chunk, VerifyHasher* hasher) {
  size_t got = 0;
  while (got < chunk) {
    const std::span<char> room = hasher ? hasher->room() : std::span<char>();
    char* buf = room.empty() ? piece_buffer() : room.data();
    const size_t want = std::min(room.empty() ? kPiece : room.size(), chunk - got);
    const ssize_t r = ::read(src, buf, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (r == 0) break;
    if (auto e = write_all(dst, buf, static_cast<size_t>(r))) return std::unexpected(*e);
    if (!room.empty()) hasher->commit(static_cast<size_t>(r));
    else if (hasher) hasher->update(buf, static_cast<size_t>(r));
    got += static_cast<size_t>(r);
    // A short read of a regular file is its end; the next chunk's read confirms it.
    if (static_cast<size_t>(r) < want) break;
  }
  return got;
}

}  // namespace

Mover first_mover(const DevicePair& devices, bool digested) {
  if (digested) return Mover::ReadWrite;
  return g_copy_range_refused == devices ? Mover::SendFile : Mover::CopyRange;
}

std::expected<size_t, CopyError> move_chunk(Mover& how, const DevicePair& devices, int src, int dst, size_t chunk,
                                            VerifyHasher* hasher) {
  while (how != Mover::ReadWrite) {
    const ssize_t r = how == Mover::CopyRange ? ::copy_file_range(src, nullptr, dst, nullptr, chunk, 0)
                                              : ::sendfile(dst, src, nullptr, chunk);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) {
      // The end, or a file system that reports nothing to copy: read() decides.
      how = Mover::ReadWrite;
      continue;
    }
    if (errno == EINTR) continue;
    if (!kernel_copy_falls_back(errno))
      return std::unexpected(target_full(errno) ? target_error(errno) : system_error(errno));
    if (how == Mover::CopyRange) {
      if (errno == EXDEV) g_copy_range_refused = devices;
      how = Mover::SendFile;
    } else {
      how = Mover::ReadWrite;
    }
  }
  return read_write_chunk(src, dst, chunk, hasher);
}

}  // namespace dorvane::transfer
