#pragma once
// Copying a symbolic link: a new link with the same text, never a copy of what it points
// to. Runs on a job's thread. Makes exactly one record, "done" or "failed"; a failure
// leaves nothing behind at the target.
#include <sys/stat.h>

#include <string>

#include "jobs/job_progress.h"
#include "transfer/conflict.h"
#include "transfer/copy_file.h"

namespace dorvane::transfer {

// Recreates the link source (whose status is source_st) where the conflict outcome says.
CopyResult copy_link(jobs::JobProgress& progress, const std::string& source, const ConflictOutcome& outcome,
                     const struct stat& source_st);

}  // namespace dorvane::transfer
