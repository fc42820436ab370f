/*
 * Makes a new symbolic link from the text of an old one, so a dangling link copies as well as a
 * live one. For a replacement, the link is first made under a temporary sibling name and then
 * committed over the target, so a refused symlink call leaves the existing entry untouched.
 * Failures go through one lambda that makes the record.
 */
#include "transfer/copy_link.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <string>

#include "transfer/copy_error.h"
#include "transfer/fs_util.h"
#include "transfer/replacement.h"

namespace dorvane::transfer {
namespace {

std::expected<std::string, CopyError> read_link(const std::string& path, size_t hint) {
  // readlink cuts a long text without saying so, hence the spare byte: with hint 300 the buffer
  // holds 301, a result of 300 is complete, and a result of 301 means reading again with 602.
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

}  // namespace

CopyResult copy_link(jobs::JobProgress& progress, const std::string& source, const ConflictOutcome& outcome,
                     const struct stat& source_st) {
  const std::string& target = outcome.target;
  const auto fail_link = [&](const CopyError& e) {
    progress.record(source, target, RecordStatus::Failed, 0, named_target(e, target).text);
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
  progress.record(source, target, RecordStatus::Done, 0);
  return CopyResult::Copied;
}

}  // namespace dorvane::transfer
