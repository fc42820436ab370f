#include "archive/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "archive/byte_stream.h"
#include "archive/codec_memory.h"
#include "archive/codecs.h"
#include "archive/dest_tree.h"
#include "archive/extract_context.h"
#include "archive/file_writers.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/sevenzip.h"
#include "archive/tar_link_data.h"
#include "archive/tar_reader.h"
#include "archive/work_folder.h"
#include "archive/zip_reader.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"

namespace dorvane::archive {
namespace {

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

std::optional<std::string_view> relative_path(std::string_view prefix, std::string_view member) {
  return member_below_prefix(prefix, member);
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
    if (dir.outcome != DestTree::Outcome::Ok) return fail(member_error(d.member, sys_error_text(dir.err)));
    FdHandle target_dir(::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0));
    if (!target_dir) return fail(member_error(d.member, sys_error_text(errno)));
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
        return fail(member_error(d.member, sys_error_text(errno)));
    } else {
      if (::symlinkat(d.link.c_str(), target_dir.get(), leaf.c_str()) != 0)
        return fail(member_error(d.member, sys_error_text(errno)));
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
    if (!in) return fail(member_error(*path, in.error()));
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

Status extract_tar(ExtractContext& ctx, const std::string& archive, StreamCompression c,
                   const std::vector<std::string>& items) {
  auto fd = open_archive_file(archive);
  if (!fd) return fail(fd.error());
  auto in = open_decompressor_ahead(std::move(*fd), c);
  if (!in) return fail(in.error());
  TarReader tar(**in);
  // Small files are written on threads of their own while the archive is read on.
  FileWriters writers(std::clamp(codec_threads(), 2u, FileWriters::kMostThreads + 1) - 1);
  ctx.writers = &writers;
  auto entries = [&]() -> Status {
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
            if (auto s = writers.settle(*rel); !s) return s;
            auto dir = ctx.tree.folder(*rel, true);
            if (dir.outcome != DestTree::Outcome::Ok) return folder_error(ctx, dir, record->path, *rel);
          }
        }
      }
      auto path = sanitize_entry_path(lossy_utf8((*e)->path));
      if (!path || !selection_matches(items, *path) || (*e)->type == '5') continue;
      TarEntryReader content(tar);
      if (auto s = extract_member_to_file(ctx, *path, record ? &*record : nullptr, content); !s) return s;
    }
  };
  const Status read = entries();
  ctx.writers = nullptr;
  ctx.writer_dir.reset();
  // A file the threads failed to write came before whatever stopped the reading.
  if (auto s = writers.finish(); !s) return s;
  return read;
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

// What the extraction needs of the listing, asked for when the program's first progress line
// comes: the bytes of the chosen members, or why the extraction cannot go on (the listing
// failed, or a folder cannot be made at the destination).
using TotalWhenKnown = std::function<Result<std::uint64_t>()>;

std::uint64_t chosen_bytes(const std::vector<ArchiveEntry>& listing, const std::vector<std::string>& items) {
  std::uint64_t total = 0;
  for (const ArchiveEntry& e : listing)
    if (selection_matches(items, e.path)) total += e.size;
  return total;
}

// Makes the chosen folders at the destination before anything is moved there, so that a
// link member can never stand where a folder is needed.
Status make_chosen_folders(ExtractContext& ctx, const std::vector<ArchiveEntry>& listing) {
  for (const ArchiveEntry& e : listing) {
    if (!e.is_dir || !selection_matches(ctx.items, e.path)) continue;
    auto rel = relative_path(ctx.prefix, e.path);
    if (!rel) continue;
    auto dir = ctx.tree.folder(*rel, true);
    if (dir.outcome != DestTree::Outcome::Ok) return folder_error(dir, e.path);
  }
  return {};
}

