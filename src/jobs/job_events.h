#pragma once
// The two events of copy, move, pack and extract jobs, "job-progress" and "job-done", and
// the per-file record both carry. Key order is part of the contract with the page.
// Built and sent on the job's own thread (on the starting thread when the job's thread
// cannot start); the sink keeps the order whatever thread sends.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/event_sink.h"
#include "core/json.h"
#include "core/wire_enums.h"

namespace dorvane::jobs {

// One file or item that a job finished or gave up. Paths are already repaired to UTF-8.
struct FileStatus {
  std::string src;
  std::string dst;
  RecordStatus status = RecordStatus::Done;
  uint64_t size = 0;
  std::optional<std::string> error;
};

struct JobProgressPayload {
  uint64_t id = 0;
  JobOp op = JobOp::Copy;
  JobState state = JobState::Queued;
  JobPhase phase = JobPhase::Copying;
  std::string current;
  uint64_t done_bytes = 0;
  uint64_t verified_bytes = 0;
  uint64_t total_bytes = 0;
  std::optional<VerifyHash> verify;
  uint64_t done_files = 0;
  uint64_t total_files = 0;
  std::vector<FileStatus> files;
};

struct JobDonePayload {
  uint64_t id = 0;
  JobOp op = JobOp::Copy;
  std::optional<VerifyHash> verify;
  bool cancelled = false;
  uint64_t done_files = 0;
  uint64_t skipped = 0;
  uint64_t verified = 0;
  uint64_t unsafe = 0;  // sent only when above 0 (an unpack that left entries out)
  std::vector<FileStatus> failed;
};

Json to_json(const FileStatus& f);
Json to_json(const JobProgressPayload& p);
Json to_json(const JobDonePayload& p);

// Emit under "job-progress" / "job-done". Delivery failures are the sink's to drop.
void emit_job_progress(EventSink& sink, const JobProgressPayload& p);
void emit_job_done(EventSink& sink, const JobDonePayload& p);

}  // namespace dorvane::jobs
