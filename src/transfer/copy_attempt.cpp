#include "transfer/copy_attempt.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "transfer/carried_mode.h"
#include "transfer/chunking.h"
#include "transfer/copy_pair.h"
#include "transfer/digest.h"
#include "transfer/fs_util.h"
#include "transfer/hash_file.h"
#include "transfer/mover.h"

namespace dorvane::transfer {
namespace {

constexpr const char* kSourceChangedText =
    "the source changed while it was copied ({} bytes when opened, {} bytes now, {} bytes read)";
constexpr const char* kMismatchText = "{} checksum mismatch after copy";

Attempt restart() {
  Attempt a;
  a.end = Attempt::Restart;
  return a;
}

Attempt deferred(jobs::FileKey key, std::vector<unsigned char> source_digest) {
  Attempt d;
  d.end = Attempt::Deferred;
  d.key = key;
  d.source_digest = std::move(source_digest);
  return d;
}

// The two files of an attempt, open, and what they were when it opened them.
struct OpenCopy {
  CopyPair pair;
  struct stat source_at {};
  jobs::FileKey dst_key;
  DevicePair devices;
};

std::expected<OpenCopy, CopyError> open_attempt(const FileCopy& copy, uint64_t offset) {
  auto pair = open_copy_pair(copy.source, copy.written, offset);
  if (!pair) return std::unexpected(pair.error());
  OpenCopy open;
  open.pair = std::move(*pair);
  struct stat dst_st {};
  if (::fstat(open.pair.src.get(), &open.source_at) != 0) return std::unexpected(system_error(errno));
  if (::fstat(open.pair.dst.get(), &dst_st) != 0) return std::unexpected(target_error(errno));
  open.dst_key = key_of(dst_st);
  open.devices = {open.source_at.st_dev, dst_st.st_dev};
  ::posix_fadvise(open.pair.src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return open;
}

// Whether an attempt may go on after a pause that closed both files: only when the source
// is unchanged and the target is still the file this attempt wrote, done bytes long.
// Anything else would give a mix of old and new bytes.
bool resumable(const FileCopy& copy, const OpenCopy& open, uint64_t done) {
  const auto s = stat_path(copy.source);
  const auto d = lstat_path(copy.written);
  const struct stat& ref = open.source_at;
  return s && s->st_size == ref.st_size && s->st_mtim.tv_sec == ref.st_mtim.tv_sec &&
         s->st_mtim.tv_nsec == ref.st_mtim.tv_nsec && key_of(*s) == key_of(ref) && d && key_of(*d) == open.dst_key &&
         static_cast<uint64_t>(d->st_size) == done;
}

// Waits out a pause with both files closed, then reopens them at done. Nothing when the
// attempt goes on, else how it ends.
std::optional<Attempt> wait_out_pause(jobs::JobProgress& progress, const FileCopy& copy, OpenCopy& open,
                                      uint64_t done) {
  open.pair.src.reset();
  open.pair.dst.reset();
  if (!progress.wait_out_pause()) return failed_attempt(cancelled_error());
  if (!resumable(copy, open, done)) return restart();
  auto pair = open_copy_pair(copy.source, copy.written, done);
  if (!pair) return failed_attempt(pair.error());
  open.pair = std::move(*pair);
  return std::nullopt;
}

// Moves the bytes chunk by chunk to the source's end, done counting them. Nothing when
// they all arrived, else how the attempt ends.
std::optional<Attempt> move_bytes(jobs::JobProgress& progress, const FileCopy& copy, OpenCopy& open, uint64_t& done,
                                  VerifyHasher* hasher) {
  const size_t chunk = chunk_size_for(copy.size);
  Mover how = first_mover(open.devices, hasher != nullptr);
  for (;;) {
    if (progress.paused()) {
      if (auto end = wait_out_pause(progress, copy, open, done)) return end;
    }
    if (progress.cancelled()) return failed_attempt(cancelled_error());
    auto n = move_chunk(how, open.devices, open.pair.src.get(), open.pair.dst.get(), chunk, hasher);
    if (!n) return failed_attempt(n.error());
    if (*n == 0) return std::nullopt;
    done += *n;
    progress.done_bytes += *n;
    if (progress.after_chunk) progress.after_chunk(progress);
    progress.emit(false);
  }
}

// Whether the source changed between the opening of an attempt (at) and its last chunk
// (now), when done bytes were copied: another size or modification time, or a byte count
// other than the size. The kernel's pseudo-files report a size that says nothing of what
// reading them gives (0, or a page), so they are read to their end as they are.
bool source_changed(int fd, const struct stat& at, const struct stat& now, uint64_t done) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0) {
    switch (fs.f_type) {
      case PROC_SUPER_MAGIC:
      case SYSFS_MAGIC:
      case DEBUGFS_MAGIC:
      case TRACEFS_MAGIC: return false;
    }
  }
  if (now.st_size != at.st_size || now.st_mtim.tv_sec != at.st_mtim.tv_sec || now.st_mtim.tv_nsec != at.st_mtim.tv_nsec)
    return true;
  // A file that reports no size at all (another kind of pseudo-file) is read to its end.
  if (at.st_size == 0) return false;
  return done != static_cast<uint64_t>(at.st_size);
}

// A source that shrank, grew or was rewritten while it was read leaves a copy that matches
// neither its old nor its new content: the attempt fails and the next one starts over.
std::optional<CopyError> check_source_held(const OpenCopy& open, uint64_t done) {
  struct stat now {};
  const int fd = open.pair.src.get();
  if (::fstat(fd, &now) != 0) return system_error(errno);
  if (source_changed(fd, open.source_at, now, done))
    return general_error(fmt::format(kSourceChangedText, open.source_at.st_size, now.st_size, done));
  return std::nullopt;
}

// The copy takes the source's permission bits and modification time; a refusal of either
// is passed over.
void carry_metadata(int dfd, const struct stat& source_at) {
  struct stat copy_st {};
  if (::fstat(dfd, &copy_st) == 0) {
    const mode_t mode = carried_mode(source_at, copy_st);
    while (::fchmod(dfd, mode) != 0 && errno == EINTR) {
    }
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, source_at.st_mtim};
  (void)::futimens(dfd, times);
}

// A verified copy is read back from the device, and a moved file's source is removed only
// once its copy is on the device.
std::optional<CopyError> flush_copy(const jobs::JobProgress& progress, int dfd) {
  if (progress.verify || progress.move) {
    int r;
    while ((r = ::fdatasync(dfd)) != 0 && errno == EINTR) {
    }
    if (r != 0) return target_error(errno);
  }
  if (progress.verify) ::posix_fadvise(dfd, 0, 0, POSIX_FADV_DONTNEED);
  return std::nullopt;
}

// Reads the closed copy back and compares its digest with the source's, which is read
// again first when the attempt did not digest it on the way (it began past the start).
Attempt verify_copy(jobs::JobProgress& progress, const FileCopy& copy,
                    std::optional<std::vector<unsigned char>> source_digest, jobs::FileKey key) {
  progress.phase = JobPhase::Verifying;
  if (!source_digest) {
    auto d = hash_file(progress, copy.source, *progress.verify, false);
    if (!d) return failed_attempt(d.error());
    source_digest = std::move(*d);
  }
  auto copy_digest = hash_file(progress, copy.written, *progress.verify, true);
  if (!copy_digest) {
    CopyError e = copy_digest.error();
    e.on_target = e.kind != ErrorKind::Cancelled;
    return failed_attempt(std::move(e));
  }
  if (*copy_digest != *source_digest)
    return failed_attempt(general_error(fmt::format(kMismatchText, verify_hash_label(*progress.verify))));
  Attempt ok;
  ok.key = key;
  ok.verified = true;
  return ok;
}

}  // namespace

