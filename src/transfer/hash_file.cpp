#include "transfer/hash_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "transfer/chunking.h"
#include "transfer/digest.h"
#include "transfer/fs_util.h"

namespace dorvane::transfer {
namespace {

// Opens path for reading at pos.
std::expected<Fd, CopyError> open_at(const std::string& path, uint64_t pos, bool reading_copy) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(system_error(errno));
  // What is read back must come from the device, not from pages the copy left cached.
  if (reading_copy) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (::lseek(fd.get(), static_cast<off_t>(pos), SEEK_SET) < 0) return std::unexpected(system_error(errno));
  return fd;
}

// One chunk, read in pieces that are digested while still in the cache, or straight into
// the hasher's own buffer where it keeps one. The count read; end is set when the file
// ended.
std::expected<size_t, CopyError> hash_chunk(int fd, size_t chunk, VerifyHasher& hasher, bool& end) {
  size_t got = 0;
  while (got < chunk) {
    const std::span<char> room = hasher.room();
    char* buf = room.empty() ? piece_buffer() : room.data();
    const ssize_t r = ::read(fd, buf, std::min(room.empty() ? kPiece : room.size(), chunk - got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (r == 0) {
      end = true;
      break;
    }
    if (room.empty()) hasher.update(buf, static_cast<size_t>(r));
    else hasher.commit(static_cast<size_t>(r));
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

std::expected<std::vector<unsigned char>, CopyError> hash_file(jobs::JobProgress& progress, const std::string& path,
                                                               VerifyHash choice, bool reading_copy) {
  if (has_nul(path)) return std::unexpected(final_error(kNulInPathText));
  int err = 0;
  const auto st = stat_path(path, &err);
  if (!st) return std::unexpected(system_error(err));
  VerifyHasher hasher(choice, static_cast<uint64_t>(st->st_size));
  const size_t chunk = chunk_size_for(static_cast<uint64_t>(st->st_size));
  uint64_t pos = 0;
  auto fd = open_at(path, 0, reading_copy);
  if (!fd) return std::unexpected(fd.error());
  for (bool end = false; !end;) {
    if (progress.paused()) {
      fd->reset();
      if (!progress.wait_out_pause()) return std::unexpected(cancelled_error());
      fd = open_at(path, pos, reading_copy);
      if (!fd) return std::unexpected(fd.error());
    }
    if (progress.cancelled()) return std::unexpected(cancelled_error());
    const auto got = hash_chunk(fd->get(), chunk, hasher, end);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    pos += *got;
    if (reading_copy) progress.verified_bytes += *got;
    if (progress.after_chunk) progress.after_chunk(progress);
    progress.emit(false);
  }
  return hasher.finish();
}

}  // namespace dorvane::transfer
