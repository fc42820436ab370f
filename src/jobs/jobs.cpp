/*
 * Queues jobs by the devices they use, so that jobs with no device in common can run side by side.
 * A job is registered at the end of the order, blocks until its turn, and is removed when
 * finished, which wakes the others. One lock guards the order and the entries, and one condition
 * variable serves both waiting jobs and the wait for an empty registry. Pause and cancel flags
 * live in each job's control, with a lock and condition variable of their own.
 */
#include "jobs/jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace dorvane::jobs {

void JobControl::wait_while_paused() {
  std::unique_lock l(lock);
  // Cancelling ends a pause too, so a paused job can be stopped without resuming it first.
  changed.wait(l, [&] { return !paused.load() || cancelled.load(); });
}

void JobControl::set_paused(bool value) {
  {
    // The flag is atomic, yet it is changed under the lock: otherwise a waiter that had just
    // tested it but was not yet asleep would miss the notification.
    std::lock_guard l(lock);
    paused.store(value);
  }
  changed.notify_all();
}

void JobControl::cancel() {
  {
    std::lock_guard l(lock);
    cancelled.store(true);
  }
  changed.notify_all();
}

std::pair<JobId, std::shared_ptr<JobControl>> Jobs::register_job(std::vector<DeviceId> devices) {
  // The id is drawn before the lock is taken, so two simultaneous registrations may queue in the
  // opposite order of their ids. The position in m_order decides, not the id.
  const JobId id = m_counter.fetch_add(1) + 1;
  auto control = std::make_shared<JobControl>();
  std::lock_guard l(m_lock);
  m_order.push_back(id);
  m_entries.emplace(id, JobEntry{std::move(devices), control, false});
  return {id, control};
}

// Call with m_lock held. A job is held back by any running job that shares a device, and by
// waiting jobs ahead of it that do. Say job 1 runs on device A, job 2 waits for A and B, and job 3
// needs B: job 3 waits although B is idle, so later jobs cannot keep overtaking job 2. A job
// without devices conflicts with nothing.
bool Jobs::conflicts(JobId id) {
  const auto self = m_entries.find(id);
  if (self == m_entries.end()) return false;
  const auto& mine = self->second.devices;
  const auto shares = [&](const JobEntry& other) {
    for (DeviceId d : other.devices)
      if (std::find(mine.begin(), mine.end(), d) != mine.end()) return true;
    return false;
  };
  for (const auto& [other_id, entry] : m_entries)
    if (other_id != id && entry.running && shares(entry)) return true;
  for (JobId earlier : m_order) {
    if (earlier == id) break;
    // Relies on each id in m_order having an entry; both are added and erased together under the
    // lock.
    const JobEntry& entry = m_entries.at(earlier);
    if (!entry.running && shares(entry)) return true;
  }
  return false;
}

void Jobs::wait_for_turn(JobId id) {
  std::unique_lock l(m_lock);
  const auto it = m_entries.find(id);
  if (it == m_entries.end()) return;
  const std::shared_ptr<JobControl> control = it->second.control;
  // Cancellation lets the job through even while its devices are busy, so that its thread can end.
  // It is then marked running like any other.
  m_turn.wait(l, [&] { return !conflicts(id) || control->cancelled.load(); });
  m_entries.at(id).running = true;
}

void Jobs::finish_job(JobId id) {
  std::lock_guard l(m_lock);
  std::erase(m_order, id);
  m_entries.erase(id);
  // Wakes everyone, since one freed device may let several jobs go and wait_until_idle listens
  // here too.
  m_turn.notify_all();
}

std::shared_ptr<JobControl> Jobs::job_control(JobId id) {
  std::lock_guard l(m_lock);
  const auto it = m_entries.find(id);
  return it == m_entries.end() ? nullptr : it->second.control;
}

