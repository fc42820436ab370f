#pragma once
// The digest of a whole file, as a verified copy checks its source and its copy. Runs on
// a job's thread: it reads in chunks, waits out pauses with the file closed and stops on a
// cancel. Fails with a CopyError (a Cancelled one when the job was cancelled); never throws
// for the file's problems.
#include <expected>
#include <string>
#include <vector>

#include "core/wire_enums.h"
#include "jobs/job_progress.h"
#include "transfer/copy_error.h"

namespace dorvane::transfer {

// The digest of the file at path, read in chunks with pause and cancel checks. For the copy
// (reading_copy) its cached pages are dropped first and verifiedBytes grows as it is read.
std::expected<std::vector<unsigned char>, CopyError> hash_file(jobs::JobProgress& progress, const std::string& path,
                                                               VerifyHash choice, bool reading_copy);

}  // namespace dorvane::transfer
