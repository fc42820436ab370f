#pragma once
// Verified copies of small files in a pipeline. Flushing a small file to the device and
// reading it back costs far more than writing it, and one file after another leaves the
// device idle between the flushes. So the job thread writes the next files while a few
// workers flush earlier ones and read them back; the job thread then settles each check in
// the order the files were written, and only there is a file recorded. A file is recorded
// "verified" only after its own flush and read-back; a mismatch goes through the same
// retries as before. Anything else recorded (a skip, a failure, a folder) first waits for
// every check before it, so the records keep the order of a copy done one file at a time.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_progress.h"
#include "transfer/copy_error.h"

namespace dorvane::transfer {

// One copied file waiting for its check.
struct PendingCheck {
  std::string source;
  std::string dest;  // the copy, at its final name
  uint64_t size = 0;
  jobs::FileKey key;
  std::vector<unsigned char> source_digest;  // of the bytes as they were read for the copy
  // Set by the worker that checked it, read once `finished` (under the pipeline's lock).
  bool finished = false;
  std::optional<CopyError> error;
};

// Flushes the file at path to the device, drops its cached pages, reads it back and
// compares its digest with expected. Touches nothing of the job but its control (for
// cancel and pause), so it runs on any thread.
std::optional<CopyError> flush_and_check(jobs::JobControl& control, const std::string& path, VerifyHash choice,
                                         const std::vector<unsigned char>& expected);

class VerifyPipeline {
 public:
  // settle makes a finished check's record (or retries the file) on the job thread; it
  // gives false when the job was cancelled, and the checks after it are then dropped: their
  // copies removed, nothing recorded.
  using Settle = std::function<bool(PendingCheck&)>;

  // Serves the calling thread's copies until it is destroyed; installs the progress's
  // before_record hook.
  VerifyPipeline(jobs::JobProgress& progress, Settle settle, unsigned workers = 4, size_t depth = 32);
  // Settles what is left and stops the workers.
  ~VerifyPipeline();
  VerifyPipeline(const VerifyPipeline&) = delete;
  VerifyPipeline& operator=(const VerifyPipeline&) = delete;

  // The pipeline serving this thread's job, or null: copies made elsewhere (an extraction's
  // last step, the tests of one file) are checked in line as before.
  static VerifyPipeline* current();

  // Hands a copied file to the workers; settles finished checks at the head, and waits for
  // the oldest when `depth` are in flight.
  void submit(PendingCheck check);
  // Settles every check in flight, in order.
  void drain();
  bool empty() const { return m_in_order.empty(); }

 private:
  void work(jobs::JobControl& control, VerifyHash choice);
  // Settles the head once it is finished (waiting for it when `wait`); false when there is
  // nothing to settle.
  bool settle_head(bool wait);

  jobs::JobProgress& m_progress;
  Settle m_settle;
  size_t m_depth;
  bool m_draining = false;
  bool m_dropping = false;  // cancelled: what is left is removed unrecorded
  std::function<void(jobs::JobProgress&)> m_previous_hook;
  VerifyPipeline* m_previous_current = nullptr;

  // The checks in the order their files were written (job thread only).
  std::deque<std::shared_ptr<PendingCheck>> m_in_order;
  // Shared with the workers.
  std::mutex m_lock;
  std::condition_variable m_work_ready;
  std::condition_variable m_work_done;
  std::deque<std::shared_ptr<PendingCheck>> m_queue;
  bool m_stop = false;
  std::vector<std::thread> m_workers;
  unsigned m_worker_count;
};

}  // namespace dorvane::transfer
