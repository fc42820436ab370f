#include "archive/extract_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/write_all.h"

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

// Fills buf with a whole chunk of the content, or with what is left of it: the decoders
// hand out smaller pieces, and each chunk costs one write and one progress call.
Result<std::size_t> fill_chunk(ByteReader& content, char* buf) {
  std::size_t filled = 0;
  while (filled < kExtractChunk) {
    auto got = content.read(buf + filled, kExtractChunk - filled);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// Writes the file `leaf` in the folder dir_fd, starting with the chunk already read when
// there is one; the errors do not name the member yet.
Status write_file_in(ExtractContext& ctx, int dir_fd, const std::string& leaf, std::string_view member,
                     const ArchiveEntry* entry, ByteReader& content, std::optional<Result<std::size_t>> first) {
  auto out = create_member_file(dir_fd, leaf);
  if (!out) return fail(out.error());
  char* buf = ctx.buffer.get();
  for (;;) {
    auto filled = first ? std::move(*first) : fill_chunk(content, buf);
    first.reset();
    if (!filled) return fail(filled.error());
    if (*filled == 0) break;
    if (auto w = write_all(out->get(), std::string_view(buf, *filled)); !w) return w;
    ctx.bytes += *filled;
    if (!ctx.cb(member, ctx.bytes)) {
      *out = FdHandle();
      ::unlinkat(dir_fd, leaf.c_str(), 0);
      return fail_cancelled();
    }
  }
  if (entry) set_member_times_and_mode(out->get(), entry->mode, ctx.umask, entry->mtime);
  if (::close(out->release()) != 0) return fail(sys_error_text(errno));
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
  // The writer threads' failures already name their own members.
  if (ctx.writers) {
    if (auto s = ctx.writers->settle(parent); !s) return s;
  }
  auto dir = ctx.tree.folder(parent, true);
  if (dir.outcome != DestTree::Outcome::Ok) return folder_error(ctx, dir, member, parent);
  const std::string leaf(name);
  std::optional<Result<std::size_t>> first;
  if (ctx.writers) {
    char* buf = ctx.buffer.get();
    first = fill_chunk(content, buf);
    if (*first && **first < kExtractChunk) {
      FileJob job;
      if (!ctx.writer_dir || ctx.writer_dir_rel != parent) {
        FdHandle held(::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0));
        if (!held) return fail(member_error(member, sys_error_text(errno)));
        ctx.writer_dir = std::make_shared<const FdHandle>(std::move(held));
        ctx.writer_dir_rel = std::string(parent);
      }
      job.dir = ctx.writer_dir;
      job.folder = std::string(parent);
      job.leaf = leaf;
      job.member = std::string(member);
      job.data.assign(buf, **first);
      if (entry) {
        job.set_attributes = true;
        job.mode = entry->mode;
        job.umask = ctx.umask;
        job.mtime = entry->mtime;
      }
      job.place = ctx.ordinal;
      if (**first > 0) {
        ctx.bytes += **first;
        if (!ctx.cb(member, ctx.bytes)) return fail_cancelled();
      }
      return ctx.writers->submit(std::move(job));
    }
    // Written here: a file of the path still queued goes first.
    if (auto s = ctx.writers->settle(rel); !s) return s;
  }
  auto written = write_file_in(ctx, dir.fd, leaf, member, entry, content, std::move(first));
  // Stopping is the user's doing, not a failure of this member.
  if (!written && !is_cancelled(written.error())) return fail(member_error(member, written.error()));
  return written;
}

}  // namespace dorvane::archive
