#include "shell/event_pump.h"

#include "shell/ui_thread.h"

namespace dorvane::shell {

std::string event_payload_text(const Json& payload) {
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PageEventSink::emit(std::string name, Json payload) {
  if (m_queue.push(Event{std::move(name), std::move(payload)})) post_to_ui([this] { drain(); });
}

void PageEventSink::drain() {
  m_queue.drain([this](const Event& e) {
    if (!m_deliver) return;
    try {
      m_deliver(e);
    } catch (...) {
      // An event that cannot be delivered is dropped; the rest still go out.
    }
  });
}

}  // namespace dorvane::shell
