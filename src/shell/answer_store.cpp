/*
 * Keeps answer bodies in memory under random tokens until they are fetched. put files a body under
 * a token from answer_token and returns the address ending in it; take moves the body out and
 * erases its entry. Both call drop_expired first with the caller's clock, so stale answers go
 * without a timer here.
 */
#include "shell/answer_store.h"

#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/syserr.h"
#include "shell/schemes.h"

namespace dorvane::shell {

Result<std::string> answer_token() {
  unsigned char bits[16];
  size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Never a weaker token instead: one that can be guessed hands the answer to whoever
      // asks first.
      return fail(sys_error_text(errno));
    }
  }
  std::string token;
  token.reserve(2 * sizeof bits);
  for (unsigned char b : bits) token += fmt::format("{:02x}", b);
  return token;
}

Result<std::string> AnswerStore::put(std::string&& body, int64_t now_us) {
  drop_expired(now_us);
  auto token = answer_token();
  if (!token) return fail(token.error());
  std::string address = fmt::format("{}{}{}", kPageOrigin, kAnswerPath, *token);
  // The body is moved only now, so a token failure above returns with the caller's text untouched.
  m_kept.insert_or_assign(std::move(*token), Kept{std::move(body), now_us});
  return address;
}

std::optional<std::string> AnswerStore::take(std::string_view token, int64_t now_us) {
  drop_expired(now_us);
  const auto it = m_kept.find(token);
  if (it == m_kept.end()) return std::nullopt;
  std::string body = std::move(it->second.body);
  m_kept.erase(it);
  return body;
}

void AnswerStore::drop_expired(int64_t now_us) {
  // Strictly greater: an answer aged exactly 60,000,000 is still kept, one aged 60,000,001 goes.
  std::erase_if(m_kept, [now_us](const auto& kv) { return now_us - kv.second.since_us > kAnswerLifetimeUs; });
}

}  // namespace dorvane::shell
