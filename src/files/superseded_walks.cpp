/*
 * Keeps at most one walk registered, by a shared flag that a later start sets to true when it
 * takes the place.
 */
#include "files/superseded_walks.h"

namespace dorvane::files {

SupersededWalks::Flag SupersededWalks::start(std::uint64_t number) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard l(m_lock);
  // With 7 live, 5 gets an unregistered flag that stays false, while a second 7 replaces the
  // first.
  if (m_flag && m_number > number) return flag;
  if (m_flag) m_flag->store(true);
  m_flag = flag;
  m_number = number;
  return flag;
}

void SupersededWalks::finish(const Flag& flag) {
  std::lock_guard l(m_lock);
  // An abandoned walk ending late holds another flag, so its successor stays registered.
  if (m_flag == flag) m_flag.reset();
}

std::optional<std::uint64_t> SupersededWalks::live() const {
  std::lock_guard l(m_lock);
  if (!m_flag) return std::nullopt;
  return m_number;
}

SupersededWalks& quick_view_walks() {
  static auto* walks = new SupersededWalks;  // never destroyed: task threads may outlive main
  return *walks;
}

}  // namespace dorvane::files
