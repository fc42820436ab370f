#pragma once
// Small file-system helpers of the copy engine, on raw system calls that report errno.
// No state; any thread (the copy engine calls them on its job's thread). Failures are errno
// values; walk_tree gives an entry whose status cannot be read with a null status, and
// count_tree counts what it can read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_buffer.h"
#include "core/unique_fd.h"
#include "jobs/job_progress.h"

namespace dorvane::transfer {

// An owned descriptor, closed on destruction.
using Fd = UniqueFd;

inline jobs::FileKey key_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

using dorvane::IoBuffer;
using dorvane::make_io_buffer;

inline bool has_nul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

// lstat / stat; errno in the error.
std::optional<struct stat> lstat_path(const std::string& path, int* err = nullptr);
std::optional<struct stat> stat_path(const std::string& path, int* err = nullptr);

// Removes a folder with everything in it, or unlinks anything else. 0 or an errno.
int remove_tree(const std::string& path);

// Creates a folder and its missing parents (0777 before the umask); an existing folder is
// no failure. 0 or an errno.
int make_dirs(const std::string& path);

// Calls visit(folder path, name, status) for every entry below start (and start itself
// with an empty folder path), not following links below start; a start that is a link to
// a folder is entered when follow_start is set. Entries whose status cannot be read are
// given with st == nullptr. Folders are listed completely before their sub-folders are
// entered, so at most one folder is open at a time.
void walk_tree(const std::string& start, bool follow_start,
               const std::function<void(const std::string& dir, std::string_view name, const struct stat* st)>& visit);

// Bytes and files of a tree, as the job's totals count them.
struct TreeCount {
  uint64_t bytes = 0;
  uint64_t files = 0;
};
TreeCount count_tree(const std::string& path);

}  // namespace dorvane::transfer
