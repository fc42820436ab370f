#include "search/content_pool.h"

#include <algorithm>
#include <optional>

namespace dorvane::search {

// A folder whose files are being tested, held open by a share of the walk's descriptor.
struct ContentPool::Folder {
  Folder(std::shared_ptr<const UniqueFd> f, std::string p, size_t* l) : fd(std::move(f)), path(std::move(p)), live(l) {}
  ~Folder() { --*live; }
  std::shared_ptr<const UniqueFd> fd;
  std::string path;
  size_t* live;  // the count of folders held, lowered on the search thread, the only one that drops the last copy
};

// One file handed in. The search thread writes all but `state` before publishing it and
// reads them again only once `state` says the worker is done with it.
struct alignas(64) ContentPool::Slot {  // a line each: a worker's answer and the next file handed in
  std::shared_ptr<Folder> folder;
  std::string name;
  uint64_t scanned = 0;
  std::atomic<int> state{kPending};
};

static_assert((ContentPool::kWindow & (ContentPool::kWindow - 1)) == 0, "the window is a power of two");

size_t ContentPool::default_threads() {
  // Beyond a dozen threads, reading many small files gains little: they queue on the same
  // kernel locks.
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<size_t>(hw, 1, 12);
}

ContentPool::ContentPool(ContentSearcher& searcher, size_t threads, const std::atomic<bool>& cancelled, OnHit on_hit,
                         BeforeTest before_test)
    : m_searcher(searcher),
      m_prototype(searcher),
      m_max_workers(std::max<size_t>(threads, 1)),
      m_cancelled(cancelled),
      m_on_hit(std::move(on_hit)),
      m_before_test(std::move(before_test)),
      m_slots(new Slot[kWindow]) {
  m_workers.reserve(m_max_workers);
}

ContentPool::~ContentPool() {
  stop_workers();
  // The folders count themselves out as they go: before that count does.
  m_folder.reset();
  m_slots.reset();
}

ContentPool::Slot& ContentPool::slot(uint64_t seq) { return m_slots[seq & (kWindow - 1)]; }

void ContentPool::add(const std::shared_ptr<const UniqueFd>& dir, const std::string& dir_path, std::string_view name,
                      uint64_t scanned) {
  if (!m_folder || m_folder->fd != dir) {
    m_folder.reset();
    while (m_live_folders >= kFolders && m_head < m_tail) take_head(true);
    m_folder = std::make_shared<Folder>(dir, dir_path, &m_live_folders);
    ++m_live_folders;
  }
  while (m_tail - m_head >= kWindow) take_head(true);
  Slot& s = slot(m_tail);
  s.folder = m_folder;
  s.name.assign(name);
  s.scanned = scanned;
  s.state.store(kPending, std::memory_order_relaxed);
  ++m_tail;
  publish();
  take_back(false);
}

void ContentPool::poll() { take_back(false); }

void ContentPool::finish() {
  take_back(true);
  stop_workers();
}

void ContentPool::publish() {
  m_published.store(m_tail, std::memory_order_seq_cst);
  // A worker stops searching (going to sleep or to a test) before it looks for files
  // once more; seen in the other order here, either this sees no one searching or that
  // worker sees the new file.
  if (m_searching.load(std::memory_order_seq_cst) == 0) wake_or_start();
  if (m_started.load(std::memory_order_relaxed) == 0) {
    uint64_t seq;
    while (claim(seq)) test(slot(seq), &m_searcher);
  }
}

void ContentPool::wake_or_start() {
  // Every worker is asleep or inside a test (one may be held up by a slow file for long):
  // a sleeper takes the file, or else a new worker. The one woken is counted out of the
  // sleepers (and as searching) here, by the thread that wakes it, so that no other
  // thread wakes another for the same file meanwhile; the ticket lets one sleeper go.
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop.load(std::memory_order_relaxed)) return;
    if (m_sleeping.load(std::memory_order_relaxed) == 0) {
      if (m_workers.size() >= m_max_workers) return;  // all of them testing: they come back
      m_searching.fetch_add(1, std::memory_order_seq_cst);
      try {
        m_workers.emplace_back([this] { work(); });
        m_started.store(m_workers.size(), std::memory_order_relaxed);
      } catch (...) {
        m_searching.fetch_sub(1, std::memory_order_seq_cst);
        m_max_workers = m_workers.size();  // no more threads: those running carry on
      }
      return;
    }
    m_sleeping.fetch_sub(1, std::memory_order_seq_cst);
    m_searching.fetch_add(1, std::memory_order_seq_cst);
    ++m_tickets;
  }
  m_wake.notify_one();
}

