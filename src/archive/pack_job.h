#pragma once
// Pack jobs: the work of the command pack_files. The command only prepares the job and
// starts its thread; the thread counts the sources, queues on the devices it reads and
// writes, packs, and ends with one record for the new archive ("done", or "failed" with
// the error's text; none when cancelled) and "job-done". Events carry the op "pack" and
// the phase "packing".
//
// start_pack_job runs on the user-interface thread (pack_files is a UI command) and answers
// at once; run_pack_job is the body of the job's own detached thread (jobs/job_thread.h).
// A packing that fails is the job's "failed" record, never an answer to the command.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/event_sink.h"
#include "core/wire_enums.h"
#include "jobs/jobs.h"

namespace dorvane::archive {

// Normalises the paths (without touching the disk), registers the job on the devices of
// every source and of the destination (each the nearest existing ancestor's), starts its
// thread and answers the id at once. Never fails.
std::uint64_t start_pack_job(const AppHandle& app, jobs::Jobs& jobs, const std::vector<std::string>& sources,
                             const std::string& dest, PackFormat format);

// The whole life of a registered pack job on the calling thread (the job thread's body).
void run_pack_job(jobs::Jobs& jobs, EventSink& sink, std::uint64_t id, std::shared_ptr<jobs::JobControl> control,
                  const std::vector<std::string>& sources, const std::string& dest, PackFormat format) noexcept;

}  // namespace dorvane::archive
