#pragma once
// Starting a copy or move job: the work of the command start_transfer. Runs on the
// user-interface thread and answers the job id at once; the job's own thread does the rest.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/wire_enums.h"
#include "jobs/job_progress.h"
#include "jobs/jobs.h"
#include "transfer/engine.h"

namespace dorvane::transfer {

struct TransferRequest {
  TransferOp op = TransferOp::Copy;
  std::vector<std::string> sources;
  std::string dest;
  ConflictPolicy conflict = ConflictPolicy::Skip;
  std::optional<VerifyHash> verify;
  // (src, dst) of each item of a retry; when present (even empty) sources are not used.
  std::optional<std::vector<std::pair<std::string, std::string>>> pairs;
};

// Adjustments that tests and benchmarks make to a job; the program uses the defaults.
struct JobTuning {
  std::optional<std::chrono::steady_clock::duration> retry_delay;
  std::function<void(jobs::JobProgress&)> after_chunk;
};

// Registers the job on the devices it touches, starts its detached thread and gives its
// id. Never fails: every problem becomes a record of the job.
uint64_t start_transfer_job(const AppHandle& app, jobs::Jobs& jobs, TransferRequest request, JobTuning tuning = {});

// The items a request stands for, with normalised paths, and its normalised destination.
std::vector<TransferItem> transfer_items(const TransferRequest& request);

}  // namespace dorvane::transfer