bool ContentPool::claim(uint64_t& seq) {
  uint64_t c = m_claimed.load(std::memory_order_relaxed);
  for (;;) {
    if (c >= m_published.load(std::memory_order_acquire)) return false;
    if (m_claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      seq = c;
      return true;
    }
  }
}

void ContentPool::test(Slot& s, ContentSearcher* searcher) {
  int result = kCut;
  if (!m_cancelled.load(std::memory_order_relaxed)) {
    bool hit = false;
    try {
      if (m_before_test) m_before_test(s.name);
      // Without a searcher of its own (no memory for one), a worker answers as for a file
      // that cannot be read.
      hit = searcher && searcher->file_contains(s.folder->fd->get(), s.name.c_str(), m_cancelled);
    } catch (...) {
      // The same: no memory for the buffers. The walk goes on.
    }
    // A miss seen with the cancel already set may have been cut short.
    result = hit ? kHit : m_cancelled.load(std::memory_order_relaxed) ? kCut : kMiss;
  }
  s.state.store(result, std::memory_order_release);
  s.state.notify_one();
}

namespace {

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

void ContentPool::work() {
  std::optional<ContentSearcher> searcher;  // buffers of its own
  try {
    searcher.emplace(m_prototype);
  } catch (...) {
  }
  // Searching on entry: counted so by the thread that started it.
  for (;;) {
    if (m_stop.load(std::memory_order_relaxed)) return;
    uint64_t seq;
    bool got = claim(seq);
    // The one searching worker waits a little for the walk before it sleeps: the next
    // file usually comes within microseconds, and a sleeper costs the walk a wake.
    for (int spin = 0; !got && spin < kSpins && m_searching.load(std::memory_order_relaxed) == 1; ++spin) {
      pause();
      got = claim(seq);
    }
    if (got) {
      m_searching.fetch_sub(1, std::memory_order_seq_cst);
      // More files waiting and no one else searching: another worker takes the next.
      if (m_searching.load(std::memory_order_seq_cst) == 0 &&
          m_claimed.load(std::memory_order_relaxed) < m_published.load(std::memory_order_seq_cst))
        wake_or_start();
      test(slot(seq), searcher ? &*searcher : nullptr);
      m_searching.fetch_add(1, std::memory_order_seq_cst);
      continue;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sleeping.fetch_add(1, std::memory_order_seq_cst);
    m_searching.fetch_sub(1, std::memory_order_seq_cst);
    if (m_claimed.load(std::memory_order_relaxed) < m_published.load(std::memory_order_seq_cst)) {
      m_searching.fetch_add(1, std::memory_order_seq_cst);  // a file came meanwhile
      m_sleeping.fetch_sub(1, std::memory_order_seq_cst);
      continue;
    }
    m_wake.wait(lock, [&] { return m_tickets > 0 || m_stop.load(std::memory_order_relaxed); });
    if (m_tickets > 0) --m_tickets;  // the waker counted this worker as searching again
  }
}

bool ContentPool::take_head(bool wait) {
  Slot& s = slot(m_head);
  int state = s.state.load(std::memory_order_acquire);
  if (state == kPending) {
    if (!wait) return false;
    // Some worker has it or will take it: one is awake whenever files wait (publish).
    do {
      s.state.wait(kPending, std::memory_order_acquire);
      state = s.state.load(std::memory_order_acquire);
    } while (state == kPending);
  }
  if (state == kCut) m_cut = true;
  if (state == kHit && !m_cut) m_on_hit(s.folder->fd->get(), s.folder->path, s.name, s.scanned);
  s.folder.reset();
  ++m_head;
  return true;
}

void ContentPool::take_back(bool wait) {
  while (m_head < m_tail && take_head(wait)) {
  }
}

void ContentPool::stop_workers() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop.store(true, std::memory_order_relaxed);
    workers.swap(m_workers);  // none is started after the stop
  }
  m_wake.notify_all();
  for (std::thread& t : workers) t.join();
}

}  // namespace dorvane::search
