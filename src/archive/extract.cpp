#include "archive/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "archive/byte_stream.h"
#include "archive/codecs.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/sevenzip.h"
#include "archive/tar_reader.h"
#include "archive/zip_reader.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "files/removal.h"

namespace dorvane::archive {
namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string refusal(std::string_view member) {
  return fmt::format("{}: refusing to write through a symbolic link", member);
}

// The process's umask, read without changing it (changing it, even for a moment, would
// race with files other threads create).
mode_t current_umask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        found = true;
        break;
      }
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

// mkdir -p for a folder the caller chose (links followed: it is the caller's own path).
int make_dirs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (path != "/" && !path.empty()) {
    if (int e = make_dirs(files::parent_of(path)); e != 0) return e;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// A folder told by its device and inode.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FolderId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
using MadeFolders = std::set<FolderId>;

// The folders below the destination, opened one component at a time without following
// links. The folder of the last call stays open, so members of one folder (the usual
// order in archives) cost one lookup each.
class DestTree {
 public:
  explicit DestTree(FdHandle root) : m_root(std::move(root)) {}

  enum class Outcome { Ok, Link, Missing, Error };
  struct Opened {
    Outcome outcome;
    int fd = -1;  // borrowed: valid until the next call
    int err = 0;
  };

  // The folder at rel ("" for the destination itself), created when missing and create.
  Opened folder(std::string_view rel, bool create) {
    if (rel.empty()) return {Outcome::Ok, m_root.get()};
    if (m_cached && rel == m_cached_rel) return {Outcome::Ok, m_cached.get()};
    int cur = m_root.get();
    FdHandle held;
    std::string_view rest = rel;
    // Continue from the cached folder when it is an ancestor of rel.
    if (m_cached && rel.size() > m_cached_rel.size() && rel.starts_with(m_cached_rel) &&
        rel[m_cached_rel.size()] == '/') {
      rest.remove_prefix(m_cached_rel.size() + 1);
      held = FdHandle(::fcntl(m_cached.get(), F_DUPFD_CLOEXEC, 0));
      if (!held) return {Outcome::Error, -1, errno};
      cur = held.get();
    }
    while (!rest.empty()) {
      auto slash = rest.find('/');
      std::string comp(rest.substr(0, slash));
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
      int fd = ::openat(cur, comp.c_str(), kDirFlags);
      if (fd < 0 && errno == ENOENT && create) {
        const bool made = ::mkdirat(cur, comp.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return {Outcome::Error, -1, errno};
        fd = ::openat(cur, comp.c_str(), kDirFlags);
        if (struct stat st; made && fd >= 0 && ::fstat(fd, &st) == 0) m_made.insert(FolderId{st.st_dev, st.st_ino});
      }
      if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (::fstatat(cur, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          return {Outcome::Link, -1, ELOOP};
        return {err == ENOENT ? Outcome::Missing : Outcome::Error, -1, err};
      }
      held = FdHandle(fd);
      cur = fd;
    }
    m_cached = std::move(held);
    m_cached_rel = std::string(rel);
    return {Outcome::Ok, m_cached.get()};
  }

  int root() const { return m_root.get(); }
  // The folders this tree made (not those that were there already).
  const MadeFolders& made() const { return m_made; }

 private:
  FdHandle m_root;
  MadeFolders m_made;
  FdHandle m_cached;
  std::string m_cached_rel;
};

// A link member, made only after every file was written.
struct DeferredLink {
  enum class Kind {
    Symbolic,  // link: the target text
    Hard,      // link: the member path of a file this extraction writes
    // A hard link to a member this extraction does not write (not chosen, or above the
    // prefix): the user asked for the file, so it gets that member's data, found in a
    // second pass over the archive.
    DataOf,
  };
  enum class Data { Missing, Written, SameAs, Unreadable };

  std::string target;  // relative to the destination
  std::string link;
  Kind kind = Kind::Symbolic;
  std::string member;         // the link member's own path, for progress and failures
  std::string source;         // DataOf: the cleaned path of the member linked to ("" when refused)
  std::uint64_t ordinal = 0;  // DataOf: the link member's place among the archive's entries
  bool dropped = false;       // a later member wrote the same path
  Data data = Data::Missing;  // DataOf: what the second pass found
  std::size_t same_as = 0;    // Data::SameAs: the record whose file this one is a hard link to
};

struct ExtractContext {
  std::string prefix;
  DestTree tree;
  std::vector<DeferredLink> links;
  const ProgressCallback& cb;
  std::vector<std::string> items;
  std::uint64_t bytes = 0;
  mode_t umask = 022;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kChunk);
  // The record in links that stands for each target path, while no later member wrote it.
  std::unordered_map<std::string, std::size_t> pending{};
  std::uint64_t ordinal = 0;  // the place of the tar entry being written
  std::vector<ExtractFailure> failures{};
  // One pass over a tar that was not listed before: every entry's listing record is
  // collected here, and folders are made as they are met instead of all first.
  std::vector<ArchiveEntry>* listing_out = nullptr;
  std::uint64_t listing_unsafe = 0;  // entries of listing_out's archive left out as unsafe
  bool folders_as_met = false;
};

std::optional<std::string_view> relative_path(std::string_view prefix, std::string_view member) {
  return member_below_prefix(prefix, member);
}

Status folder_error(const DestTree::Opened& o, std::string_view member) {
  if (o.outcome == DestTree::Outcome::Link) return fail(refusal(member));
  return fail(sys_error_text(o.err));
}

// In one pass, a file of the archive may already stand where a later member needs a
// folder. Made first, the folder would have stood there and the file would have failed
// with "is a directory"; the same text is given, so that the error does not depend on
// whether the archive was listed before.
Status folder_error(const ExtractContext& ctx, const DestTree::Opened& o, std::string_view member) {
  if (ctx.folders_as_met && o.outcome == DestTree::Outcome::Error && o.err == ENOTDIR)
    return fail(sys_error_text(EISDIR));
  return folder_error(o, member);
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

// A later member of the same path supersedes an earlier one, as in every tar: a link
// still waiting for that path is forgotten.
void supersede(ExtractContext& ctx, std::string_view rel) {
  if (ctx.pending.empty()) return;
  auto it = ctx.pending.find(std::string(rel));
  if (it == ctx.pending.end()) return;
  ctx.links[it->second].dropped = true;
  ctx.pending.erase(it);
}

void defer(ExtractContext& ctx, DeferredLink d) {
  supersede(ctx, d.target);
  ctx.pending.emplace(d.target, ctx.links.size());
  ctx.links.push_back(std::move(d));
}

std::string unreadable_link_text(std::string_view member, std::string_view link) {
  return fmt::format("{}: links to {}, which is not a file in this archive", member, link);
}

// Writes one file at rel from the content; `member` names it to the progress callback.
Status write_member_file(ExtractContext& ctx, std::string_view member, std::string_view rel, const ArchiveEntry* entry,
                         ByteReader& content) {
  auto [parent, name] = split_last(rel);
  auto dir = ctx.tree.folder(parent, true);
  if (dir.outcome != DestTree::Outcome::Ok) return folder_error(ctx, dir, member);
  const std::string leaf(name);
  constexpr int kFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  FdHandle out(::openat(dir.fd, leaf.c_str(), kFileFlags, 0666));
  if (!out && errno == EEXIST) {
    // An earlier member of the same name (or, in the member cache, an earlier copy): it is
    // replaced, not written through, so a link standing there is removed as a link.
    struct stat st;
    if (::fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return fail(sys_error_text(EISDIR));
    if (::unlinkat(dir.fd, leaf.c_str(), 0) != 0 && errno != ENOENT) return fail(sys_error_text(errno));
    out = FdHandle(::openat(dir.fd, leaf.c_str(), kFileFlags, 0666));
  }
  if (!out) return fail(sys_error_text(errno));
  char* buf = ctx.buffer.get();
  for (;;) {
    // Whole chunks: the decoders hand out smaller pieces, and each chunk costs one write
    // and one progress call.
    std::size_t filled = 0;
    while (filled < kChunk) {
      auto got = content.read(buf + filled, kChunk - filled);
      if (!got) return fail(got.error());
      if (*got == 0) break;
      filled += *got;
    }
    if (filled == 0) break;
    if (auto w = write_all(out.get(), buf, filled); !w) return w;
    ctx.bytes += filled;
    if (!ctx.cb(member, ctx.bytes)) {
      out = FdHandle();
      ::unlinkat(dir.fd, leaf.c_str(), 0);
      return fail("cancelled");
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

Status extract_member_to_file(ExtractContext& ctx, std::string_view member, const ArchiveEntry* entry,
                              ByteReader& content) {
  auto rel = relative_path(ctx.prefix, member);
  if (!rel) return {};
  if (entry && entry->link && !entry->link->empty()) {
    DeferredLink d;
    d.target = std::string(*rel);
    d.link = *entry->link;
    d.member = std::string(member);
    if (entry->is_hardlink) {
      auto source = sanitize_entry_path(*entry->link);
      const bool written_here = source && selection_matches(ctx.items, *source) &&
                                relative_path(ctx.prefix, *source).has_value();
      d.kind = written_here ? DeferredLink::Kind::Hard : DeferredLink::Kind::DataOf;
      if (!written_here) {
        d.source = source.value_or(std::string());
        d.ordinal = ctx.ordinal;
      }
    }
    defer(ctx, std::move(d));
    return {};
  }
  supersede(ctx, *rel);
  return write_member_file(ctx, member, *rel, entry, content);
}

Status make_deferred_links(ExtractContext& ctx) {
  for (const DeferredLink& d : ctx.links) {
    if (d.dropped) continue;
    if (d.kind == DeferredLink::Kind::DataOf) {
      // Written by the second pass, or a hard link to a file it wrote; a member that could
      // not be read fails this one item.
      if (d.data == DeferredLink::Data::Written) continue;
      if (d.data != DeferredLink::Data::SameAs) {
        ctx.failures.push_back({d.member, unreadable_link_text(d.member, d.link)});
        continue;
      }
    }
    auto [parent, name] = split_last(d.target);
    const std::string leaf(name);
    std::string source_parent, source_leaf;
    if (d.kind == DeferredLink::Kind::DataOf) {
      auto [sp, sl] = split_last(ctx.links[d.same_as].target);
      source_parent = std::string(sp);
      source_leaf = std::string(sl);
    } else if (d.kind == DeferredLink::Kind::Hard) {
      auto clean = sanitize_entry_path(d.link);
      if (!clean) continue;
      auto rel = relative_path(ctx.prefix, *clean);
      if (!rel) continue;
      auto [sp, sl] = split_last(*rel);
      source_parent = std::string(sp);
      source_leaf = std::string(sl);
    }
    auto dir = ctx.tree.folder(parent, true);
    if (dir.outcome == DestTree::Outcome::Link) continue;  // never made through a link
    if (dir.outcome != DestTree::Outcome::Ok) return fail(sys_error_text(dir.err));
    FdHandle target_dir(::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0));
    if (!target_dir) return fail(sys_error_text(errno));
    struct stat st;
    if (::fstatat(target_dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) continue;
    ::unlinkat(target_dir.get(), leaf.c_str(), 0);
    if (d.kind != DeferredLink::Kind::Symbolic) {
      // The source must be a regular file reached without crossing a link: a link made by
      // an earlier member must not let a hard link reach a file outside the destination.
      auto src = ctx.tree.folder(source_parent, false);
      if (src.outcome != DestTree::Outcome::Ok) continue;
      if (::fstatat(src.fd, source_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::linkat(src.fd, source_leaf.c_str(), target_dir.get(), leaf.c_str(), 0) != 0)
        return fail(sys_error_text(errno));
    } else {
      if (::symlinkat(d.link.c_str(), target_dir.get(), leaf.c_str()) != 0) return fail(sys_error_text(errno));
    }
  }
  return {};
}

Status extract_zip(ExtractContext& ctx, const std::string& archive, const std::vector<std::string>& items) {
  auto zip = ZipArchive::open_file(archive);
  if (!zip) return fail(zip.error());
  LocalTimes local;
  for (const ZipMember& m : (*zip)->members()) {
    auto path = sanitize_entry_path(zip_member_name(m));
    if (!path || !selection_matches(items, *path)) continue;
    // The member's own record: with two members of one path, each is written as it is.
    const std::optional<ArchiveEntry> record = zip_listing_entry(m, local);
    const ArchiveEntry* found = record ? &*record : nullptr;
    if (found && found->is_dir) continue;
    auto in = (*zip)->open_member(m);
    if (!in) return fail(in.error());
    if (found && found->link) {
      // A zip symbolic link keeps its target as its content.
      ArchiveEntry completed = *found;
      auto text = read_up_to(**in, 64 * 1024);
      completed.link = text ? lossy_utf8(*text) : std::string();
      MemoryReader none("");
      if (auto s = extract_member_to_file(ctx, *path, &completed, none); !s) return s;
      continue;
    }
    if (auto s = extract_member_to_file(ctx, *path, found, **in); !s) return s;
  }
  return {};
}

bool has_data(const TarEntry& e) { return e.type == '0' || e.type == '\0' || e.type == '7' || e.sparse_file; }

Status extract_tar(ExtractContext& ctx, const std::string& archive, StreamCompression c,
                   const std::vector<std::string>& items) {
  auto fd = open_archive_file(archive);
  if (!fd) return fail(fd.error());
  auto in = open_decompressor_ahead(std::move(*fd), c);
  if (!in) return fail(in.error());
  TarReader tar(**in);
  for (ctx.ordinal = 0;; ++ctx.ordinal) {
    auto e = tar.next();
    if (!e) return fail(e.error());
    if (!*e) return {};
    // The entry's own record, not the first listed one of its path: a later member of a
    // path supersedes an earlier one. Types the listing leaves out have none.
    const std::optional<ArchiveEntry> record = tar_listing_entry(**e);
    if (ctx.listing_out && !record && tar_entry_unsafe(**e)) ++ctx.listing_unsafe;
    if (ctx.listing_out && record) {
      ctx.listing_out->push_back(*record);
      if (record->is_dir && selection_matches(items, record->path)) {
        if (auto rel = relative_path(ctx.prefix, record->path)) {
          auto dir = ctx.tree.folder(*rel, true);
          if (dir.outcome != DestTree::Outcome::Ok) return folder_error(ctx, dir, record->path);
        }
      }
    }
    auto path = sanitize_entry_path(lossy_utf8((*e)->path));
    if (!path || !selection_matches(items, *path) || (*e)->type == '5') continue;
    TarEntryReader content(tar);
    if (auto s = extract_member_to_file(ctx, *path, record ? &*record : nullptr, content); !s) return s;
  }
}

// The second pass for hard links to members this extraction did not write: each gets the
// data of the last member of its source path that comes before it. The first link of a
// member gets the data; the others become hard links to it, as in the archive.
Status extract_linked_data(ExtractContext& ctx, const std::string& archive, StreamCompression c) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
  for (std::size_t i = 0; i < ctx.links.size(); ++i) {
    const DeferredLink& d = ctx.links[i];
    if (!d.dropped && d.kind == DeferredLink::Kind::DataOf && !d.source.empty()) wanted[d.source].push_back(i);
  }
  if (wanted.empty()) return {};
  auto fd = open_archive_file(archive);
  if (!fd) return fail(fd.error());
  auto in = open_decompressor_ahead(std::move(*fd), c);
  if (!in) return fail(in.error());
  TarReader tar(**in);
  for (std::uint64_t ordinal = 0;; ++ordinal) {
    auto e = tar.next();
    if (!e) return fail(e.error());
    if (!*e) return {};
    auto path = sanitize_entry_path(lossy_utf8((*e)->path));
    if (!path) continue;
    auto it = wanted.find(*path);
    if (it == wanted.end()) continue;
    // The links met after this member: records are in archive order, so these are the
    // tail of the list.
    std::vector<std::size_t> after;
    for (std::size_t i : it->second)
      if (ctx.links[i].ordinal > ordinal) after.push_back(i);
    if (after.empty()) continue;
    if (!has_data(**e)) {
      for (std::size_t i : after) {
        DeferredLink& d = ctx.links[i];
        if (d.data == DeferredLink::Data::Written) {
          auto [parent, name] = split_last(d.target);
          auto dir = ctx.tree.folder(parent, false);
          if (dir.outcome == DestTree::Outcome::Ok) ::unlinkat(dir.fd, std::string(name).c_str(), 0);
        }
        d.data = DeferredLink::Data::Unreadable;
      }
      continue;
    }
    DeferredLink& first = ctx.links[after.front()];
    std::optional<ArchiveEntry> record = tar_listing_entry(**e);
    TarEntryReader content(tar);
    if (auto s = write_member_file(ctx, first.member, first.target, record ? &*record : nullptr, content); !s) return s;
    first.data = DeferredLink::Data::Written;
    for (std::size_t k = 1; k < after.size(); ++k) {
      ctx.links[after[k]].data = DeferredLink::Data::SameAs;
      ctx.links[after[k]].same_as = after.front();
    }
  }
}

Status extract_single(ExtractContext& ctx, const std::string& archive, StreamCompression c,
                      const std::vector<std::string>& items, const std::vector<ArchiveEntry>& listing) {
  const std::string name = strip_last_extension(lossy_utf8(files::last_name(archive)));
  if (!selection_matches(items, name)) return {};
  auto fd = open_archive_file(archive);
  if (!fd) return fail(fd.error());
  auto in = open_decompressor_ahead(std::move(*fd), c);
  if (!in) return fail(in.error());
  const ArchiveEntry* entry = nullptr;
  for (const ArchiveEntry& e : listing)
    if (e.path == name) {
      entry = &e;
      break;
    }
  return extract_member_to_file(ctx, name, entry, **in);
}

// Opens a folder below root one component at a time without following links.
Result<FdHandle> open_below(int root, std::string_view rel) {
  FdHandle cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!cur) return fail(sys_error_text(errno));
  while (!rel.empty()) {
    auto slash = rel.find('/');
    std::string comp(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    FdHandle next(::openat(cur.get(), comp.c_str(), kDirFlags));
    if (!next) return fail(sys_error_text(errno));
    cur = std::move(next);
  }
  return cur;
}

// A folder this extraction made at the destination (before the program ran) and that is
// still empty is replaced by the extracted folder in one rename, instead of a rename for
// every entry inside it: the kernel replaces a folder only while it is empty, so nothing
// there can be lost, and a folder that was there before (with an owner, links or attributes
// of its own) is never replaced. The folder keeps the mode it was made with and counts as
// changed now, as when its entries were moved in one by one. False when it was not made
// here or is not empty.
bool replace_empty_folder(int src, int dst, const std::string& name, const struct stat& there,
                          const MadeFolders* made) {
  if (!made || !made->contains(FolderId{there.st_dev, there.st_ino})) return false;
  if (::renameat(src, name.c_str(), dst, name.c_str()) != 0) return false;
  const mode_t mode = there.st_mode;
  // The entries are in place: a mode or time that cannot be set changes no data.
  if (FdHandle moved(::openat(dst, name.c_str(), kDirFlags)); moved) {
    (void)::fchmod(moved.get(), mode & 07777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::futimens(moved.get(), times);
  }
  return true;
}

Status move_entries(int src, int dst, const MadeFolders* made) {
  std::vector<std::string> names;
  {
    int dupfd = ::fcntl(src, F_DUPFD_CLOEXEC, 0);
    if (dupfd < 0) return fail(sys_error_text(errno));
    DIR* d = ::fdopendir(dupfd);
    if (!d) {
      ::close(dupfd);
      return fail(sys_error_text(errno));
    }
    errno = 0;
    while (struct dirent* de = ::readdir(d)) {
      std::string_view n = de->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return fail(sys_error_text(err));
  }
  for (const std::string& n : names) {
    struct stat s, t;
    if (::fstatat(src, n.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode) &&
        ::fstatat(dst, n.c_str(), &t, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(t.st_mode)) {
      if (replace_empty_folder(src, dst, n, t, made)) continue;
      FdHandle a(::openat(src, n.c_str(), kDirFlags));
      FdHandle b(::openat(dst, n.c_str(), kDirFlags));
      if (!a || !b) return fail(sys_error_text(errno));
      if (auto r = move_entries(a.get(), b.get(), made); !r) return r;
      continue;
    }
    if (::renameat(src, n.c_str(), dst, n.c_str()) != 0) return fail(sys_error_text(errno));
  }
  return {};
}

Status extract_7z(const std::string& archive, const std::vector<std::string>& items, const std::string& prefix,
                  const std::string& dest, const std::vector<ArchiveEntry>& listing, const ProgressCallback& cb,
                  const MadeFolders* made) {
  auto temp = make_unique_folder(dest, fmt::format("{}{}-", kSevenZipTempPrefix, ::getpid()));
  if (!temp) return fail(temp.error());
  auto outcome = [&]() -> Status {
    std::uint64_t total = 0;
    for (const ArchiveEntry& e : listing)
      if (selection_matches(items, e.path)) total += e.size;
    if (auto s = check_archive_file(archive); !s) return s;
    auto program = find_7z_program();
    if (!program) return fail(program.error());
    std::vector<std::string> named;
    for (const std::string& i : items)
      if (!i.empty()) named.push_back(i);
    auto run = run_7z_with_progress(*program, sevenzip_extract_args(*temp, archive, named), SevenZipRun::Extract, total,
                                    cb);
    if (!run) return run;
    FdHandle temp_fd(::open(temp->c_str(), kDirFlags));
    if (!temp_fd) return fail(sys_error_text(errno));
    auto source = open_below(temp_fd.get(), prefix);
    if (!source) return fail(source.error());
    FdHandle dest_fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dest_fd) return fail(sys_error_text(errno));
    return move_entries(source->get(), dest_fd.get(), made);
  }();
  remove_work_folder(*temp);
  return outcome;
}

}  // namespace

bool selection_matches(const std::vector<std::string>& items, std::string_view member) {
  for (const std::string& i : items) {
    if (i.empty() || member == i) return true;
    if (member.size() > i.size() && member.starts_with(i) && member[i.size()] == '/') return true;
  }
  return false;
}

bool ignore_progress(std::string_view, std::uint64_t) { return true; }

std::optional<std::string_view> member_below_prefix(std::string_view prefix, std::string_view member) {
  if (prefix.empty()) return member;
  if (member.size() <= prefix.size() + 1 || !member.starts_with(prefix) || member[prefix.size()] != '/')
    return std::nullopt;
  return member.substr(prefix.size() + 1);
}

Status run_extract(const std::string& archive, std::vector<std::string> items, std::string prefix,
                   const std::string& dest, const ProgressCallback& cb, std::vector<ExtractFailure>* failures) {
  for (std::string& i : items) i = std::string(trim_slashes(i));
  prefix = std::string(trim_slashes(prefix));
  auto kind = archive_kind_of_path(archive);
  // A tar that was not listed before is listed by the extraction itself, in the same pass
  // over the archive, instead of being decoded twice; the listing then enters the cache
  // under the archive's size and time from before the pass.
  std::optional<ArchiveListing> listing = cached_listing(archive);
  const bool one_pass = !listing && kind && kind->tag == ArchiveKind::Tar;
  struct stat before {};
  std::vector<ArchiveEntry> collected;
  if (one_pass) {
    if (::stat(archive.c_str(), &before) != 0) return fail(sys_error_text(errno));
  } else if (!listing) {
    auto listed = list_archive(archive);
    if (!listed) return fail(listed.error());
    listing = std::move(*listed);
  }
  if (int e = make_dirs(dest); e != 0) return fail(sys_error_text(e));
  FdHandle root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail(sys_error_text(errno));
  ExtractContext ctx{prefix, DestTree(std::move(root)), {}, cb, items};
  ctx.umask = current_umask();

  // Folders first, so that a link member can never stand where a folder is needed. (In
  // one pass, folders are made as they are met; links are made after every file anyway.)
  if (!one_pass) {
    for (const ArchiveEntry& e : **listing) {
      if (!e.is_dir || !selection_matches(items, e.path)) continue;
      auto rel = relative_path(prefix, e.path);
      if (!rel) continue;
      auto dir = ctx.tree.folder(*rel, true);
      if (dir.outcome != DestTree::Outcome::Ok) return folder_error(dir, e.path);
    }
  }

  if (!kind) return fail("not an archive");
  if (kind->tag == ArchiveKind::SevenZip)
    return extract_7z(archive, items, prefix, dest, **listing, cb, &ctx.tree.made());

  Status written;
  switch (kind->tag) {
    case ArchiveKind::Zip: written = extract_zip(ctx, archive, items); break;
    case ArchiveKind::Tar:
      if (one_pass) {
        ctx.listing_out = &collected;
        ctx.folders_as_met = true;
      }
      written = extract_tar(ctx, archive, kind->compression, items);
      if (written && one_pass) {
        append_implied_folders(collected);
        remember_listing(archive, before.st_mtim.tv_sec, static_cast<std::uint64_t>(before.st_size),
                         std::move(collected), ctx.listing_unsafe);
        ctx.listing_out = nullptr;
      }
      if (written) written = extract_linked_data(ctx, archive, kind->compression);
      break;
    case ArchiveKind::Single: written = extract_single(ctx, archive, kind->compression, items, **listing); break;
    case ArchiveKind::SevenZip: break;
  }
  if (!written) return written;
  if (auto s = make_deferred_links(ctx); !s) return s;
  if (ctx.failures.empty()) return {};
  if (!failures) return fail(ctx.failures.front().text);
  for (ExtractFailure& f : ctx.failures) failures->push_back(std::move(f));
  return {};
}

Status move_extracted(const std::string& source, const std::string& dest) {
  FdHandle src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src) return fail(sys_error_text(errno));
  FdHandle dst(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dst) return fail(sys_error_text(errno));
  return move_entries(src.get(), dst.get(), nullptr);
}

void remove_work_folder(const std::string& path) { (void)files::remove_permanently(path); }

Result<std::string> make_unique_folder(const std::string& parent, std::string_view prefix) {
  if (int e = make_dirs(parent); e != 0) return fail(sys_error_text(e));
  std::string templ = files::join_path(parent, fmt::format("{}XXXXXX", prefix));
  if (::mkdtemp(templ.data()) == nullptr) return fail(sys_error_text(errno));
  return templ;
}

}  // namespace dorvane::archive
