/*
 * Two mutex-guarded event stores: a queue that hands events over in batches, and a recorder that
 * keeps them and wakes its waiters.
 */
#include "core/event_sink.h"

#include <chrono>
#include <condition_variable>

namespace dorvane {

bool EventQueue::push(Event e) {
  std::lock_guard lock(m_lock);
  const bool was_empty = m_events.empty();
  m_events.push_back(std::move(e));
  return was_empty;
}

void EventQueue::drain(const std::function<void(const Event&)>& deliver) {
  std::deque<Event> batch;
  {
    std::lock_guard lock(m_lock);
    // The swap empties the queue under the lock, so the first push made during delivery, even from
    // deliver itself, returns true and asks for another drain.
    batch.swap(m_events);
  }
  for (const Event& e : batch) deliver(e);
}

void RecordingEventSink::emit(std::string name, Json payload) {
  {
    std::lock_guard lock(m_lock);
    m_events.push_back(Event{std::move(name), std::move(payload)});
  }
  m_changed.notify_all();
}

std::vector<Event> RecordingEventSink::events() const {
  std::lock_guard lock(m_lock);
  return m_events;
}

size_t RecordingEventSink::count(const std::string& name) const {
  std::lock_guard lock(m_lock);
  size_t n = 0;
  for (const Event& e : m_events) n += (e.name == name);
  return n;
}

bool RecordingEventSink::wait_for(const std::function<bool(const std::vector<Event>&)>& pred, int timeout_ms) const {
  std::unique_lock lock(m_lock);
  // pred runs with the lock held, so it must not call events(), count() or clear() on this sink:
  // they lock the same mutex.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(m_events); });
}

void RecordingEventSink::clear() {
  std::lock_guard lock(m_lock);
  m_events.clear();
}

}  // namespace dorvane
