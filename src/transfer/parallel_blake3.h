#pragma once
// BLAKE3 of one long input on several cores. The input is cut into pieces of 1 MiB, each a
// whole subtree of BLAKE3's tree (1024 chunks, starting at a multiple of 1024), whose
// chaining values are hashed by a few worker threads while the caller reads on; the caller
// joins them in order as BLAKE3's tree asks, the root last. The digest is that of the
// plain one-thread hasher for any length.
//
// The caller's thread owns the object: it fills the pieces (read straight into them, or
// copied in by update) and takes the digest. The workers start with the second piece, so an
// input of one piece is hashed on the caller's thread alone, and they stop when the object
// is destroyed, the pieces not yet hashed being dropped: a cancelled read just lets it go.
// At most `window` pieces are held at once; the caller waits for the oldest before it
// reuses its buffer. Making a buffer or a thread throws (std::bad_alloc, std::system_error).
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/io_buffer.h"

namespace dorvane::transfer {

class ParallelBlake3 {
 public:
  static constexpr size_t kPieceBytes = size_t{1} << 20;

  // threads: the workers; window: the pieces held at once (at least 2).
  explicit ParallelBlake3(unsigned threads = default_threads(), size_t window = 0);
  ~ParallelBlake3();
  ParallelBlake3(const ParallelBlake3&) = delete;
  ParallelBlake3& operator=(const ParallelBlake3&) = delete;

  // Where the next bytes go: the rest of the current piece, never empty. Fill a part of
  // it from its start and commit that many bytes.
  std::span<char> room();
  void commit(size_t n);
  void update(const void* data, size_t n);
  // The 32-byte digest; the object is spent afterwards.
  std::vector<unsigned char> finish();

  // The processors' count, at most 8: hashing outruns any single device long before that.
  static unsigned default_threads();
  // The workers started and not yet ended, of every object (for the tests of cancelling).
  static unsigned live_workers();

 private:
  struct Slot {
    IoBuffer buf;
    size_t len = 0;
    bool done = false;  // its chaining value is in cv (under m_lock)
    unsigned char cv[32];
  };

  Slot& slot_of(uint64_t piece) { return m_slots[piece % m_slots.size()]; }
  void submit(uint64_t piece);
  // Waits for the pieces before `until` and joins them into the stack, in order.
  void fold_until(uint64_t until);
  void push_cv(uint64_t piece, const unsigned char cv[32]);
  void work();

  unsigned m_threads;
  std::vector<Slot> m_slots;
  // The caller's side.
  uint64_t m_piece = 0;       // the piece being filled
  size_t m_fill = 0;          // its bytes so far
  bool m_first_held = false;  // piece 0 is full but kept back until more follows
  uint64_t m_folded = 0;      // the pieces joined into m_stack so far
  std::vector<std::array<unsigned char, 32>> m_stack;
  // Shared with the workers.
  std::mutex m_lock;
  std::condition_variable m_work_ready;
  std::condition_variable m_piece_done;
  std::deque<uint64_t> m_queue;
  bool m_stop = false;
  std::vector<std::thread> m_workers;
};

// Has the BLAKE3 library detect the processor's features once for the whole program
// (its own lazy detection is a race between the first threads that hash). Any thread.
void blake3_detect_once();

}  // namespace dorvane::transfer
