/*
 * Turns a transfer request into a registered job and a thread that runs it. start_transfer_job
 * first offers a request whose first source cannot be found to the archive layer; otherwise it
 * normalises the paths, registers the job under their devices and passes a Handover to the new
 * thread. There transfer_job_thread builds the progress reporter and gives run_job_life two
 * callbacks, one that counts the totals and one that runs the transfer. Registration has to come
 * before the thread, which needs the id and control it returns.
 */
#include "transfer/transfer_job.h"

#include <sys/stat.h>

#include "archive/extract_job.h"
#include "files/paths.h"
#include "jobs/job_thread.h"
#include "transfer/fs_util.h"

namespace dorvane::transfer {
namespace {

// A copy whose first source is not on disk but runs through an archive file is an
// extraction: the archive layer starts an extract job for it, which moves what it
// extracted into place with this engine, and its id is the answer.
std::optional<uint64_t> start_copy_out_of_archive(const AppHandle& app, jobs::Jobs& jobs, const TransferRequest& r) {
  auto extract = archive::copy_out_of_archive(r.sources, r.dest, r.conflict);
  if (!extract) return std::nullopt;
  return archive::start_extract_job(
      app, jobs, std::move(*extract),
      [](jobs::JobProgress& p, const std::vector<std::string>& paths, const std::string& dest) {
        std::vector<TransferItem> items;
        items.reserve(paths.size());
        for (const std::string& s : paths) items.push_back({s, std::nullopt});
        run_transfer(p, items, dest);
      });
}

// Owns copies of what the job needs, since start_transfer_job can return while the thread still
// runs. jobs is a bare pointer, so the registry has to outlive the thread.
struct Handover {
  AppHandle app;
  jobs::Jobs* jobs;
  uint64_t id;
  std::shared_ptr<jobs::JobControl> control;
  std::vector<TransferItem> items;
  std::string destination;
  bool move;
  ConflictPolicy conflict;
  std::optional<VerifyHash> verify;
  JobTuning tuning;
};

void transfer_job_thread(Handover h) noexcept {
  try {
    jobs::JobProgress progress(h.id, h.move, h.conflict, h.verify, h.control,
                               jobs::job_progress_emitter(*h.app.events));
    if (h.tuning.retry_delay) progress.retry_delay = *h.tuning.retry_delay;
    progress.after_chunk = h.tuning.after_chunk;
    jobs::JobLife life;
    life.failure_path = h.destination;
    // Both callbacks hold h by reference, so neither may be called after this function returns.
    life.count_totals = [&](jobs::JobProgress& p) {
      for (const TransferItem& it : h.items) {
        const TreeCount c = count_tree(it.source);
        p.total_bytes += c.bytes;
        p.total_files += c.files;
      }
      p.totals_known = true;
    };
    life.body = [&](jobs::JobProgress& p) { run_transfer(p, h.items, h.destination); };
    jobs::run_job_life(*h.jobs, *h.app.events, progress, life);
  } catch (...) {
    // run_job_life never throws; making the reporter could (no memory). The entry must
    // still leave the registry.
    h.jobs->finish_job(h.id);
  }
}

}  // namespace

std::vector<TransferItem> transfer_items(const TransferRequest& request) {
  std::vector<TransferItem> items;
  if (request.pairs) {
    items.reserve(request.pairs->size());
    for (const auto& [src, dst] : *request.pairs)
      items.push_back({files::normalize_path(src), files::normalize_path(dst)});
  } else {
    items.reserve(request.sources.size());
    for (const std::string& s : request.sources) items.push_back({files::normalize_path(s), std::nullopt});
  }
  return items;
}

uint64_t start_transfer_job(const AppHandle& app, jobs::Jobs& jobs, TransferRequest request, JobTuning tuning) {
  // Only the first source decides, and a retry by pairs skips this test. stat follows links, so a
  // link whose target is gone counts as not found too.
  if (!request.pairs && !request.sources.empty()) {
    const std::string first = files::normalize_path(request.sources.front());
    if (!stat_path(first)) {
      if (auto id = start_copy_out_of_archive(app, jobs, request)) return *id;
    }
  }
  std::vector<TransferItem> items = transfer_items(request);
  std::string destination = files::normalize_path(request.dest);

  std::vector<std::string> paths;
  // Room for the destination plus a source and perhaps a target per item: three pairs give 1 + 3 *
  // 2 = 7 paths.
  paths.reserve(1 + items.size() * 2);
  paths.push_back(destination);
  for (const TransferItem& it : items) {
    paths.push_back(it.source);
    if (it.target) paths.push_back(*it.target);
  }
  auto [id, control] = jobs.register_job(jobs::device_list(paths));

  // destination is copied in, not moved, because start_job_thread below still takes it.
  Handover h{app,
             &jobs,
             id,
             control,
             std::move(items),
             destination,
             request.op == TransferOp::Move,
             request.conflict,
             request.verify,
             std::move(tuning)};
  jobs::start_job_thread(
      jobs, *app.events, id, control, [h = std::move(h)]() mutable { transfer_job_thread(std::move(h)); }, destination);
  return id;
}

}  // namespace dorvane::transfer
