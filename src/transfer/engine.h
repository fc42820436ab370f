#pragma once
// The body of every copy or move job once its turn has come (and the last step of an
// extract job): each item's target, the refusals, a move by one rename where it can be
// done so, else a copy of the tree and, for a move, the removal of what was copied.
//
// Runs on the job's own thread (jobs/job_thread.h): a copy or move job's, or an extract
// job's for its move into place. run_transfer answers nothing: each failure is recorded
// where it happens, and once the job is cancelled the run stops.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "jobs/job_progress.h"
#include "transfer/copy_error.h"

namespace dorvane::transfer {

// One unit of work: a source and, for the items of a retry, its exact target.
struct TransferItem {
  std::string source;
  std::optional<std::string> target;
};

// The source entries a move has copied, with the size and time they had then: only these
// are removed afterwards, so an entry that appeared or changed meanwhile stays.
struct CopiedSources {
  struct Seen {
    int64_t size;
    struct timespec mtime;
  };
  std::unordered_map<jobs::FileKey, Seen, jobs::FileKeyHash> entries;
  void add(const struct stat& st);
  bool matches(const struct stat& st) const;
};

void run_transfer(jobs::JobProgress& progress, const std::vector<TransferItem>& items, const std::string& destination);

// Copies one source (file, link, special file or folder tree) to exactly target. Gives
// an error only for the source as a whole; everything inside is recorded where it happens.
// copied, when given, learns every source entry whose copy succeeded.
std::optional<CopyError> copy_tree(jobs::JobProgress& progress, const std::string& source, const std::string& target,
                                   CopiedSources* copied);

}  // namespace dorvane::transfer
