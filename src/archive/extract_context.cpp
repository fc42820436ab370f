#include "archive/extract_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/syserr.h"

namespace dorvane::archive {
namespace {

// The archive path of the member whose file stands at the first component of rel that is
// not a folder; `fallback` when none is (the folder vanished meanwhile).
std::string blocking_member(const ExtractContext& ctx, std::string_view rel, std::string_view fallback) {
  for (std::size_t end = 0; end != std::string_view::npos; ++end) {
    end = rel.find('/', end);
    const std::string head(rel.substr(0, end));
    struct stat st;
    if (::fstatat(ctx.tree.root(), head.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      return ctx.prefix.empty() ? head : fmt::format("{}/{}", ctx.prefix, head);
    if (end == std::string_view::npos) break;
  }
  return std::string(fallback);
}

Status write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error_text(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Writes the file `leaf` in the folder dir_fd; the errors do not name the member yet.
Status write_file_in(ExtractContext& ctx, int dir_fd, const std::string& leaf, std::string_view member,
                     const ArchiveEntry* entry, ByteReader& content) {
  constexpr int kFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  FdHandle out(::openat(dir_fd, leaf.c_str(), kFileFlags, 0666));
  if (!out && errno == EEXIST) {
    // An earlier member of the same name (or, in the member cache, an earlier copy): it is
    // replaced, not written through, so a link standing there is removed as a link.
    struct stat st;
    if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return fail(sys_error_text(EISDIR));
    if (::unlinkat(dir_fd, leaf.c_str(), 0) != 0 && errno != ENOENT) return fail(sys_error_text(errno));
    out = FdHandle(::openat(dir_fd, leaf.c_str(), kFileFlags, 0666));
  }
  if (!out) return fail(sys_error_text(errno));
  char* buf = ctx.buffer.get();
  for (;;) {
    // Whole chunks: the decoders hand out smaller pieces, and each chunk costs one write
    // and one progress call.
    std::size_t filled = 0;
    while (filled < kExtractChunk) {
      auto got = content.read(buf + filled, kExtractChunk - filled);
      if (!got) return fail(got.error());
      if (*got == 0) break;
      filled += *got;
    }
    if (filled == 0) break;
    if (auto w = write_all(out.get(), buf, filled); !w) return w;
    ctx.bytes += filled;
    if (!ctx.cb(member, ctx.bytes)) {
      out = FdHandle();
      ::unlinkat(dir_fd, leaf.c_str(), 0);
      return fail_cancelled();
    }
  }
  if (entry) {
    ::fchmod(out.get(), static_cast<mode_t>(entry->mode & 0777) & ~ctx.umask);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {entry->mtime < 0 ? 0 : entry->mtime, 0}};
    ::futimens(out.get(), times);
  }
  if (::close(out.release()) != 0) return fail(sys_error_text(errno));
  return {};
}

}  // namespace

std::string member_error(std::string_view member, std::string_view text) { return fmt::format("{}: {}", member, text); }

Status folder_error(const DestTree::Opened& o, std::string_view member) {
  if (o.outcome == DestTree::Outcome::Link)
    return fail(member_error(member, "refusing to write through a symbolic link"));
  return fail(member_error(member, sys_error_text(o.err)));
}

// In one pass, a file of the archive may already stand where a later member needs a
// folder. Made first, the folder would have stood there and that file would have failed
// with "is a directory"; the same text, naming that file's member, is given, so that the
// error does not depend on whether the archive was listed before.
Status folder_error(const ExtractContext& ctx, const DestTree::Opened& o, std::string_view member,
                    std::string_view rel) {
  if (ctx.folders_as_met && o.outcome == DestTree::Outcome::Error && o.err == ENOTDIR)
    return fail(member_error(blocking_member(ctx, rel, member), sys_error_text(EISDIR)));
  return folder_error(o, member);
}

Status write_member_file(ExtractContext& ctx, std::string_view member, std::string_view rel, const ArchiveEntry* entry,
                         ByteReader& content) {
  auto [parent, name] = split_last(rel);
  auto dir = ctx.tree.folder(parent, true);
  if (dir.outcome != DestTree::Outcome::Ok) return folder_error(ctx, dir, member, parent);
  auto written = write_file_in(ctx, dir.fd, std::string(name), member, entry, content);
  // Stopping is the user's doing, not a failure of this member.
  if (!written && !is_cancelled(written.error())) return fail(member_error(member, written.error()));
  return written;
}

}  // namespace dorvane::archive
