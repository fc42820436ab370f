#include "transfer/parallel_blake3.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "blake3.h"
#include "transfer/blake3_tree.h"

namespace dorvane::transfer {
namespace {

std::atomic<unsigned> g_live_workers{0};

constexpr uint64_t kPieceChunks = ParallelBlake3::kPieceBytes / DORVANE_B3_CHUNK;

}  // namespace

unsigned ParallelBlake3::default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

unsigned ParallelBlake3::live_workers() { return g_live_workers.load(); }

ParallelBlake3::ParallelBlake3(unsigned threads, size_t window)
    : m_threads(std::max(threads, 1u)), m_slots(std::max<size_t>(window ? window : m_threads + 2, 2)) {
  blake3_detect_once();
}

void blake3_detect_once() {
  // The first of any threads to get here does it, the others wait for it.
  static const bool done = (dorvane_b3_detect(), true);
  (void)done;
}

ParallelBlake3::~ParallelBlake3() {
  {
    std::lock_guard l(m_lock);
    m_stop = true;
  }
  m_work_ready.notify_all();
  for (std::thread& t : m_workers) t.join();
}

std::span<char> ParallelBlake3::room() {
  Slot& s = slot_of(m_piece);
  if (m_fill == 0) {
    // The buffer's last piece must be joined before the buffer takes a new one.
    if (m_piece >= m_slots.size()) fold_until(m_piece - m_slots.size() + 1);
    if (!s.buf) s.buf = make_io_buffer(kPieceBytes);
  }
  return {s.buf.get() + m_fill, kPieceBytes - m_fill};
}

void ParallelBlake3::commit(size_t n) {
  if (n == 0) return;
  m_fill += n;
  // Only once more follows is the first piece known not to be the whole input (and the
  // root, which is hashed differently).
  if (m_first_held) {
    m_first_held = false;
    submit(0);
  }
  if (m_fill < kPieceBytes) return;
  slot_of(m_piece).len = m_fill;
  if (m_piece == 0) m_first_held = true;
  else submit(m_piece);
  ++m_piece;
  m_fill = 0;
}

void ParallelBlake3::update(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const std::span<char> r = room();
    const size_t k = std::min(n, r.size());
    std::memcpy(r.data(), p, k);
    commit(k);
    p += k;
    n -= k;
  }
}

std::vector<unsigned char> ParallelBlake3::finish() {
  std::vector<unsigned char> out(BLAKE3_OUT_LEN);
  if (m_piece == 0 || (m_piece == 1 && m_first_held)) {
    // One piece at most: the plain hasher, on this thread.
    const Slot& s = m_slots[0];
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (s.buf) blake3_hasher_update(&h, s.buf.get(), m_piece == 0 ? m_fill : s.len);
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
  }
  uint64_t end = m_piece;
  if (m_fill > 0) {
    slot_of(m_piece).len = m_fill;
    submit(m_piece);
    end = m_piece + 1;
  }
  fold_until(end);
  // The stack holds at least two subtrees now; the last parent is the root.
  while (m_stack.size() > 1) {
    const std::array<unsigned char, 32> right = m_stack.back();
    m_stack.pop_back();
    std::array<unsigned char, 32>& left = m_stack.back();
    dorvane_b3_parent(left.data(), right.data(), m_stack.size() == 1, left.data());
  }
  std::copy(m_stack[0].begin(), m_stack[0].end(), out.begin());
  return out;
}

void ParallelBlake3::submit(uint64_t piece) {
  {
    std::lock_guard l(m_lock);
    slot_of(piece).done = false;
    m_queue.push_back(piece);
    if (m_workers.size() < m_threads) {
      g_live_workers.fetch_add(1);
      try {
        m_workers.emplace_back([this] { work(); });
      } catch (...) {
        g_live_workers.fetch_sub(1);
        throw;
      }
    }
  }
  m_work_ready.notify_one();
}

void ParallelBlake3::fold_until(uint64_t until) {
  while (m_folded < until) {
    Slot& s = slot_of(m_folded);
    {
      std::unique_lock l(m_lock);
      m_piece_done.wait(l, [&] { return s.done; });
    }
    push_cv(m_folded, s.cv);
    ++m_folded;
  }
}

// Joins the subtrees that piece's arrival completes, then stacks its chaining value. The
// stack is kept as BLAKE3's own hasher keeps its chunks': before the piece numbered n is
// added, it holds one subtree per set bit of n, so the last subtrees are joined only once
// it is certain more follows (the final join is the root's).
void ParallelBlake3::push_cv(uint64_t piece, const unsigned char cv[32]) {
  const size_t keep = static_cast<size_t>(std::popcount(piece));
  while (m_stack.size() > keep) {
    const std::array<unsigned char, 32> right = m_stack.back();
    m_stack.pop_back();
    std::array<unsigned char, 32>& left = m_stack.back();
    dorvane_b3_parent(left.data(), right.data(), false, left.data());
  }
  std::array<unsigned char, 32> c;
  std::copy(cv, cv + 32, c.begin());
  m_stack.push_back(c);
}

void ParallelBlake3::work() {
  for (;;) {
    uint64_t piece;
    {
      std::unique_lock l(m_lock);
      m_work_ready.wait(l, [&] { return m_stop || !m_queue.empty(); });
      if (m_stop) break;
      piece = m_queue.front();
      m_queue.pop_front();
    }
    Slot& s = slot_of(piece);
    unsigned char cv[32];
    dorvane_b3_subtree_cv(reinterpret_cast<const uint8_t*>(s.buf.get()), s.len, piece * kPieceChunks, cv);
    {
      std::lock_guard l(m_lock);
      std::memcpy(s.cv, cv, sizeof cv);
      s.done = true;
    }
    m_piece_done.notify_all();
  }
  g_live_workers.fetch_sub(1);
}

}  // namespace dorvane::transfer
