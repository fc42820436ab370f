#pragma once
// One attempt at copying a regular file from an offset: open both ends, move the bytes
// chunk by chunk, check that the source held still, carry its mode and time over, then
// flush and read back as the job asks. Runs on the job's thread, waiting out pauses and
// stopping on a cancel; it moves the job's byte counters as it goes. Nothing is thrown
// for the file's problems: an attempt ends Failed with its CopyError (Cancelled among
// them), or asks to start over from the beginning.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/job_progress.h"
#include "transfer/copy_error.h"

namespace dorvane::transfer {

// One regular file being copied, as each attempt at it and its retries see it.
struct FileCopy {
  std::string source;
  std::string dest;      // the copy's final name
  std::string written;   // where the bytes go: dest, or a sibling that replaces dest once complete
  bool replace = false;  // written is such a sibling
  uint64_t size = 0;     // the source's size when the file's turn came
  // The job's counters before this file: every attempt starts its own from these.
  uint64_t before_bytes = 0;
  uint64_t before_verified = 0;
};

struct Attempt {
  // Deferred: written and closed, the flush and the check left to the pipeline.
  enum End { Ok, Failed, Restart, Deferred } end = Ok;
  jobs::FileKey key;
  bool verified = false;
  CopyError error;
  std::vector<unsigned char> source_digest;  // Deferred only
};

Attempt failed_attempt(CopyError e);

// One attempt at the file from offset. With defer (a verified copy from offset 0) it ends
// once the copy is written and closed, giving the source's digest.
Attempt copy_attempt(jobs::JobProgress& progress, const FileCopy& copy, uint64_t offset, bool defer = false);

}  // namespace dorvane::transfer
