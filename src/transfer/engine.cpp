#include "transfer/engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "transfer/carried_mode.h"
#include "transfer/conflict.h"
#include "transfer/copy_file.h"
#include "transfer/fs_util.h"
#include "transfer/verify_pipeline.h"

namespace dorvane::transfer {
namespace {

bool is_cancelled(const std::optional<CopyError>& e) { return e && e->kind == ErrorKind::Cancelled; }

// Both paths are normalised, so comparing texts compares components.
bool lies_below(const std::string& target, const std::string& source) {
  if (source == "/") return target != "/";
  return target.size() > source.size() && target.compare(0, source.size(), source) == 0 && target[source.size()] == '/';
}

// Whether target would lie inside the folder whose status is folder_st, reached by any
// path. The nearest existing ancestor of target is opened as the copy would reach it (links
// followed), and the real folders above it are climbed by "..": a link or a bind mount on
// the way to target cannot hide that the copy would be written into its own source and
// grow without end.
bool inside_folder(const std::string& target, const struct stat& folder_st) {
  const jobs::FileKey folder = key_of(folder_st);
  std::string p = files::parent_of(target);
  Fd dir;
  for (;;) {
    dir = Fd(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir) break;
    if (p == "/" || p.empty()) return false;
    p = files::parent_of(p);
  }
  struct stat here {};
  if (::fstat(dir.get(), &here) != 0) return false;
  // Bounded, although the root ends the climb: a path cannot be deeper than this anyway.
  for (int depth = 0; depth < 4096; ++depth) {
    if (key_of(here) == folder) return true;
    Fd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up || ::fstat(up.get(), &above) != 0) return false;
    if (key_of(above) == key_of(here)) return false;  // the root is its own parent
    dir = std::move(up);
    here = above;
  }
  return false;
}

// A rename that never replaces anything: an entry that appeared at the target since it was
// looked at stays, and the item is copied (and so meets the conflict policy) instead.
bool rename_noreplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

struct Listing {
  std::vector<std::string> names;
  int read_error = 0;
};

std::expected<Listing, int> list_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  Listing l;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      l.read_error = errno;
      break;
    }
    const std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    l.names.emplace_back(n);
  }
  ::closedir(d);
  return l;
}

// Removes what a move copied, files one by one and folders bottom-up once empty. The
// first problem is the item's failure; whatever was not copied stays.
std::optional<CopyError> remove_copied(const std::string& path, const CopiedSources& copied) {
  int err = 0;
  const auto st = lstat_path(path, &err);
  if (!st) return system_error(err);
  if (!S_ISDIR(st->st_mode)) {
    if (!copied.entries.contains(key_of(*st)))
      return final_error(fmt::format("{}: not part of the copy; left in place", lossy_utf8(path)));
    if (!copied.matches(*st))
      return final_error(fmt::format("{}: changed after it was copied; left in place", lossy_utf8(path)));
    if (::unlink(path.c_str()) != 0) return system_error(errno);
    return std::nullopt;
  }
  auto listing = list_folder(path);
  if (!listing) return system_error(listing.error());
  std::optional<CopyError> first;
  for (const std::string& name : listing->names) {
    auto e = remove_copied(files::join_path(path, name), copied);
    if (e && !first) first = std::move(e);
  }
  if (first) return first;
  if (::rmdir(path.c_str()) != 0) return final_error(path_error_text(path, errno));
  return std::nullopt;
}

// A tree moved by one rename: its files count as done and as created by this job.
void account_moved_tree(jobs::JobProgress& progress, const std::string& source, const std::string& target) {
  uint64_t bytes = 0, count = 0;
  walk_tree(target, true, [&](const std::string& dir, std::string_view name, const struct stat* st) {
    if (!st || S_ISDIR(st->st_mode)) return;
    bytes += static_cast<uint64_t>(st->st_size);
    ++count;
    progress.remember_created(key_of(*st), name);
  });
  progress.done_bytes += bytes;
  if (progress.verify) progress.verified_bytes += bytes;
  progress.done_files += count;
  progress.record(source, target, RecordStatus::Done, bytes);
  progress.emit(false);
}

}  // namespace

