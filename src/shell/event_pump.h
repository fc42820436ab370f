#pragma once
// Events from any thread to the page, in one order. emit() only queues; the first event
// queued into an empty queue schedules one drain on the UI thread, which hands everything
// queued so far to the delivery function in order. So a job's last "job-progress" always
// reaches the page before its "job-done", whichever threads sent them.
#include <functional>
#include <string>

#include "core/event_sink.h"

namespace dorvane::shell {

// The payload as JSON text for the page; texts that are not valid UTF-8 are repaired
// instead of failing the event.
std::string event_payload_text(const Json& payload);

class PageEventSink final : public EventSink {
 public:
  using Deliver = std::function<void(const Event&)>;

  void emit(std::string name, Json payload) override;

  // UI thread only. Without a delivery function (no page yet, or the window is gone)
  // drained events are dropped, as are events no page listens for.
  void set_delivery(Deliver deliver) { m_deliver = std::move(deliver); }

 private:
  void drain();

  EventQueue m_queue;
  Deliver m_deliver;  // UI thread only
};

}  // namespace dorvane::shell
