#pragma once
// The life every copy, move, pack and extract job thread shares: count the totals, report
// "queued", wait for the turn on its devices, run the body, leave the registry, send
// "job-done". An exception from the counting or the body is turned into a "failed"
// record, and the job always leaves the registry: an entry left behind would hold its
// devices for the rest of the run.
//
// start_job_thread runs on the thread of the command that starts the job (the
// user-interface thread, or a task thread for unpack_archive); run_job_life runs on the
// job's own detached thread.
#include <functional>
#include <string>

#include "core/event_sink.h"
#include "jobs/job_progress.h"
#include "jobs/jobs.h"

namespace dorvane::jobs {

struct JobLife {
  // Sets totalBytes/totalFiles (and the totals-known flag) before the job queues.
  std::function<void(JobProgress&)> count_totals;
  // The work once the turn has come; sends every further report, the last one included.
  std::function<void(JobProgress&)> body;
  // The path named by the "failed" record when something unexpected ends the job.
  std::string failure_path;
};

// Runs the whole life on the calling thread. Never throws.
void run_job_life(Jobs& jobs, EventSink& sink, JobProgress& progress, const JobLife& life) noexcept;

// Starts fn on a detached thread. When no thread can be made, the job is ended here
// instead: one "failed" record, a last report "done", the job leaves the registry and its
// "job-done" is sent, so the page's card closes and the devices are free again.
void start_job_thread(Jobs& jobs, EventSink& sink, JobId id, const std::shared_ptr<JobControl>& control,
                      std::function<void()> fn, const std::string& failure_path) noexcept;

}  // namespace dorvane::jobs