void CopiedSources::add(const struct stat& st) {
  entries[key_of(st)] = Seen{static_cast<int64_t>(st.st_size), st.st_mtim};
}

bool CopiedSources::matches(const struct stat& st) const {
  const auto it = entries.find(key_of(st));
  return it != entries.end() && it->second.size == static_cast<int64_t>(st.st_size) &&
         it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

std::optional<CopyError> copy_tree(jobs::JobProgress& progress, const std::string& source, const std::string& target,
                                   CopiedSources* copied) {
  if (progress.cancelled()) return cancelled_error();
  if (has_nul(source) || has_nul(target)) return final_error(kNulInPathText);
  int err = 0;
  const auto st = lstat_path(source, &err);
  if (!st) return system_error(err);

  if (!S_ISDIR(st->st_mode)) {
    const CopyResult r = copy_one_file(progress, source, target, *st);
    if (r == CopyResult::Cancelled) return cancelled_error();
    if (r == CopyResult::Copied && copied) copied->add(*st);
    return std::nullopt;
  }

  std::string dest = target;
  bool merging = false;
  if (const auto existing = lstat_path(target); existing && S_ISDIR(existing->st_mode)) {
    if (key_of(*existing) == key_of(*st)) return final_error(kSameFileText);
    merging = true;
  } else {
    ConflictOutcome o = resolve_conflict(progress, *st, source, target);
    switch (o.kind) {
      case ConflictOutcome::Error: return o.error;
      case ConflictOutcome::Skip:
      case ConflictOutcome::Complete:
        ++progress.skipped;
        progress.record(source, target, RecordStatus::Skipped, 0);
        return std::nullopt;
      case ConflictOutcome::Proceed: dest = o.target; break;
    }
  }

  if (int e = make_dirs(dest)) {
    progress.record(source, dest, RecordStatus::Failed, 0, path_error_text(dest, e));
    return std::nullopt;
  }
  auto listing = list_folder(source);
  if (!listing) {
    progress.record(source, dest, RecordStatus::Failed, 0, sys_error_text(listing.error()));
    return std::nullopt;
  }
  if (listing->read_error) progress.record(source, dest, RecordStatus::Failed, 0, sys_error_text(listing->read_error));
  for (const std::string& name : listing->names) {
    const std::string child = files::join_path(source, name);
    const std::string child_target = files::join_path(dest, name);
    auto e = copy_tree(progress, child, child_target, copied);
    if (is_cancelled(e)) return e;
    if (e) progress.record(child, child_target, RecordStatus::Failed, 0, e->text);
  }
  // A folder this job made gets the source's permissions; one that was there before keeps
  // its own (merging a folder from a stick must not open up ~/.ssh).
  if (!merging) {
    if (auto made = lstat_path(dest)) (void)::chmod(dest.c_str(), carried_mode(*st, *made));
  }
  return std::nullopt;
}

namespace {

// The refusals that need the status of both ends: the same entry under another path (a
// link above it, a bind mount, another letter case), whose copy over itself would destroy
// the source, and a folder copied into itself by any path.
std::optional<CopyError> identity_refusal(const std::string& target, const std::optional<struct stat>& src_st,
                                          const std::optional<struct stat>& tgt_st) {
  if (src_st && tgt_st && key_of(*src_st) == key_of(*tgt_st)) return final_error(kSameFileText);
  if (src_st && S_ISDIR(src_st->st_mode) && inside_folder(target, *src_st)) return final_error(kIntoItselfText);
  return std::nullopt;
}

// A move whose target is free tries one rename first; false when that is refused (another
// file system, a target that appeared meanwhile) and the item must be copied.
bool move_by_rename(jobs::JobProgress& progress, const std::string& source, const std::string& target) {
  if (progress.before_rename) progress.before_rename(progress);
  if (!rename_noreplace(source, target)) return false;
  account_moved_tree(progress, source, target);
  return true;
}

// Copies one item's tree; for a move, removes its sources only when nothing of the item
// failed or was skipped, and the job was not cancelled.
std::optional<CopyError> copy_item(jobs::JobProgress& progress, const std::string& source, const std::string& target) {
  CopiedSources copied;
  const size_t failed_before = progress.failed.size();
  const uint64_t skipped_before = progress.skipped;
  auto e = copy_tree(progress, source, target, progress.move ? &copied : nullptr);
  if (e) return e;
  if (progress.move && progress.failed.size() == failed_before && progress.skipped == skipped_before &&
      !progress.cancelled())
    return remove_copied(source, copied);
  return std::nullopt;
}

// One item of the job, from its refusals to its copy or move. The error, if any, is the
// item's failure; target becomes the name actually used (another one under "keep both").
std::optional<CopyError> transfer_item(jobs::JobProgress& progress, const std::string& source, std::string& target) {
  if (has_nul(source) || has_nul(target)) return final_error(kNulInPathText);
  if (progress.conflict == ConflictPolicy::Rename && lstat_path(target)) target = keep_both_name(target);
  if (target == source) return final_error(kSameFileText);
  if (lies_below(target, source)) return final_error(kIntoItselfText);
  const auto src_st = lstat_path(source);
  const auto tgt_st = lstat_path(target);
  if (auto refused = identity_refusal(target, src_st, tgt_st)) return refused;
  if (progress.move && !tgt_st && move_by_rename(progress, source, target)) return std::nullopt;
  return copy_item(progress, source, target);
}

// The job's totals, unless they were counted before its body ran.
void count_totals(jobs::JobProgress& progress, const std::vector<TransferItem>& items) {
  if (progress.totals_known) return;
  for (const TransferItem& it : items) {
    const TreeCount c = count_tree(it.source);
    progress.total_bytes += c.bytes;
    progress.total_files += c.files;
  }
  progress.totals_known = true;
}

// Where an item is written: its own target, else its name inside a destination folder,
// else the destination itself. Nothing for a source without a last name.
std::optional<std::string> item_target(const TransferItem& item, const std::string& destination, bool dest_is_dir) {
  if (item.target) return *item.target;
  if (!dest_is_dir) return destination;
  const std::string_view name = files::last_name(item.source);
  if (name.empty()) return std::nullopt;
  return files::join_path(destination, name);
}

}  // namespace

void run_transfer(jobs::JobProgress& progress, const std::vector<TransferItem>& items, const std::string& destination) {
  count_totals(progress, items);
  progress.state = JobState::Running;
  progress.emit(true);

  bool any_target = false;
  for (const TransferItem& it : items) any_target |= it.target.has_value();
  if (items.size() >= 2 && !any_target && !lstat_path(destination)) {
    if (int e = make_dirs(destination)) {
      progress.record(destination, destination, RecordStatus::Failed, 0, path_error_text(destination, e));
      progress.state = JobState::Done;
      progress.emit(true);
      return;
    }
  }
  const auto dest_st = stat_path(destination);
  const bool dest_is_dir = dest_st && S_ISDIR(dest_st->st_mode);

  // A verified copy checks its small files behind the copying (see verify_pipeline.h).
  std::optional<VerifyPipeline> pipeline;
  if (progress.verify && !progress.move)
    pipeline.emplace(progress, [&progress](PendingCheck& check) { return settle_check(progress, check); });

  for (const TransferItem& item : items) {
    if (progress.cancelled()) break;
    const std::string& source = item.source;
    std::optional<std::string> target = item_target(item, destination, dest_is_dir);
    if (!target) continue;
    const std::optional<CopyError> item_error = transfer_item(progress, source, *target);
    if (item_error && item_error->kind != ErrorKind::Cancelled)
      progress.record(source, *target, RecordStatus::Failed, 0, item_error->text);
  }

  pipeline.reset();  // every check settled and recorded
  progress.current.clear();
  progress.state = progress.cancelled() ? JobState::Cancelled : JobState::Done;
  progress.emit(true);
}

}  // namespace dorvane::transfer
