/*
 * Each answering method moves the responder out of the Reply before calling it, so the first
 * answer wins, later ones return silently, and the destructor rejects only when none was given.
 */
#include "commands/request.h"

namespace dorvane::commands {

Reply::~Reply() {
  // Also null after a move, so a moved-from Reply rejects nothing.
  if (m_responder) m_responder->reject("internal error: the command ended without an answer");
}

void Reply::ok(const Json& answer) { ok_text(answer.dump()); }

void Reply::ok_text(std::string json_text) {
  if (!m_responder) return;
  auto r = std::move(m_responder);
  r->resolve(std::move(json_text));
}

std::string Reply::answer_text() const { return m_responder ? m_responder->answer_head() : std::string(); }

void Reply::ok_written(std::string text, bool ascii) {
  if (!m_responder) return;
  auto r = std::move(m_responder);
  r->resolve_written(std::move(text), ascii);
}

void Reply::err(std::string text) {
  if (!m_responder) return;
  auto r = std::move(m_responder);
  r->reject(std::move(text));
}

}  // namespace dorvane::commands
