#include "archive/file_writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "archive/extract_context.h"
#include "core/syserr.h"
#include "core/write_all.h"

namespace dorvane::archive {

Result<FdHandle> create_member_file(int dir, const std::string& leaf) {
  constexpr int kFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  FdHandle out(::openat(dir, leaf.c_str(), kFileFlags, 0666));
  if (!out && errno == EEXIST) {
    // An earlier member of the same name (or, in the member cache, an earlier copy): it is
    // replaced, not written through, so a link standing there is removed as a link.
    struct stat st;
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return fail(sys_error_text(EISDIR));
    if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT) return fail(sys_error_text(errno));
    out = FdHandle(::openat(dir, leaf.c_str(), kFileFlags, 0666));
  }
  if (!out) return fail(sys_error_text(errno));
  return out;
}

void set_member_times_and_mode(int fd, std::uint32_t mode, mode_t umask, std::int64_t mtime) {
  ::fchmod(fd, static_cast<mode_t>(mode & 0777) & ~umask);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime < 0 ? 0 : mtime, 0}};
  ::futimens(fd, times);
}

FileWriters::FileWriters(unsigned threads) : m_wanted(threads) {}

FileWriters::~FileWriters() {
  (void)finish();
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
    for (auto& w : m_workers) w->wake.notify_one();
  }
  for (auto& w : m_workers) w->thread.join();
}

void FileWriters::start() {
  m_started = true;
  try {
    for (unsigned i = 0; i < m_wanted; ++i) {
      auto w = std::make_unique<Worker>();
      Worker* raw = w.get();
      m_workers.push_back(std::move(w));
      raw->thread = std::thread([this, raw] { work(*raw); });
    }
  } catch (...) {
    // A worker whose thread did not start is taken out again; with none, files are
    // written on the caller's thread.
    if (!m_workers.empty() && !m_workers.back()->thread.joinable()) m_workers.pop_back();
  }
}

Status FileWriters::write_job(const FileJob& job) {
  auto written = [&]() -> Status {
    auto out = create_member_file(job.dir->get(), job.leaf);
    if (!out) return fail(out.error());
    if (auto s = write_all(out->get(), job.data); !s) return s;
    if (job.set_attributes) set_member_times_and_mode(out->get(), job.mode, job.umask, job.mtime);
    if (::close(out->release()) != 0) return fail(sys_error_text(errno));
    return {};
  }();
  if (!written) return fail(member_error(job.member, written.error()));
  return written;
}

void FileWriters::record_failure(std::uint64_t place, std::string text) {
  if (m_failed_place && *m_failed_place <= place) return;
  m_failed_place = place;
  m_failed_text = std::move(text);
  m_failed_at.store(place, std::memory_order_relaxed);
}

Status FileWriters::earliest_failure_locked() const {
  if (m_failed_place) return fail(m_failed_text);
  return {};
}

std::optional<std::string> FileWriters::failure() {
  std::lock_guard lock(m_lock);
  if (m_failed_place) return m_failed_text;
  return std::nullopt;
}

void FileWriters::work(Worker& w) noexcept {
  std::deque<FileJob> batch;
  std::unique_lock lock(m_lock);
  for (;;) {
    while (!m_stop && w.jobs.empty()) {
      w.idle = true;
      w.wake.wait(lock);
      w.idle = false;
    }
    if (w.jobs.empty()) return;  // stopping, and nothing is left
    // All that waits, in one go: taking the lock for every small file kept the caller
    // waiting for it.
    batch.swap(w.jobs);
    lock.unlock();
    std::size_t bytes = 0;
    std::optional<std::pair<std::uint64_t, std::string>> failed;
    for (FileJob& job : batch) {
      bytes += job.data.size();
      // A file after a failed one is not written, as the caller's own writing would have
      // stopped at the failure.
      if (job.place > m_failed_at.load(std::memory_order_relaxed)) continue;
      if (failed && job.place > failed->first) continue;
      Status s;
      try {
        s = write_job(job);
      } catch (const std::exception& e) {
        s = fail(member_error(job.member, e.what()));
      }
      if (!s && !failed) failed.emplace(job.place, s.error());
    }
    const std::size_t count = batch.size();
    batch.clear();  // the folders and the bytes go now, not under the lock
    lock.lock();
    if (failed) record_failure(failed->first, std::move(failed->second));
    w.done += count;
    m_bytes -= bytes;
    m_files -= count;
    if (m_caller_waiting) m_progress.notify_one();
  }
}

