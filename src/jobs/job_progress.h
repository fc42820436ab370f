#pragma once
// The visible state of one copy, move, pack or extract job and the means to report it.
// A JobProgress belongs to its job's thread and is touched by nothing else; only the
// JobControl inside it is shared with the commands.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "core/wire_enums.h"
#include "jobs/job_events.h"
#include "jobs/jobs.h"

namespace dorvane::jobs {

// (device, inode) of an entry on disk.
struct FileKey {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  size_t operator()(const FileKey& k) const noexcept {
    return std::hash<uint64_t>{}(k.ino * 0x9E3779B97F4A7C15ULL ^ k.dev);
  }
};

class JobProgress {
 public:
  using Emitter = std::function<void(const JobProgressPayload&)>;
  using Clock = std::chrono::steady_clock;

  JobProgress(JobId id, bool move, ConflictPolicy conflict, std::optional<VerifyHash> verify,
              std::shared_ptr<JobControl> control, Emitter emitter);

  // Sends a report; an unforced one only when at least 100 ms passed since the last.
  void emit(bool force);

  // The job side of the archive work's progress callback: waits out a pause, then sets
  // phase, current and doneBytes and reports without force. False once cancelled.
  bool set_current(JobPhase phase, std::string_view current, uint64_t bytes);

  // Adds a record to the next report (and to the failed list for Failed). Paths are
  // repaired to UTF-8 here. No counter changes.
  void record(std::string_view src, std::string_view dst, RecordStatus status, uint64_t size,
              std::optional<std::string> error = std::nullopt);

  // While the job is paused: state Paused with a forced report, wait, then the state
  // before with another forced report. Returns false when the job was cancelled.
  bool wait_out_pause();

  // Waits the retry delay on the control's condition variable; wakes early only when the
  // job is cancelled. True when cancelled.
  bool wait_retry_delay();

  bool cancelled() const { return control->cancelled.load(); }
  bool paused() const { return control->paused.load(); }

  JobOp op() const;
  JobDonePayload job_done_summary() const;

  // (device, inode) of an entry this job created, with the last name it was created under.
  void remember_created(FileKey key, std::string_view path);
  const std::string* created_as(FileKey key) const;

  JobId id;
  std::shared_ptr<JobControl> control;
  Emitter emitter;
  std::optional<JobOp> op_override;
  bool move;
  std::optional<VerifyHash> verify;
  ConflictPolicy conflict;

  JobState state = JobState::Queued;
  JobPhase phase = JobPhase::Copying;
  std::string current;
  uint64_t done_bytes = 0;
  uint64_t verified_bytes = 0;
  uint64_t total_bytes = 0;
  uint64_t done_files = 0;
  uint64_t total_files = 0;
  uint64_t skipped = 0;
  uint64_t verified = 0;
  uint64_t unsafe = 0;  // entries of an unpacked archive left out as unsafe
  bool totals_known = false;
  std::vector<FileStatus> pending;
  std::vector<FileStatus> failed;
  // Only the last name is kept: the case-clash message needs nothing else, and it saves
  // most of the memory on jobs of a million files.
  std::unordered_map<FileKey, std::string, FileKeyHash> created;

  uint32_t retry_limit = 3;
  Clock::duration retry_delay = std::chrono::seconds(2);
  Clock::time_point last_report;
  // The clock of the 100 ms throttle; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Called after every chunk written or read back; tests and benchmarks use it to act at a
  // known point inside a file.
  std::function<void(JobProgress&)> after_chunk;
  // Called before every record is added; a copy whose earlier files are still being
  // checked uses it to make their records first.
  std::function<void(JobProgress&)> before_record;
  // Called by a move after it found the target name free and before it renames the source
  // there; tests use it to take the name in between.
  std::function<void(JobProgress&)> before_rename;
};

// The end of a pack job, and of an extract job whose extraction failed: a cancellation adds
// no record, another error one Failed record for the path, success one Done record with
// the totals; then state Done and a forced report.
void finish_with_result(JobProgress& progress, std::string_view path, const Status& outcome);

// The emitter that sends "job-progress" through the sink.
JobProgress::Emitter job_progress_emitter(EventSink& sink);

}  // namespace dorvane::jobs