Status extract_7z(const std::string& archive, const std::vector<std::string>& items, const std::string& prefix,
                  const std::string& dest, const TotalWhenKnown& total_when_known, const ProgressCallback& cb,
                  const MadeFolders* made) {
  auto temp = make_unique_folder(dest, fmt::format("{}{}-", kSevenZipTempPrefix, ::getpid()));
  if (!temp) return fail(temp.error());
  auto outcome = [&]() -> Status {
    if (auto s = check_archive_file(archive); !s) return s;
    auto program = find_7z_program();
    if (!program) return fail(program.error());
    std::vector<std::string> named;
    for (const std::string& i : items)
      if (!i.empty()) named.push_back(i);
    // The program reports percents; they become bytes once the listing's total is known.
    std::optional<Result<std::uint64_t>> total;
    auto progress = [&](std::string_view name, std::uint64_t percent) {
      if (!total) total = total_when_known();
      return *total && cb(name, percent * **total / 100);
    };
    auto run = run_7z_with_progress(*program, sevenzip_extract_args(*temp, archive, named), SevenZipRun::Extract, 100,
                                    progress);
    if (!total) total = total_when_known();
    if (!*total) return fail(total->error());
    if (!run) return run;
    FdHandle temp_fd(::open(temp->c_str(), kDirNoFollow));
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

// A 7z not listed before, extracted into a folder that is already there: 7-Zip starts at once
// while another thread lists the archive and makes its folders at the destination, instead
// of the listing's own run of the program coming first. What the user sees is as if the
// listing had come first: its failure, or a folder that cannot be made, is the answer (the
// program is stopped, and nothing it wrote is moved in).
Status extract_7z_listing_alongside(const std::string& archive, ExtractContext& ctx, const std::string& dest,
                                    const ProgressCallback& cb) {
  std::promise<Result<std::uint64_t>> ready;
  std::shared_future<Result<std::uint64_t>> known = ready.get_future().share();
  std::thread lister([&] {
    auto listed = list_archive(archive);
    if (!listed) return ready.set_value(fail(listed.error()));
    if (auto s = make_chosen_folders(ctx, **listed); !s) return ready.set_value(fail(s.error()));
    ready.set_value(chosen_bytes(**listed, ctx.items));
  });
  // The lister touches the destination tree until it has answered; the move reads what it made.
  auto status = extract_7z(
      archive, ctx.items, ctx.prefix, dest, [&] { return known.get(); }, cb, &ctx.tree.made());
  lister.join();
  return status;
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
  struct stat dest_st {};
  const bool alongside = !listing && kind && kind->tag == ArchiveKind::SevenZip &&
                         ::stat(dest.c_str(), &dest_st) == 0 && S_ISDIR(dest_st.st_mode);
  struct stat before {};
  std::vector<ArchiveEntry> collected;
  if (one_pass) {
    if (::stat(archive.c_str(), &before) != 0) return fail(sys_error_text(errno));
  } else if (!listing && !alongside) {
    auto listed = list_archive(archive);
    if (!listed) return fail(listed.error());
    listing = std::move(*listed);
  }
  if (int e = make_dirs(dest); e != 0) return fail(sys_error_text(e));
  FdHandle root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail(sys_error_text(errno));
  ExtractContext ctx{prefix, DestTree(std::move(root)), {}, cb, items};
  ctx.umask = current_umask();

  if (alongside) return extract_7z_listing_alongside(archive, ctx, dest, cb);
  // Folders first, so that a link member can never stand where a folder is needed. (In
  // one pass, folders are made as they are met; links are made after every file anyway.)
  if (!one_pass)
    if (auto s = make_chosen_folders(ctx, **listing); !s) return s;

  if (!kind) return fail("not an archive");
  if (kind->tag == ArchiveKind::SevenZip) {
    const std::uint64_t total = chosen_bytes(**listing, items);
    return extract_7z(
        archive, items, prefix, dest, [total] { return Result<std::uint64_t>(total); }, cb, &ctx.tree.made());
  }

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

}  // namespace dorvane::archive