std::vector<JobId> Jobs::move_job(JobId id, int64_t delta) {
  std::lock_guard l(m_lock);
  const auto pos = std::find(m_order.begin(), m_order.end(), id);
  if (pos != m_order.end() && !m_entries.at(id).running) {
    const int64_t n = static_cast<int64_t>(m_order.size());
    const int64_t p = pos - m_order.begin();
    // Clamp without overflow: a delta near the i64 limits must not wrap around.
    int64_t target;
    // With 5 jobs and the job at index 3, a delta of -10 gives 0, 1 gives 4, and the largest int64
    // also gives 4. Comparing before adding keeps the sum in range.
    if (delta < 0) target = (delta < -p) ? 0 : p + delta;
    else target = (delta > n - 1 - p) ? n - 1 : p + delta;
    // The target is the index in the finished list. After the erase the list has n - 1 elements,
    // so n - 1 is still a valid place to insert: the end.
    m_order.erase(pos);
    m_order.insert(m_order.begin() + target, id);
  }
  m_turn.notify_all();
  return m_order;
}

void Jobs::cancel_job(JobId id) {
  const auto control = job_control(id);
  if (!control) return;
  control->cancel();
  // The control wakes a paused or retrying job; one queued in wait_for_turn sleeps on m_turn
  // instead. Taking m_lock first ensures that such a waiter has either seen the flag or is already
  // asleep.
  std::lock_guard l(m_lock);
  m_turn.notify_all();
}

void Jobs::pause_job(JobId id, bool paused) {
  if (const auto control = job_control(id)) control->set_paused(paused);
}

std::vector<JobId> Jobs::queue_order() {
  std::lock_guard l(m_lock);
  return m_order;
}

bool Jobs::is_running(JobId id) {
  std::lock_guard l(m_lock);
  const auto it = m_entries.find(id);
  return it != m_entries.end() && it->second.running;
}

void Jobs::cancel_all() {
  std::vector<std::shared_ptr<JobControl>> controls;
  {
    std::lock_guard l(m_lock);
    // Jobs already cancelled are passed over, so repeated calls from cancel_all_and_wait do not
    // wake everyone again.
    for (const auto& [id, entry] : m_entries)
      if (!entry.control->cancelled.load()) controls.push_back(entry.control);
  }
  if (controls.empty()) return;
  // Each control's lock is taken with the registry lock released.
  for (const auto& c : controls) c->cancel();
  std::lock_guard l(m_lock);
  m_turn.notify_all();
}

bool Jobs::wait_until_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock l(m_lock);
  return m_turn.wait_until(l, deadline, [&] { return m_entries.empty(); });
}

bool Jobs::cancel_all_and_wait(std::chrono::steady_clock::time_point deadline) {
  // A job registers without waking anyone, so the wait looks again now and then for one
  // that came after the first cancellation.
  constexpr auto kLookAgain = std::chrono::milliseconds(50);
  for (;;) {
    cancel_all();
    // With a deadline 120 ms away, the waits end at about 50, 100 and 120 ms, and then false is
    // returned. A deadline already past still gets one cancellation and one look.
    if (wait_until_idle(std::min(deadline, std::chrono::steady_clock::now() + kLookAgain))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// For "/mnt/new/file" where just "/mnt" exists, this tries the full path, then "/mnt/new", then
// "/mnt", and returns that device. Any stat failure moves one level up, not just a missing entry.
// A relative path that runs out of slashes gives no device.
std::optional<DeviceId> nearest_existing_ancestor(std::string_view absolute_path) {
  std::string p(absolute_path);
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return static_cast<DeviceId>(st.st_dev);
    if (p.empty() || p == "/") return std::nullopt;
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    p = (slash == 0) ? "/" : p.substr(0, slash);
  }
}

std::vector<DeviceId> device_list(const std::vector<std::string>& paths) {
  std::vector<DeviceId> out;
  for (const auto& p : paths)
    if (auto d = nearest_existing_ancestor(p)) out.push_back(*d);
  // Sorting puts equal devices side by side, which unique needs to drop the repeats. Paths without
  // a device were left out, so the list may be empty.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace dorvane::jobs
