#include "transfer/copy_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sendfile.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/utf8.h"
#include "files/paths.h"
#include "transfer/carried_mode.h"
#include "transfer/conflict.h"
#include "transfer/digest.h"
#include "transfer/verify_pipeline.h"

namespace dorvane::transfer {
namespace {

constexpr size_t kMinChunk = 64 * 1024;
constexpr size_t kMaxChunk = 4 * 1024 * 1024;
// Bytes that pass through user memory (a copy with a digest, a read-back, a file system the
// kernel cannot copy on) move in pieces of this size inside each chunk: a piece stays in the
// processor's cache between the read, the write and the digest, where a whole 4 MiB chunk
// would go out to memory and back for each of them (twice the time on a 2 GiB copy). The
// chunk stays the step of pause, cancel and progress.
constexpr size_t kPiece = 128 * 1024;
// The largest file whose flush and read-back may run behind the copies that follow it.
constexpr uint64_t kMaxDeferredSize = 1024 * 1024;
constexpr const char* kSpecialFileText = "not a regular file (a named pipe, socket or device); not copied";
constexpr const char* kSourceChangedText =
    "the source changed while it was copied ({} bytes when opened, {} bytes now, {} bytes read)";

// One piece buffer per job thread, reused for every file.
char* piece_buffer() {
  thread_local IoBuffer buf;
  if (!buf) buf = make_io_buffer(kPiece);
  return buf.get();
}

// Where a replacing copy is written until it is complete.
std::string temp_sibling(const std::string& target) {
  static std::atomic<uint64_t> seq{0};
  return files::join_path(files::parent_of(target),
                          fmt::format(".dorvane-copy-{}-{}", static_cast<long>(::getpid()), ++seq));
}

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

// How the bytes of a file travel. Without a digest the kernel copies them page to page,
// never through this process: copy_file_range within one file system, sendfile across two
// (copy_file_range refuses that with EXDEV). With a digest, or where neither call serves,
// they pass through the piece buffer.
enum class Mover { CopyRange, SendFile, ReadWrite };

// The kernel cannot copy this way here (another file system, a pseudo-file, an old kernel
// ...): the next way is tried. None of these may reach the retry rules.
bool kernel_copy_falls_back(int err) {
  return err == EXDEV || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EBADF || err == ETXTBSY ||
         err == ESPIPE;
}

// Errors of a kernel copy that can only come from the target's side.
bool target_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS; }

// The pair of devices on which copy_file_range was last refused, so that a tree copied
// from one file system to another does not ask again for every file.
struct DevicePair {
  dev_t src = 0;
  dev_t dst = 0;
  bool operator==(const DevicePair&) const = default;
};
thread_local std::optional<DevicePair> g_copy_range_refused;

// Moves up to one chunk from src to dst at their file positions and gives the count, 0 at
// the end of the source. The digest, when there is one, gets the bytes right after they
// were written.
std::expected<size_t, CopyError> move_chunk(Mover& how, const DevicePair& devices, int src, int dst, size_t chunk,
                                            VerifyHasher* hasher) {
  for (;;) {
    switch (how) {
      case Mover::CopyRange:
      case Mover::SendFile: {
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
        continue;
      }
      case Mover::ReadWrite: {
        char* buf = piece_buffer();
        size_t got = 0;
        while (got < chunk) {
          const size_t want = std::min(kPiece, chunk - got);
          const ssize_t r = ::read(src, buf, want);
          if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
          }
          if (r == 0) break;
          if (auto e = write_all(dst, buf, static_cast<size_t>(r))) return std::unexpected(*e);
          if (hasher) hasher->update(buf, static_cast<size_t>(r));
          got += static_cast<size_t>(r);
          // A short read of a regular file is its end; the next chunk's read confirms it.
          if (static_cast<size_t>(r) < want) break;
        }
        return got;
      }
    }
  }
}

