#pragma once
// Folder counts that a newer count replaces. The quick view counts the folder under the
// cursor; when the cursor moves on, its next count (numbered higher) abandons the walk it
// left, which then stops at its next step and frees its task thread, instead of keeping the
// new folder's count waiting behind a walk over a tree nobody looks at any more.
//
// Thread-safe: the task threads of the dir_size command start and finish walks under one
// lock, and a walk reads its flag without it. Nothing here fails.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace dorvane::files {

class SupersededWalks {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // A walk numbered `number` starts and is given the flag it checks. A live walk numbered
  // lower (or the same) is abandoned. When a walk numbered higher is already live, this one
  // is out of date (it came in late, or from a page that started over) and runs to its end
  // without being registered, so its answer is never wrong.
  Flag start(std::uint64_t number);
  // The walk with this flag has ended.
  void finish(const Flag& flag);
  // The number of the live walk, if any (tests).
  std::optional<std::uint64_t> live() const;

 private:
  mutable std::mutex m_lock;
  Flag m_flag;
  std::uint64_t m_number = 0;
};

// The quick view's walks: one table for the whole process.
SupersededWalks& quick_view_walks();

}  // namespace dorvane::files
