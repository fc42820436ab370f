#pragma once
// What happens when something already exists where a copy is to be written: the job's
// conflict policy, after two refusals that hold under every policy (the target is the
// source itself; the target is an entry this job created under another name).
// Runs on the job's thread (engine.h). A conflict that cannot be settled is an Error outcome
// with its CopyError, for the engine to record.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "jobs/job_progress.h"
#include "transfer/copy_error.h"

namespace dorvane::transfer {

struct ConflictOutcome {
  enum Kind { Proceed, Skip, Complete, Error } kind = Proceed;
  std::string target;   // Proceed: the path to write
  uint64_t offset = 0;  // Proceed: where to continue ("resume" of a partial copy)
  // Proceed: an existing entry is to be replaced. The copy is then written beside it under
  // a temporary name and renamed over it only once complete, so a failed or cancelled copy
  // never costs the old entry.
  bool replace = false;
  CopyError error;  // Error
};

// Decides for an entry whose status (read without following links) is source_st. For a
// folder source an entry that must go is removed at once (a folder is then created in its
// place); for anything else it is left to the copy to replace.
ConflictOutcome resolve_conflict(jobs::JobProgress& progress, const struct stat& source_st, const std::string& source,
                                 const std::string& target);

// The first free sibling "{stem} ({n}){ext}", n = 1, 2, ...; anything whose status cannot
// be read counts as free.
std::string keep_both_name(const std::string& path);

// Whether the n = min(partial, 64 KiB) bytes before `partial` are equal in both files.
std::expected<bool, CopyError> resume_tail_matches(const std::string& source, const std::string& target,
                                                   uint64_t partial);

// At most 2 s apart (2.000000000 s counts as the same, 2.000000001 s does not).
bool same_mtime(const struct timespec& a, const struct timespec& b);

// Whether a is strictly earlier than b.
bool earlier_mtime(const struct timespec& a, const struct timespec& b);

}  // namespace dorvane::transfer
