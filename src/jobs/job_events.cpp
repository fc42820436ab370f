/*
 * Turns job payloads into JSON objects and passes them to the sink under the two event names. The
 * conversions share helpers for the optional verify hash and for lists of file records, so a
 * record looks the same in both events. Emitting swallows exceptions, so a failed report never
 * reaches the job's own code.
 */
#include "jobs/job_events.h"

namespace dorvane::jobs {
namespace {

Json verify_json(const std::optional<VerifyHash>& v) {
  // Without a verify hash the value is null, and the callers still write the key.
  if (!v) return nullptr;
  return std::string(kVerifyHashes.name(*v));
}

Json records_json(const std::vector<FileStatus>& files) {
  Json a = Json::array();
  for (const FileStatus& f : files) a.push_back(to_json(f));
  return a;
}

}  // namespace

Json to_json(const FileStatus& f) {
  Json j = Json::object();
  j["src"] = f.src;
  j["dst"] = f.dst;
  j["status"] = std::string(kRecordStatuses.name(f.status));
  j["size"] = f.size;
  // The key stays present on success, with null for the missing text.
  j["error"] = f.error ? Json(*f.error) : Json(nullptr);
  return j;
}

Json to_json(const JobProgressPayload& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["op"] = std::string(kJobOps.name(p.op));
  j["state"] = std::string(kJobStates.name(p.state));
  j["phase"] = std::string(kJobPhases.name(p.phase));
  j["current"] = p.current;
  j["doneBytes"] = p.done_bytes;
  j["verifiedBytes"] = p.verified_bytes;
  j["totalBytes"] = p.total_bytes;
  j["verify"] = verify_json(p.verify);
  j["doneFiles"] = p.done_files;
  j["totalFiles"] = p.total_files;
  j["files"] = records_json(p.files);
  return j;
}

Json to_json(const JobDonePayload& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["op"] = std::string(kJobOps.name(p.op));
  j["verify"] = verify_json(p.verify);
  j["cancelled"] = p.cancelled;
  j["doneFiles"] = p.done_files;
  j["skipped"] = p.skipped;
  j["verified"] = p.verified;
  if (p.unsafe > 0) j["unsafe"] = p.unsafe;
  j["failed"] = records_json(p.failed);
  return j;
}

void emit_job_progress(EventSink& sink, const JobProgressPayload& p) {
  // The conversion sits inside the try as well: running out of memory while building the JSON
  // costs one report, not the job.
  try {
    sink.emit("job-progress", to_json(p));
  } catch (...) {
    // A report that cannot be sent is dropped; the job goes on.
  }
}

void emit_job_done(EventSink& sink, const JobDonePayload& p) {
  try {
    sink.emit("job-done", to_json(p));
  } catch (...) {
  }
}

}  // namespace dorvane::jobs