Status FileWriters::submit(FileJob job) {
  if (!m_started) start();
  if (m_workers.empty()) {
    if (m_failed_place) return fail(m_failed_text);
    auto s = write_job(job);
    if (!s) record_failure(job.place, s.error());
    return s;
  }
  const std::string path = job.folder.empty() ? job.leaf : job.folder + "/" + job.leaf;
  // A file at (or above) the path last settled has to be settled again.
  if (m_settled_valid && m_settled.starts_with(path) &&
      (m_settled.size() == path.size() || m_settled[path.size()] == '/'))
    m_settled_valid = false;
  const std::size_t index = std::hash<std::string>{}(job.folder) % m_workers.size();
  Worker& w = *m_workers[index];
  std::uint64_t seq = 0;
  {
    std::unique_lock lock(m_lock);
    if (m_files > 0 && (m_bytes + job.data.size() > kBytesAhead || m_files >= kFilesAhead)) {
      // Full: the caller waits until half is written rather than waking for every file.
      wait_locked(lock, [&] {
        return m_failed_place || m_files == 0 || (m_bytes <= kBytesAhead / 2 && m_files <= kFilesAhead / 2);
      });
    }
    if (m_failed_place) return fail(m_failed_text);
    if (m_in_flight.size() >= 2 * kFilesAhead) sweep_locked();
    m_bytes += job.data.size();
    ++m_files;
    seq = ++w.queued;
    w.jobs.push_back(std::move(job));
    if (index != m_last_worker) kick_locked(*m_workers[m_last_worker]);
    m_last_worker = index;
    if (w.jobs.size() >= kWakeBatch) kick_locked(w);
  }
  m_in_flight.insert_or_assign(path, Ticket{index, seq});
  return {};
}

void FileWriters::sweep_locked() {
  for (auto it = m_in_flight.begin(); it != m_in_flight.end();) {
    if (m_workers[it->second.worker]->done >= it->second.seq) it = m_in_flight.erase(it);
    else ++it;
  }
}

Status FileWriters::settle(std::string_view path) {
  if (m_in_flight.empty() || (m_settled_valid && path == m_settled)) {
    std::lock_guard lock(m_lock);
    return earliest_failure_locked();
  }
  // The path itself and each folder above it.
  std::vector<Ticket> waits;
  std::size_t end = 0;
  for (;;) {
    const std::size_t slash = path.find('/', end);
    const std::string_view head = path.substr(0, slash);
    if (!head.empty()) {
      if (auto it = m_in_flight.find(std::string(head)); it != m_in_flight.end()) {
        waits.push_back(it->second);
        m_in_flight.erase(it);
      }
    }
    if (slash == std::string_view::npos) break;
    end = slash + 1;
  }
  m_settled = std::string(path);
  m_settled_valid = true;
  std::unique_lock lock(m_lock);
  for (const Ticket& t : waits) {
    Worker& w = *m_workers[t.worker];
    wait_locked(lock, [&] { return w.done >= t.seq; });
  }
  return earliest_failure_locked();
}

Status FileWriters::finish() {
  std::unique_lock lock(m_lock);
  wait_locked(lock, [&] { return m_files == 0; });
  m_in_flight.clear();
  return earliest_failure_locked();
}

}  // namespace dorvane::archive
