/*
 * Turns a request to pack into a background job. The caller's thread normalises the paths,
 * registers the job and hands copies of them to a new thread, then returns the id. That thread
 * gives the shared job runner two callbacks, one to count the sources and one to pack them, both
 * reporting through the same progress object.
 */
#include "archive/pack_job.h"

#include "archive/pack.h"
#include "archive/pack_sources.h"
#include "files/paths.h"
#include "jobs/job_progress.h"
#include "jobs/job_thread.h"

namespace dorvane::archive {

void run_pack_job(jobs::Jobs& jobs, EventSink& sink, std::uint64_t id, std::shared_ptr<jobs::JobControl> control,
                  const std::vector<std::string>& sources, const std::string& dest, PackFormat format) noexcept {
  try {
    jobs::JobProgress progress(id, false, ConflictPolicy::Skip, std::nullopt, std::move(control),
                               jobs::job_progress_emitter(sink));
    progress.op_override = JobOp::Pack;
    jobs::JobLife life;
    life.failure_path = dest;
    life.count_totals = [&](jobs::JobProgress& p) {
      const PackTotals t = count_pack_totals(sources);
      p.total_bytes = t.bytes;
      p.total_files = t.files;
      p.totals_known = true;
    };
    life.body = [&](jobs::JobProgress& p) {
      // The answer of set_current goes back to run_pack as the callback's own; false ends the
      // packing with "cancelled".
      const Status outcome = run_pack(sources, dest, format, [&p](std::string_view name, std::uint64_t bytes) {
        return p.set_current(JobPhase::Packing, name, bytes);
      });
      jobs::finish_with_result(p, dest, outcome);
    };
    jobs::run_job_life(jobs, sink, progress, life);
  } catch (...) {
    // Only making the reporter can throw here (no memory); the entry must still leave the
    // registry so that its devices are free again.
    jobs.finish_job(id);
  }
}

std::uint64_t start_pack_job(const AppHandle& app, jobs::Jobs& jobs, const std::vector<std::string>& sources,
                             const std::string& dest, PackFormat format) {
  std::vector<std::string> normalized;
  normalized.reserve(sources.size());
  for (const std::string& s : sources) normalized.push_back(files::normalize_path(s));
  std::string destination = files::normalize_path(dest);

  std::vector<std::string> paths = normalized;
  // Only the device list gets the destination; normalized stays the pure source list that is
  // packed.
  paths.push_back(destination);
  auto [id, control] = jobs.register_job(jobs::device_list(paths));
  EventSink* sink = app.events;
  // The lambda copies destination and control, since both are also arguments of this call and
  // moving them could leave those empty. jobs and the sink are only referenced, so they must
  // outlive the thread.
  jobs::start_job_thread(
      jobs, *sink, id, control,
      [&jobs, sink, id, control, normalized = std::move(normalized), destination, format]() mutable {
        run_pack_job(jobs, *sink, id, std::move(control), normalized, destination, format);
      },
      destination);
  return id;
}

}  // namespace dorvane::archive
