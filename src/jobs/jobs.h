#pragma once
// The one registry of background jobs (copy, move, pack, extract, search) and its queue
// rule per storage device: a job may run only when no running job and no job earlier in
// the queue order shares one of its devices. So work on different drives runs side by
// side and work on one drive runs one job at a time, in queue order.
//
// Locks: the registry lock guards the queue order and the entries; each JobControl has its
// own lock for its flags. No code path holds both at once.
//
// Any thread: a job registers on the thread of the command that starts it (the
// user-interface thread, or a task thread for unpack_archive), and waits for its turn and
// leaves on its own thread; cancel_job, pause_job and move_job come from the user-interface
// thread, which also cancels every job and waits for them as the window closes. Nothing
// here fails: an id without an entry is ignored.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvane::jobs {

using JobId = uint64_t;
using DeviceId = uint64_t;

// Shared by a job's thread, its progress reporter and the commands that reach it. The
// flags are written only under the lock and read without it.
class JobControl {
 public:
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> paused{false};

  // Returns once the job is not paused, or is cancelled.
  void wait_while_paused();
  void set_paused(bool paused);
  void cancel();
};

struct JobEntry {
  std::vector<DeviceId> devices;
  std::shared_ptr<JobControl> control;
  bool running = false;
};

class Jobs {
 public:
  // Takes the next id (the first is 1; ids are never reused), appends it to the queue
  // order and enters it, not running. Wakes nobody.
  std::pair<JobId, std::shared_ptr<JobControl>> register_job(std::vector<DeviceId> devices);

  // Blocks until the job may run under the device rule, or is cancelled; then marks it
  // running. Called once by the job's own thread.
  void wait_for_turn(JobId id);

  // Removes the job and wakes every waiting job. Called once by the job's own thread at
  // its end, before its final event.
  void finish_job(JobId id);

  // A share of the job's control, or none for an id without an entry.
  std::shared_ptr<JobControl> job_control(JobId id);

  // Moves a queued job by delta places (clamped); a running job or an unknown id stays
  // put. Answers the whole queue order after the move.
  std::vector<JobId> move_job(JobId id, int64_t delta);

  // Sets the cancelled flag and wakes the job's and the queue's waiters; unknown ids are
  // ignored.
  void cancel_job(JobId id);

  // Sets or clears the paused flag; unknown ids are ignored.
  void pause_job(JobId id, bool paused);

  std::vector<JobId> queue_order();
  bool is_running(JobId id);

  // Cancels every job in the registry, running or queued, as cancel_job does each.
  void cancel_all();

  // Waits until no job is left in the registry, or until deadline; true when none is left.
  bool wait_until_idle(std::chrono::steady_clock::time_point deadline);

  // The end of the program: cancels every job, running or queued (and any that registers
  // while this waits), then waits until every job has left the registry, which a job does
  // only after its cancellation has removed what it was writing; so the process never
  // ends with a half-written file under its final name. Gives up at deadline (a job stuck
  // in a system call on a dead device) and answers whether the registry is empty.
  bool cancel_all_and_wait(std::chrono::steady_clock::time_point deadline);

 private:
  bool conflicts(JobId id);  // registry lock held

  std::mutex m_lock;
  std::condition_variable m_turn;
  std::vector<JobId> m_order;
  std::map<JobId, JobEntry> m_entries;
  std::atomic<uint64_t> m_counter{0};
};

// The device of a path, or of its nearest ancestor that exists (links followed).
std::optional<DeviceId> nearest_existing_ancestor(std::string_view absolute_path);

// The devices of the given paths, sorted ascending, without repeats; paths with no
// device are left out.
std::vector<DeviceId> device_list(const std::vector<std::string>& paths);

}  // namespace dorvane::jobs
