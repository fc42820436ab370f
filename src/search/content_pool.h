#pragma once
// The content tests of one find-files search on several threads, their answers in the
// order the walk handed the files in.
//
// The search thread (the walk) hands in each regular file to test with the folder it lies
// in; worker threads, started as the files waiting for one outnumber them (at most
// `threads`), each test one file at a time with a searcher of their own. The search thread
// takes the answers back in the order it handed the files in, so a file tested early
// waits for the ones before it: every hit reaches `on_hit` on the search thread, in walk
// order, with the count of entries the walk had seen when it found it.
//
// Bounded on any tree: at most kWindow files are handed in and not yet taken back, and
// they lie in at most kFolders folders, whose descriptors stay open while a file of
// theirs waits (the walk shares them: see FolderWalk); the search thread waits when
// either is reached.
//
// A cancel is seen by every worker between two reads of a file and before each file;
// finish() then gives the hits of the files that were decided before it, up to the first
// one the cancel cut short, so a cancelled search gives what the walk alone would have
// found up to there. The destructor stops and joins every worker; none is left behind.
//
// Fails soft: a worker that cannot start leaves the work to those that did, and with none
// the search thread tests the files itself. A file that cannot be read is no hit, as on
// one thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "search/content.h"

namespace dorvane::search {

class ContentPool {
 public:
  static constexpr size_t kWindow = 1024;
  static constexpr size_t kFolders = 64;

  // A hit, on the search thread: the file `name` (NUL-terminated) of the open folder dir_fd
  // whose path is dir_path, valid during the call; scanned as handed in.
  using OnHit = std::function<void(int dir_fd, const std::string& dir_path, std::string_view name, uint64_t scanned)>;
  // Tests only: runs on the thread that tests a file, before it does.
  using BeforeTest = std::function<void(std::string_view name)>;

  // `searcher` is copied for each worker and used as it is when the search thread tests a
  // file itself. threads: the most workers (at least one).
  ContentPool(ContentSearcher& searcher, size_t threads, const std::atomic<bool>& cancelled, OnHit on_hit,
              BeforeTest before_test = {});
  ~ContentPool();
  ContentPool(const ContentPool&) = delete;
  ContentPool& operator=(const ContentPool&) = delete;

  // Hands in the regular file `name` (NUL-terminated) of the walk's open folder `dir`,
  // whose path is dir_path; then gives the answers already known, in order. Waits while
  // the window or the folders held are full.
  void add(const std::shared_ptr<const UniqueFd>& dir, const std::string& dir_path, std::string_view name,
           uint64_t scanned);

  // Gives the answers already known, in order; never waits.
  void poll();

  // Waits for every file handed in and gives the hits (after a cancel, up to the first
  // file it cut short), then stops the workers.
  void finish();

  // The worker count for this machine: its hardware threads, capped.
  static size_t default_threads();

 private:
  struct Folder;
  struct Slot;
  enum State : int { kPending = 0, kMiss, kHit, kCut };
  static constexpr int kSpins = 512;

  Slot& slot(uint64_t seq);
  bool claim(uint64_t& seq);
  void test(Slot& s, ContentSearcher* searcher);
  void work();
  void publish();
  void wake_or_start();
  void take_back(bool wait);
  bool take_head(bool wait);
  void stop_workers();

  ContentSearcher& m_searcher;
  const ContentSearcher m_prototype;  // copied by each worker; never used itself
  size_t m_max_workers;               // m_mutex
  const std::atomic<bool>& m_cancelled;
  OnHit m_on_hit;
  BeforeTest m_before_test;

  std::unique_ptr<Slot[]> m_slots;
  uint64_t m_head = 0;               // the oldest file not taken back (search thread)
  uint64_t m_tail = 0;               // the next file handed in (search thread)
  bool m_cut = false;                // a cancel cut a file short: no answer after it is given
  std::shared_ptr<Folder> m_folder;  // the folder of the last file handed in
  size_t m_live_folders = 0;         // folders held (search thread only)

  // Each on a cache line of its own: the walk writes the first, the workers the others,
  // for every file.
  alignas(64) std::atomic<uint64_t> m_published{0};
  alignas(64) std::atomic<uint64_t> m_claimed{0};

  std::mutex m_mutex;
  std::condition_variable m_wake;
  alignas(64) std::atomic<size_t> m_searching{0};  // workers looking for a file (neither testing nor asleep)
  alignas(64) std::atomic<size_t> m_sleeping{0};   // workers waiting for a ticket
  size_t m_tickets = 0;                            // wakes not yet taken (m_mutex)
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_workers;  // m_mutex; any thread starts one
  std::atomic<size_t> m_started{0};    // none: the search thread tests the files itself
};

}  // namespace dorvane::search
