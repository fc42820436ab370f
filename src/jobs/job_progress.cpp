/*
 * Holds a job's counters, state and file records and turns them into reports. Records gather in a
 * pending list that the next report sent takes along, while failed ones are also kept for the
 * final summary. Pausing and cancelling arrive through the shared control, which the waiting
 * methods read and sleep on.
 */
#include "jobs/job_progress.h"

#include "core/utf8.h"

namespace dorvane::jobs {

JobProgress::JobProgress(JobId id_, bool move_, ConflictPolicy conflict_, std::optional<VerifyHash> verify_,
                         std::shared_ptr<JobControl> control_, Emitter emitter_)
    : id(id_),
      control(std::move(control_)),
      emitter(std::move(emitter_)),
      move(move_),
      verify(verify_),
      conflict(conflict_),
      last_report(Clock::now()) {}

JobOp JobProgress::op() const {
  if (op_override) return *op_override;
  return move ? JobOp::Move : JobOp::Copy;
}

void JobProgress::emit(bool force) {
  const Clock::time_point t = now();
  // With the last report at 0 ms, an unforced call at 99 ms returns here and one at 100 ms goes
  // out. Returning before the pending list is touched keeps its records for the next report.
  if (!force && t - last_report < std::chrono::milliseconds(100)) return;
  last_report = t;
  JobProgressPayload p;
  p.id = id;
  p.op = op();
  p.state = state;
  p.phase = phase;
  p.current = current;
  p.done_bytes = done_bytes;
  p.verified_bytes = verified_bytes;
  p.total_bytes = total_bytes;
  p.verify = verify;
  p.done_files = done_files;
  p.total_files = total_files;
  p.files = std::move(pending);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly; otherwise records
  // could be sent twice.
  pending.clear();
  if (emitter) {
    try {
      emitter(p);
    } catch (...) {
      // A report that cannot be sent is dropped with its records; the job goes on.
    }
  }
}

bool JobProgress::set_current(JobPhase phase_, std::string_view current_, uint64_t bytes) {
  if (paused()) {
    state = JobState::Paused;
    emit(true);
    control->wait_while_paused();
  }
  phase = phase_;
  state = JobState::Running;
  if (current != current_) current = std::string(current_);
  done_bytes = bytes;
  emit(false);
  return !cancelled();
}

void JobProgress::record(std::string_view src, std::string_view dst, RecordStatus status, uint64_t size,
                         std::optional<std::string> error) {
  // Runs before this record is built, so records the hook adds come first. Those records call the
  // hook again, so it must end that recursion itself.
  if (before_record) before_record(*this);
  FileStatus f{lossy_utf8(src), lossy_utf8(dst), status, size, std::move(error)};
  // Copied before the move below: this list lasts until the summary, whereas pending is emptied by
  // each report.
  if (status == RecordStatus::Failed) failed.push_back(f);
  pending.push_back(std::move(f));
}

bool JobProgress::wait_out_pause() {
  if (!paused()) return !cancelled();
  const JobState before = state;
  state = JobState::Paused;
  emit(true);
  control->wait_while_paused();
  state = before;
  emit(true);
  return !cancelled();
}

bool JobProgress::wait_retry_delay() {
  // The deadline is fixed once, so wake-ups from pausing or resuming neither shorten nor extend
  // the delay.
  const auto deadline = Clock::now() + retry_delay;
  std::unique_lock l(control->lock);
  return control->changed.wait_until(l, deadline, [&] { return control->cancelled.load(); });
}

JobDonePayload JobProgress::job_done_summary() const {
  JobDonePayload d;
  d.id = id;
  d.op = op();
  d.verify = verify;
  d.cancelled = cancelled();
  d.done_files = done_files;
  d.skipped = skipped;
  d.verified = verified;
  d.unsafe = unsafe;
  d.failed = failed;
  return d;
}

// Keeps the part after the last slash: "/a/b.txt" is stored as "b.txt", and a path without a slash
// is stored whole. A second call with the same key replaces the name.
void JobProgress::remember_created(FileKey key, std::string_view path) {
  const size_t slash = path.rfind('/');
  created[key] = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Null when this job created no such entry. The pointer leads into the map, and a later
// remember_created for the same key changes the text behind it.
const std::string* JobProgress::created_as(FileKey key) const {
  const auto it = created.find(key);
  return it == created.end() ? nullptr : &it->second;
}

void finish_with_result(JobProgress& progress, std::string_view path, const Status& outcome) {
  if (!outcome) {
    // The done counters are left alone here, so the last report still shows how far the job got.
    if (!is_cancelled(outcome.error())) progress.record(path, path, RecordStatus::Failed, 0, outcome.error());
  } else {
    progress.done_bytes = progress.total_bytes;
    progress.done_files = progress.total_files;
    progress.record(path, path, RecordStatus::Done, progress.total_bytes);
  }
  progress.state = JobState::Done;
  progress.emit(true);
}

JobProgress::Emitter job_progress_emitter(EventSink& sink) {
  // The sink is captured by reference and must outlive every copy of the emitter.
  return [&sink](const JobProgressPayload& p) { emit_job_progress(sink, p); };
}

}  // namespace dorvane::jobs
