#include "transfer/conflict.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"
#include "files/paths.h"
#include "transfer/fs_util.h"

namespace dorvane::transfer {
namespace {

__int128 ns_of(const struct timespec& t) { return static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec; }

ConflictOutcome proceed(std::string target, uint64_t offset = 0, bool replace = false) {
  ConflictOutcome o;
  o.kind = ConflictOutcome::Proceed;
  o.target = std::move(target);
  o.offset = offset;
  o.replace = replace;
  return o;
}

ConflictOutcome error_outcome(CopyError e) {
  ConflictOutcome o;
  o.kind = ConflictOutcome::Error;
  o.error = std::move(e);
  return o;
}

ConflictOutcome simple(ConflictOutcome::Kind k) {
  ConflictOutcome o;
  o.kind = k;
  return o;
}

// "overwrite" and what acts like it: a folder source needs the place empty now; any other
// source replaces the entry once its copy is complete.
ConflictOutcome replace_existing(const struct stat& source_st, const std::string& target) {
  if (S_ISDIR(source_st.st_mode)) {
    if (int e = remove_tree(target)) return error_outcome(named_target(target_error(e), target));
    return proceed(target);
  }
  return proceed(target, 0, true);
}

}  // namespace

bool same_mtime(const struct timespec& a, const struct timespec& b) {
  __int128 d = ns_of(a) - ns_of(b);
  if (d < 0) d = -d;
  return d <= static_cast<__int128>(2000000000);
}

bool earlier_mtime(const struct timespec& a, const struct timespec& b) { return ns_of(a) < ns_of(b); }

std::string keep_both_name(const std::string& path) {
  const std::string parent = files::parent_of(path);
  const std::string name(files::last_name(path));
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  for (uint64_t n = 1;; ++n) {
    std::string candidate = files::join_path(parent, fmt::format("{} ({}){}", stem, n, ext));
    if (!lstat_path(candidate)) return candidate;
  }
}

std::expected<bool, CopyError> resume_tail_matches(const std::string& source, const std::string& target,
                                                   uint64_t partial) {
  const uint64_t n = std::min<uint64_t>(partial, 65536);
  const off_t from = static_cast<off_t>(partial - n);
  std::vector<char> a(n), b(n);
  const auto read_range = [&](const std::string& path, std::vector<char>& buf) -> std::expected<void, CopyError> {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(system_error(errno));
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd.get(), buf.data() + got, n - got, from + static_cast<off_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error(errno));
      }
      if (r == 0) return std::unexpected(general_error(fmt::format("{}: the file ended early", lossy_utf8(path))));
      got += static_cast<size_t>(r);
    }
    return {};
  };
  if (auto r = read_range(source, a); !r) return std::unexpected(r.error());
  if (auto r = read_range(target, b); !r) return std::unexpected(r.error());
  return std::memcmp(a.data(), b.data(), n) == 0;
}

ConflictOutcome resolve_conflict(jobs::JobProgress& progress, const struct stat& source_st, const std::string& source,
                                 const std::string& target) {
  const auto existing = lstat_path(target);
  if (!existing) return proceed(target);

  // The same entry reached under another path (a link, a bind mount, another letter case):
  // any policy that removes the target would remove the source itself.
  if (key_of(*existing) == key_of(source_st)) return error_outcome(final_error(kSameFileText));

  if (!S_ISDIR(existing->st_mode)) {
    if (const std::string* earlier = progress.created_as(key_of(*existing))) {
      return error_outcome(final_error(fmt::format(
          "\u201c{}\u201d was already copied there as \u201c{}\u201d: the drive doesn't tell upper and lower case "
          "apart, so they would be one file",
          lossy_utf8(files::last_name(target)), lossy_utf8(*earlier))));
    }
  }

  switch (progress.conflict) {
    case ConflictPolicy::Skip: return simple(ConflictOutcome::Skip);
    case ConflictPolicy::Rename: return proceed(keep_both_name(target));
    case ConflictPolicy::Overwrite: return replace_existing(source_st, target);
    case ConflictPolicy::Older:
      if (earlier_mtime(existing->st_mtim, source_st.st_mtim)) return replace_existing(source_st, target);
      return simple(ConflictOutcome::Skip);
    case ConflictPolicy::Resume: {
      if (!S_ISREG(existing->st_mode) || !S_ISREG(source_st.st_mode)) return replace_existing(source_st, target);
      const uint64_t have = static_cast<uint64_t>(existing->st_size);
      const uint64_t want = static_cast<uint64_t>(source_st.st_size);
      if (have == want && same_mtime(existing->st_mtim, source_st.st_mtim)) return simple(ConflictOutcome::Complete);
      if (have > 0 && have < want && earlier_mtime(source_st.st_mtim, existing->st_mtim)) {
        auto matches = resume_tail_matches(source, target, have);
        if (!matches) return error_outcome(matches.error());
        if (*matches) return proceed(target, have);
      }
      return proceed(target, 0, true);
    }
  }
  return proceed(target);
}

}  // namespace dorvane::transfer
