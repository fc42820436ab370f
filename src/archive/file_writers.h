#pragma once
// Writing the files of an extraction: creating one at its place (an earlier file of the
// name is replaced, never written through), giving it its mode and time, and a few threads
// that write small files while the caller goes on reading the archive.
//
// Creating a small file costs the system far more than its bytes do, and files of
// different folders are created side by side without waiting for one another; so the
// extraction reads on, and each file whose bytes are all read goes to a writer thread
// chosen by its folder. All files of a folder go to one thread, in archive order, so a
// later member of a path still replaces an earlier one, and threads never wait on each
// other's folder. The caller keeps the order that matters beyond one folder by settling a
// path before it makes a folder there or writes a file there itself: files still to be
// written at that path or above it are written first. What the threads hold is bounded
// (kBytesAhead bytes, kFilesAhead files); the caller waits when it is reached.
//
// The FileWriters object belongs to the caller's thread; its threads only write the jobs
// given to them. A failed file is remembered with the member's place in the archive: the
// threads then drop the files that come after it, and submit, settle and finish answer the
// failure of the earliest place ("{member}: " and the system's text, as the caller's own
// writing would give). Without threads to be had, files are written at once on the
// caller's thread.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/byte_stream.h"
#include "core/result.h"

namespace dorvane::archive {

// Creates the file `leaf` in the folder dir for writing (mode 0666 before the umask),
// without following a link. A file already there is removed first, as a link would be; a
// folder there is the error EISDIR. Errors are the system's text.
Result<FdHandle> create_member_file(int dir, const std::string& leaf);

// The mode (permission bits of mode, less the umask) and modification time of an
// extracted file; failures change no data and are ignored.
void set_member_times_and_mode(int fd, std::uint32_t mode, mode_t umask, std::int64_t mtime);

// What a writer thread writes: the whole content of one file.
struct FileJob {
  std::shared_ptr<const FdHandle> dir;  // the folder, shared by the jobs written there
  std::string folder;                   // its path below the destination ("" for the destination)
  std::string leaf;
  std::string member;  // its path in the archive, named in its failure
  std::string data;
  bool set_attributes = false;  // give mode (less umask) and mtime
  std::uint32_t mode = 0;
  mode_t umask = 022;
  std::int64_t mtime = 0;
  std::uint64_t place = 0;  // the member's place in the archive
};

class FileWriters {
 public:
  static constexpr unsigned kMostThreads = 4;
  static constexpr std::size_t kBytesAhead = 16 << 20;
  static constexpr std::size_t kFilesAhead = 8192;
  // A sleeping worker is woken once this many jobs wait for it (or when the caller moves on
  // to another folder's worker, or waits itself): waking it for every small file cost more
  // than writing the file.
  static constexpr std::size_t kWakeBatch = 32;

  // Up to `threads` writer threads, started with the first job.
  explicit FileWriters(unsigned threads);
  // Waits for the jobs given so far.
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  // Queues the file (or writes it here when there is no thread); the earliest failure so
  // far instead when there is one, the job then dropped.
  Status submit(FileJob job);
  // Waits until no file at path (below the destination) or at one of its ancestors is
  // still to be written; the earliest failure, if any.
  Status settle(std::string_view path);
  // Waits until every job is done; the earliest failure, if any.
  Status finish();
  // The earliest failure so far, if any (without waiting).
  std::optional<std::string> failure();

 private:
  struct Worker {
    std::deque<FileJob> jobs;
    std::uint64_t queued = 0;  // jobs ever given to it
    std::uint64_t done = 0;    // jobs it finished (written or dropped)
    std::condition_variable wake;
    bool idle = false;  // waiting on wake for a job
    std::thread thread;
  };
  struct Ticket {
    std::size_t worker;
    std::uint64_t seq;
  };

  void start();
  void work(Worker& w) noexcept;
  Status write_job(const FileJob& job);
  void record_failure(std::uint64_t place, std::string text);
  Status earliest_failure_locked() const;
  // Forgets the files of the in-flight map that were written.
  void sweep_locked();
  // Wakes the worker when it sleeps with jobs to do.
  static void kick_locked(Worker& w) {
    if (w.idle && !w.jobs.empty()) w.wake.notify_one();
  }
  // Waits on m_progress until done() holds.
  template <class Done>
  void wait_locked(std::unique_lock<std::mutex>& lock, Done done) {
    for (auto& w : m_workers) kick_locked(*w);
    m_caller_waiting = true;
    m_progress.wait(lock, done);
    m_caller_waiting = false;
  }

  unsigned m_wanted;
  bool m_started = false;
  std::vector<std::unique_ptr<Worker>> m_workers;  // empty: write on the caller's thread
  std::mutex m_lock;
  // The caller waits on it for room or for a job to be done; woken only while it waits.
  std::condition_variable m_progress;
  bool m_caller_waiting = false;
  std::size_t m_bytes = 0, m_files = 0;  // queued, not yet done
  bool m_stop = false;
  std::optional<std::uint64_t> m_failed_place;
  std::atomic<std::uint64_t> m_failed_at{UINT64_MAX};  // m_failed_place, for a look without the lock
  std::string m_failed_text;
  // Files queued and perhaps not yet written, by their path (caller's thread only).
  std::unordered_map<std::string, Ticket> m_in_flight;
  std::size_t m_last_worker = 0;  // the worker given the last job
  std::string m_settled;          // the last path settled, while nothing at or above it was queued
  bool m_settled_valid = false;
};

}  // namespace dorvane::archive
