/*
 * Carries a job from its start to its "job-done" event, turning exceptions into failed records on
 * the way. The normal path goes through the registry's queue and then the body; if no thread can
 * be made, the starting thread reports the failure and closes the job. In both, the registry entry
 * is removed before "job-done" is sent.
 */
#include "jobs/job_thread.h"

#include <exception>
#include <thread>

#include <fmt/format.h>

namespace dorvane::jobs {
namespace {

// Rethrowing is the way to reach the exception's type and text. The pointer must not be null; both
// callers pass the exception they are just handling.
std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("internal error: {}", ex.what());
  } catch (...) {
    return "internal error";
  }
}

// Leaves the registry however the thread's body ends.
class FinishGuard {
 public:
  FinishGuard(Jobs& jobs, JobId id) : m_jobs(jobs), m_id(id) {}
  ~FinishGuard() {
    if (!m_done) m_jobs.finish_job(m_id);
  }
  void finish() {
    // The mark is set after the call returns, so if the call throws, the destructor tries again.
    m_jobs.finish_job(m_id);
    m_done = true;
  }

 private:
  Jobs& m_jobs;
  JobId m_id;
  bool m_done = false;
};

}  // namespace

void run_job_life(Jobs& jobs, EventSink& sink, JobProgress& progress, const JobLife& life) noexcept {
  FinishGuard guard(jobs, progress.id);
  try {
    if (life.count_totals) life.count_totals(progress);
    // Counting may have changed the state, phase or current name, so they are set back before the
    // queued report.
    progress.state = JobState::Queued;
    progress.phase = JobPhase::Copying;
    progress.current.clear();
    progress.emit(true);
    jobs.wait_for_turn(progress.id);
    // The wait also ends on cancellation, so the body can start with the job already cancelled and
    // has to check for that itself.
    if (life.body) life.body(progress);
  } catch (...) {
    try {
      progress.record(life.failure_path, life.failure_path, RecordStatus::Failed, 0, what_of(std::current_exception()));
      progress.current.clear();
      progress.state = progress.cancelled() ? JobState::Cancelled : JobState::Done;
      progress.emit(true);
    } catch (...) {
    }
  }
  try {
    guard.finish();
  } catch (...) {
  }
  try {
    emit_job_done(sink, progress.job_done_summary());
  } catch (...) {
  }
}

void start_job_thread(Jobs& jobs, EventSink& sink, JobId id, const std::shared_ptr<JobControl>& control,
                      std::function<void()> fn, const std::string& failure_path) noexcept {
  try {
    std::thread(std::move(fn)).detach();
    return;
  } catch (...) {
    try {
      JobProgress progress(id, false, ConflictPolicy::Skip, std::nullopt, control, job_progress_emitter(sink));
      progress.record(failure_path, failure_path, RecordStatus::Failed, 0, what_of(std::current_exception()));
      progress.state = JobState::Done;
      progress.emit(true);
      jobs.finish_job(id);
      emit_job_done(sink, progress.job_done_summary());
    } catch (...) {
      // Harmless if the entry was already removed above: finishing an unknown id erases nothing.
      jobs.finish_job(id);
    }
  }
}

}  // namespace dorvane::jobs