// Puts the finished copy at its name: an entry there is replaced at once (a folder that
// held the place is removed first, as the policy asked).
std::optional<CopyError> commit_replacement(const std::string& written, const std::string& target) {
  if (auto st = lstat_path(target); st && S_ISDIR(st->st_mode)) {
    if (int e = remove_tree(target)) return target_error(e);
  }
  if (::rename(written.c_str(), target.c_str()) != 0) return target_error(errno);
  return std::nullopt;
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

struct Attempt {
  // Deferred: written and closed, the flush and the check left to the pipeline.
  enum End { Ok, Failed, Restart, Deferred } end = Ok;
  jobs::FileKey key;
  bool verified = false;
  CopyError error;
  std::vector<unsigned char> source_digest;  // Deferred only
};

Attempt failed(CopyError e) {
  Attempt a;
  a.end = Attempt::Failed;
  a.error = std::move(e);
  return a;
}

// One attempt at a regular file, from offset. With defer (a verified copy from offset 0)
// it ends once the copy is written and closed, giving the source's digest.
Attempt copy_attempt(jobs::JobProgress& progress, const std::string& source, const std::string& written,
                     uint64_t offset, uint64_t size, uint64_t before_bytes, uint64_t before_verified,
                     bool defer = false) {
  progress.done_bytes = before_bytes + offset;
  progress.verified_bytes = before_verified;
  progress.phase = "copying";

  std::optional<VerifyHasher> hasher;
  if (progress.verify && offset == 0) hasher.emplace(*progress.verify);
  const size_t chunk = chunk_size_for(size);

  auto pair = open_copy_pair(source, written, offset);
  if (!pair) return failed(pair.error());
  struct stat ref {
  }, dst_st{};
  if (::fstat(pair->src.get(), &ref) != 0) return failed(system_error(errno));
  if (::fstat(pair->dst.get(), &dst_st) != 0) return failed(target_error(errno));
  const jobs::FileKey dst_key = key_of(dst_st);
  ::posix_fadvise(pair->src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const DevicePair devices{ref.st_dev, dst_st.st_dev};
  Mover how = hasher ? Mover::ReadWrite : g_copy_range_refused == devices ? Mover::SendFile : Mover::CopyRange;
  uint64_t done = offset;
  for (;;) {
    if (progress.paused()) {
      pair->src.reset();
      pair->dst.reset();
      if (!progress.wait_out_pause()) return failed(cancelled_error());
      // Both files were closed for the pause. Going on is right only when the source is
      // unchanged and the target is still the file this attempt wrote; anything else
      // would give a mix of old and new bytes, so the attempt starts over.
      const auto s = stat_path(source);
      const auto d = lstat_path(written);
      if (!s || s->st_size != ref.st_size || s->st_mtim.tv_sec != ref.st_mtim.tv_sec ||
          s->st_mtim.tv_nsec != ref.st_mtim.tv_nsec || key_of(*s) != key_of(ref) || !d || key_of(*d) != dst_key ||
          static_cast<uint64_t>(d->st_size) != done) {
        Attempt a;
        a.end = Attempt::Restart;
        return a;
      }
      pair = open_copy_pair(source, written, done);
      if (!pair) return failed(pair.error());
    }
    if (progress.cancelled()) return failed(cancelled_error());

    auto n = move_chunk(how, devices, pair->src.get(), pair->dst.get(), chunk, hasher ? &*hasher : nullptr);
    if (!n) return failed(n.error());
    if (*n == 0) break;
    done += *n;
    progress.done_bytes += *n;
    if (progress.after_chunk) progress.after_chunk(progress);
    progress.emit(false);
  }

  // A source that shrank, grew or was rewritten while it was read leaves a copy that matches
  // neither its old nor its new content: the attempt fails and the next one starts over.
  struct stat now {};
  if (::fstat(pair->src.get(), &now) != 0) return failed(system_error(errno));
  if (source_changed(pair->src.get(), ref, now, done))
    return failed(general_error(fmt::format(kSourceChangedText, ref.st_size, now.st_size, done)));

  const int dfd = pair->dst.get();
  struct stat copy_st {};
  if (::fstat(dfd, &copy_st) == 0) {
    const mode_t mode = carried_mode(ref, copy_st);
    while (::fchmod(dfd, mode) != 0 && errno == EINTR) {
    }
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, ref.st_mtim};
  (void)::futimens(dfd, times);
  if (defer && hasher) {
    Attempt d;
    d.end = Attempt::Deferred;
    d.key = dst_key;
    d.source_digest = hasher->finish();
    return d;
  }
  // A verified copy is read back from the device, and a moved file's source is removed
  // only once its copy is on the device.
  if (progress.verify || progress.move) {
    int r;
    while ((r = ::fdatasync(dfd)) != 0 && errno == EINTR) {
    }
    if (r != 0) return failed(target_error(errno));
  }
  if (progress.verify) ::posix_fadvise(dfd, 0, 0, POSIX_FADV_DONTNEED);
  std::optional<std::vector<unsigned char>> source_digest;
  if (hasher) source_digest = hasher->finish();
  pair->src.reset();
  pair->dst.reset();

  Attempt ok;
  ok.key = dst_key;
  if (progress.verify) {
    progress.phase = "verifying";
    if (!source_digest) {
      auto d = hash_file(progress, source, *progress.verify, false);
      if (!d) return failed(d.error());
      source_digest = std::move(*d);
    }
    auto copy_digest = hash_file(progress, written, *progress.verify, true);
    if (!copy_digest) {
      CopyError e = copy_digest.error();
      e.on_target = e.kind != ErrorKind::Cancelled;
      return failed(std::move(e));
    }
    if (*copy_digest != *source_digest)
      return failed(general_error(fmt::format("{} checksum mismatch after copy", verify_hash_label(*progress.verify))));
    ok.verified = true;
  }
  return ok;
}

void finish_file(jobs::JobProgress& progress, uint64_t before_bytes, uint64_t before_verified, uint64_t size) {
  progress.phase = "copying";
  progress.done_bytes = before_bytes + size;
  progress.verified_bytes = before_verified + (progress.verify ? size : 0);
  ++progress.done_files;
  progress.emit(false);
}

std::expected<std::string, CopyError> read_link(const std::string& path, size_t hint) {
  std::string buf(std::max<size_t>(hint + 1, 256), '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(system_error(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

CopyResult copy_link(jobs::JobProgress& progress, const std::string& source, const ConflictOutcome& outcome,
                     const struct stat& source_st) {
  const std::string& target = outcome.target;
  const auto fail_link = [&](const CopyError& e) {
    progress.record(source, target, "failed", 0, named_target(e, target).text);
    return CopyResult::NotCopied;
  };
  auto text = read_link(source, static_cast<size_t>(source_st.st_size));
  if (!text) return fail_link(text.error());
  const std::string written = outcome.replace ? temp_sibling(target) : target;
  if (::symlink(text->c_str(), written.c_str()) != 0) return fail_link(target_error(errno));
  if (outcome.replace) {
    if (auto e = commit_replacement(written, target)) {
      ::unlink(written.c_str());
      return fail_link(*e);
    }
  }
  if (auto st = lstat_path(target)) progress.remember_created(key_of(*st), target);
  progress.record(source, target, "done", 0);
  return CopyResult::Copied;
}

// Takes a file from an attempt's outcome (first, or a new attempt from offset) through its
// retries to its record.
CopyResult conclude(jobs::JobProgress& progress, const std::string& source, const std::string& dest,
                    const std::string& written, bool replace, uint64_t size, uint64_t before_bytes,
                    uint64_t before_verified, std::optional<Attempt> first, uint64_t offset = 0) {
  uint32_t retries = 0;
  for (;;) {
    Attempt a = first ? std::move(*first)
                      : copy_attempt(progress, source, written, offset, size, before_bytes, before_verified);
    first.reset();
    if (a.end == Attempt::Restart) {
      offset = 0;
      continue;
    }
    if (a.end == Attempt::Ok && replace) {
      if (auto e = commit_replacement(written, dest)) a = failed(*e);
    }
    if (a.end == Attempt::Ok) {
      progress.remember_created(a.key, dest);
      if (a.verified) {
        ++progress.verified;
        progress.record(source, dest, "verified", size);
      } else {
        progress.record(source, dest, "done", size);
      }
      finish_file(progress, before_bytes, before_verified, size);
      return CopyResult::Copied;
    }
    // The record names the source: where the target failed, the text names it.
    const CopyError e = named_target(std::move(a.error), dest);
    if (e.kind == ErrorKind::Cancelled) {
      ::unlink(written.c_str());
      return CopyResult::Cancelled;
    }
    if (e.kind == ErrorKind::Retried && retries < progress.retry_limit) {
      ++retries;
      progress.current = fmt::format("{} \u2014 retry {}/{} after: {}", lossy_utf8(source), retries,
                                     progress.retry_limit, e.text);
      progress.emit(true);
      if (progress.wait_retry_delay()) {
        ::unlink(written.c_str());
        return CopyResult::Cancelled;
      }
      offset = 0;
      continue;
    }
    ::unlink(written.c_str());
    progress.record(source, dest, "failed", size, e.text);
    finish_file(progress, before_bytes, before_verified, size);
    return CopyResult::NotCopied;
  }
}

}  // namespace

size_t chunk_size_for(uint64_t size) { return static_cast<size_t>(std::clamp<uint64_t>(size, kMinChunk, kMaxChunk)); }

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

std::expected<std::vector<unsigned char>, CopyError> hash_file(jobs::JobProgress& progress, const std::string& path,
                                                               VerifyHash choice, bool reading_copy) {
  VerifyHasher hasher(choice);
  if (has_nul(path)) return std::unexpected(final_error(kNulInPathText));
  int err = 0;
  const auto st = stat_path(path, &err);
  if (!st) return std::unexpected(system_error(err));
  const size_t chunk = chunk_size_for(static_cast<uint64_t>(st->st_size));
  char* buf = piece_buffer();
  const auto open_at = [&](uint64_t pos) -> std::expected<Fd, CopyError> {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(system_error(errno));
    // What is read back must come from the device, not from pages the copy left cached.
    if (reading_copy) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (::lseek(fd.get(), static_cast<off_t>(pos), SEEK_SET) < 0) return std::unexpected(system_error(errno));
    return fd;
  };
  uint64_t pos = 0;
  auto fd = open_at(0);
  if (!fd) return std::unexpected(fd.error());
  for (bool end = false; !end;) {
    if (progress.paused()) {
      fd->reset();
      if (!progress.wait_out_pause()) return std::unexpected(cancelled_error());
      fd = open_at(pos);
      if (!fd) return std::unexpected(fd.error());
    }
    if (progress.cancelled()) return std::unexpected(cancelled_error());
    // One chunk, read in pieces that are digested while still in the cache.
    size_t got = 0;
    while (got < chunk) {
      const ssize_t r = ::read(fd->get(), buf, std::min(kPiece, chunk - got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error(errno));
      }
      if (r == 0) {
        end = true;
        break;
      }
      hasher.update(buf, static_cast<size_t>(r));
      got += static_cast<size_t>(r);
    }
    if (got == 0) break;
    pos += got;
    if (reading_copy) progress.verified_bytes += got;
    if (progress.after_chunk) progress.after_chunk(progress);
    progress.emit(false);
  }
  return hasher.finish();
}

CopyResult copy_one_file(jobs::JobProgress& progress, const std::string& source, const std::string& target,
                         const struct stat& source_st) {
  const uint64_t size = static_cast<uint64_t>(source_st.st_size);
  // Only a small regular file of a verified copy (not a move, whose sources go only once
  // their copies are checked) may leave its check to the pipeline. Anything else waits for
  // the checks in flight first: its counters start from theirs.
  VerifyPipeline* const pipeline = VerifyPipeline::current();
  const bool deferrable = pipeline && progress.verify && !progress.move && S_ISREG(source_st.st_mode) &&
                          size <= kMaxDeferredSize;
  if (pipeline && !deferrable) pipeline->drain();
  uint64_t before_bytes = progress.done_bytes;
  uint64_t before_verified = progress.verified_bytes;
  const auto finish = [&](CopyResult r) {
    finish_file(progress, before_bytes, before_verified, size);
    return r;
  };

  // A named pipe, socket or device is passed over before any conflict is settled, so an
  // existing entry at its name is never removed for nothing.
  if (!S_ISREG(source_st.st_mode) && !S_ISLNK(source_st.st_mode)) {
    ++progress.skipped;
    progress.record(source, target, "skipped", 0, std::string(kSpecialFileText));
    return finish(CopyResult::NotCopied);
  }

  ConflictOutcome outcome = resolve_conflict(progress, source_st, source, target);
  const bool defer = deferrable && outcome.kind == ConflictOutcome::Proceed && outcome.offset == 0 && !outcome.replace;
  if (pipeline && !defer && !pipeline->empty()) {
    pipeline->drain();
    before_bytes = progress.done_bytes;
    before_verified = progress.verified_bytes;
  }
  switch (outcome.kind) {
    case ConflictOutcome::Error:
      progress.record(source, target, "failed", size, outcome.error.text);
      return finish(CopyResult::NotCopied);
    case ConflictOutcome::Skip:
      ++progress.skipped;
      progress.record(source, target, "skipped", size);
      return finish(CopyResult::NotCopied);
    case ConflictOutcome::Complete: {
      if (!progress.verify) {
        progress.record(source, target, "complete", size);
        return finish(CopyResult::Copied);
      }
      // With a verification chosen, equal size and time are not proof enough: a move
      // would remove its source on that word alone.
      progress.current = lossy_utf8(source);
      progress.phase = "verifying";
      auto a = hash_file(progress, source, *progress.verify, false);
      std::expected<std::vector<unsigned char>, CopyError> b = std::unexpected(CopyError{});
      if (a) b = hash_file(progress, target, *progress.verify, true);
      if (!a || !b) {
        const CopyError& e = !a ? a.error() : b.error();
        if (e.kind == ErrorKind::Cancelled) return CopyResult::Cancelled;
        progress.record(source, target, "failed", size,
                        !a ? e.text : fmt::format("{}: {}", lossy_utf8(target), e.text));
        return finish(CopyResult::NotCopied);
      }
      if (*a == *b) {
        progress.record(source, target, "complete", size);
        return finish(CopyResult::Copied);
      }
      // The contents differ after all: copied again, replacing the target once complete.
      progress.verified_bytes = before_verified;
      outcome.kind = ConflictOutcome::Proceed;
      outcome.target = target;
      outcome.offset = 0;
      outcome.replace = true;
      break;
    }
    case ConflictOutcome::Proceed: break;
  }
  const std::string& dest = outcome.target;
  progress.current = lossy_utf8(source);

  if (S_ISLNK(source_st.st_mode)) {
    return finish(copy_link(progress, source, outcome, source_st));
  }

  const std::string written = outcome.replace ? temp_sibling(dest) : dest;
  // A small verified copy leaves its flush and read-back to the pipeline and goes on with
  // the next file; its record is made when its check is settled.
  if (defer) {
    Attempt a = copy_attempt(progress, source, written, 0, size, before_bytes, before_verified, true);
    if (a.end == Attempt::Deferred) {
      PendingCheck check;
      check.source = source;
      check.dest = dest;
      check.size = size;
      check.key = a.key;
      check.source_digest = std::move(a.source_digest);
      // Known at once, so that a later name differing only in case finds it.
      progress.remember_created(a.key, dest);
      pipeline->submit(std::move(check));
      return CopyResult::Pending;
    }
    return conclude(progress, source, dest, written, false, size, before_bytes, before_verified, std::move(a));
  }
  return conclude(progress, source, dest, written, outcome.replace, size, before_bytes, before_verified, std::nullopt,
                  outcome.offset);
}

bool settle_check(jobs::JobProgress& progress, PendingCheck& check) {
  // Later files have been counted since: the file's own share is taken back from here.
  const uint64_t before_bytes = progress.done_bytes - check.size;
  const uint64_t before_verified = progress.verified_bytes;
  Attempt a;
  if (check.error) {
    a = failed(std::move(*check.error));
  } else {
    // Read back as a whole by a worker: verifiedBytes grows chunk by chunk here, as when
    // the job thread reads it back itself.
    a.key = check.key;
    a.verified = true;
    progress.phase = "verifying";
    const size_t chunk = chunk_size_for(check.size);
    for (uint64_t at = 0; at < check.size;) {
      at = std::min<uint64_t>(check.size, at + chunk);
      progress.verified_bytes = before_verified + at;
      if (progress.after_chunk) progress.after_chunk(progress);
      progress.emit(false);
    }
  }
  progress.current = lossy_utf8(check.source);
  return conclude(progress, check.source, check.dest, check.dest, false, check.size, before_bytes, before_verified,
                  std::move(a)) != CopyResult::Cancelled;
}

}  // namespace dorvane::transfer
