#pragma once
// Copying one entry that is not a folder: a regular file in chunks (pausable, cancellable,
// retried, optionally verified by digest), a link recreated, a special file passed over.
//
// Runs on the job's thread (engine.h). The check of a verified copy may run on the verify
// pipeline's workers (verify_pipeline.h), but its record is made back on the job's thread
// by settle_check. A file that cannot be copied after its retries is recorded "failed" with
// the error's text; the helpers give a CopyError.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "jobs/job_progress.h"
#include "transfer/copy_error.h"
#include "transfer/fs_util.h"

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

struct CopyPair {
  Fd src;
  Fd dst;
};

// Opens the source for reading and the destination for writing, both at offset: at 0 the
// destination is created or cut to nothing, above 0 it must exist and is cut to offset.
std::expected<CopyPair, CopyError> open_copy_pair(const std::string& source, const std::string& target,
                                                  uint64_t offset);

// The digest of a whole file, read in chunks with pause and cancel checks. For the copy
// (reading_copy) its cached pages are dropped first and verifiedBytes grows as it is read.
std::expected<std::vector<unsigned char>, CopyError> hash_file(jobs::JobProgress& progress, const std::string& path,
                                                               VerifyHash choice, bool reading_copy);

// clamp(size, 64 KiB, 4 MiB): the chunk size of copying and of reading back.
size_t chunk_size_for(uint64_t size);

}  // namespace dorvane::transfer