Attempt failed_attempt(CopyError e) {
  Attempt a;
  a.end = Attempt::Failed;
  a.error = std::move(e);
  return a;
}

Attempt copy_attempt(jobs::JobProgress& progress, const FileCopy& copy, uint64_t offset, bool defer) {
  progress.done_bytes = copy.before_bytes + offset;
  progress.verified_bytes = copy.before_verified;
  progress.phase = JobPhase::Copying;

  std::optional<VerifyHasher> hasher;
  if (progress.verify && offset == 0) hasher.emplace(*progress.verify, copy.size);

  auto open = open_attempt(copy, offset);
  if (!open) return failed_attempt(open.error());
  uint64_t done = offset;
  if (auto end = move_bytes(progress, copy, *open, done, hasher ? &*hasher : nullptr)) return std::move(*end);
  if (auto e = check_source_held(*open, done)) return failed_attempt(std::move(*e));

  const int dfd = open->pair.dst.get();
  carry_metadata(dfd, open->source_at);
  if (defer && hasher) return deferred(open->dst_key, hasher->finish());
  if (auto e = flush_copy(progress, dfd)) return failed_attempt(std::move(*e));
  std::optional<std::vector<unsigned char>> source_digest;
  if (hasher) source_digest = hasher->finish();
  open->pair.src.reset();
  open->pair.dst.reset();

  if (progress.verify) return verify_copy(progress, copy, std::move(source_digest), open->dst_key);
  Attempt ok;
  ok.key = open->dst_key;
  return ok;
}

}  // namespace dorvane::transfer
