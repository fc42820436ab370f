#include "files/trash.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "files/removal.h"

namespace dorvane::files {
namespace {

std::unexpected<std::string> trash_error(std::string_view reason) {
  return fail(fmt::format("Error during a `trash` operation: {}", reason));
}

std::optional<std::string> canonical(const std::string& p) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(p.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The path with its folder part resolved to its canonical form and its last name kept.
Result<std::string> resolve_folder_part(const std::string& p) {
  const std::string parent = parent_of(p);
  const auto real = canonical(parent);
  if (!real) return fail(path_error_text(parent, errno));
  return join_path(*real, last_name(p));
}

// The root of its file system (a folder whose parent lies on another device, or "/").
bool is_mount_point(const std::string& dir) {
  if (dir == "/") return true;
  struct stat here {
  }, above{};
  return ::lstat(dir.c_str(), &here) == 0 && ::lstat(parent_of(dir).c_str(), &above) == 0 &&
         here.st_dev != above.st_dev;
}

// Whether the canonical folder `trash` is a Trash the desktop keeps: the home Trash (where
// GIO puts what it trashes, and the one the places menu opens), or the Trash of a volume
// at the top of its file system, "{top}/.Trash-{uid}" or "{top}/.Trash/{uid}".
bool is_trash_folder(const std::string& trash) {
  std::vector<std::string> home_trashes = {join_path(g_get_user_data_dir(), "Trash")};
  if (const auto home = home_dir()) home_trashes.push_back(join_path(*home, ".local/share/Trash"));
  for (const std::string& home_trash : home_trashes)
    if (const auto real = canonical(home_trash); real && *real == trash) return true;
  const std::string uid = std::to_string(::getuid());
  const std::string top = parent_of(trash);
  if (last_name(trash) == ".Trash-" + uid) return is_mount_point(top);
  if (last_name(trash) == uid && last_name(top) == ".Trash") return is_mount_point(parent_of(top));
  return false;
}

// Where the entry at `resolved` (its folder part canonical) lies in a Trash's files folder.
std::optional<TrashedEntry> trashed_entry_resolved(const std::string& resolved) {
  if (resolved == "/") return std::nullopt;
  // From the entry up: the first folder named "files" whose parent is a Trash.
  for (std::string child = resolved, dir = parent_of(resolved); child != "/"; child = dir, dir = parent_of(dir)) {
    if (last_name(dir) != "files" || dir == "/") continue;
    const std::string trash = parent_of(dir);
    if (!is_trash_folder(trash)) continue;
    TrashedEntry entry;
    if (child == resolved)
      entry.record = join_path(join_path(trash, "info"), std::string(last_name(resolved)) + ".trashinfo");
    return entry;
  }
  return std::nullopt;
}

}  // namespace

Status forget_trash_record(const TrashedEntry& entry) {
  if (entry.record.empty()) return {};
  if (::unlink(entry.record.c_str()) != 0 && errno != ENOENT) return fail(path_error_text(entry.record, errno));
  return {};
}

Status trash_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> resolved;
  resolved.reserve(paths.size());
  for (const std::string& p : paths) {
    if (p == "/") return trash_error("the root folder \"/\" cannot be moved to the Trash");
    auto r = resolve_folder_part(p);
    if (!r) return trash_error(r.error());
    resolved.push_back(std::move(*r));
  }
  for (const std::string& p : resolved) {
    // What already lies in a Trash is deleted for good, with its deletion record: trashing
    // it again would file it under a new name with a record pointing into the Trash, and
    // leave its old record pointing at nothing.
    if (const auto entry = trashed_entry_resolved(p)) {
      if (auto removed = remove_permanently(p); !removed) return trash_error(removed.error());
      if (auto forgotten = forget_trash_record(*entry); !forgotten) return trash_error(forgotten.error());
      continue;
    }
    GFile* file = g_file_new_for_path(p.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
      std::string reason = error != nullptr ? lossy_utf8(error->message) : path_error_text(p, EIO);
      if (error != nullptr) g_error_free(error);
      return trash_error(reason);
    }
  }
  return {};
}

std::optional<TrashedEntry> trashed_entry_at(const std::string& path) {
  if (path == "/") return std::nullopt;
  const auto resolved = resolve_folder_part(path);
  if (!resolved) return std::nullopt;
  return trashed_entry_resolved(*resolved);
}

}  // namespace dorvane::files
