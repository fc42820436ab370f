#pragma once
// Events to the page ("dir-changed", "job-progress", ...). emit() may be called from any
// thread; events reach the page in the order of the emit() calls, so a job's last
// "job-progress" always precedes its "job-done". An event for which no page listens is
// dropped, as is an event that cannot be delivered.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace dorvane {

struct Event {
  std::string name;
  Json payload;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string name, Json payload) = 0;
};

// The ordered hand-over from emitting threads to the one thread that delivers. push()
// reports whether the queue was empty, i.e. whether the caller has to schedule one drain;
// drain() delivers everything queued so far, in order, outside the lock.
class EventQueue {
 public:
  bool push(Event e);
  void drain(const std::function<void(const Event&)>& deliver);

 private:
  std::mutex m_lock;
  std::deque<Event> m_events;
};

// An EventSink for tests and headless tools: keeps every event; wait_for() blocks until a
// predicate over the recorded events holds or the timeout passes.
class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string name, Json payload) override;
  std::vector<Event> events() const;
  size_t count(const std::string& name) const;
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred, int timeout_ms) const;
  void clear();

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<Event> m_events;
};

}  // namespace dorvane
