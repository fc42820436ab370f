#pragma once
// Copying one entry that is not a folder: a regular file in chunks (pausable, cancellable,
// retried, optionally verified by digest), a link recreated, a special file passed over.
//
// Runs on the job's thread (engine.h), which alone touches its JobProgress. The check of a
// verified copy may run on the verify pipeline's workers (verify_pipeline.h), but its record
// is made back on the job's thread by settle_check. A file's problems are not thrown: each
// ends in its record ("failed" with the error's text after the retries allowed), and a
// cancel removes what the file left half written.
#include <sys/stat.h>

#include <string>

#include "jobs/job_progress.h"

namespace dorvane::transfer {

enum class CopyResult {
  Copied,     // "done", "verified" or "complete": the target holds the source's content
  NotCopied,  // "skipped" or "failed", recorded
  Cancelled,  // nothing recorded; a partial target was removed
  Pending,    // written; its check runs in the job's pipeline, which makes the record
};

// Copies source (whose status, read without following links, is source_st) to target.
// Makes exactly one record unless cancelled.
CopyResult copy_one_file(jobs::JobProgress& progress, const std::string& source, const std::string& target,
                         const struct stat& source_st);

// Makes the record of a file whose check the pipeline finished (or retries the file when
// the check failed). False when the job was cancelled meanwhile.
struct PendingCheck;
bool settle_check(jobs::JobProgress& progress, PendingCheck& check);

}  // namespace dorvane::transfer
