#pragma once
// The plain file commands. Each takes the path texts as the page sent them and
// normalises them itself; errors are the finished texts the page shows.
// Each is the work of a task command (dir_size, delete_paths, rename_path, create_file,
// make_dir, existing_dirs) and runs on a task thread; calls share nothing but the lock of
// rename.h.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dorvane::files {

struct DirSize {
  uint64_t bytes = 0;
  uint64_t files = 0;
  uint64_t dirs = 0;
};

// Counts everything below the folder (not the folder itself); never fails. Once `abandoned`
// reads true the walk stops and answers what it has counted so far.
DirSize dir_size(std::string_view path, const std::atomic<bool>* abandoned = nullptr);

// Moves the paths to the Trash, or removes them for good, in order; stops at the first
// failure.
Status delete_paths(const std::vector<std::string>& paths, bool permanent);

// Renames without ever replacing another entry.
Status rename_path(std::string_view from, std::string_view to);

Status create_file(std::string_view path);
Status make_dir(std::string_view path);

// The given texts (as given, not normalised) that name folders, in order.
std::vector<std::string> existing_dirs(const std::vector<std::string>& paths);

}  // namespace dorvane::files
