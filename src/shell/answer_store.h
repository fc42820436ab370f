#pragma once
// Answers too big to hand to the page in one piece on the UI thread. The shell keeps such an
// answer here and tells the page where to fetch it: a one-time address of the page's own
// origin, "dorvane://localhost/.answer/<token>", whose token is 128 random bits. WebKit then
// streams the body to the page a few kilobytes per loop iteration, so the window stays
// responsive however long the answer is.
//
// An answer is given out once: the first read takes it out of the store (its memory goes
// with the response), a second read of the same address finds nothing. One that is never
// read is dropped after kAnswerLifetimeUs. UI thread only, like the scheme handler that
// reads it; nothing here fails except an unknown token.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dorvane::shell {

// Where the page fetches a kept answer: the token follows.
inline constexpr std::string_view kAnswerPath = "/.answer/";

// How long an answer waits for the page to fetch it: the page asks at once, so only a page
// that went away (reloaded, crashed) leaves one behind.
inline constexpr int64_t kAnswerLifetimeUs = 60'000'000;

class AnswerStore {
 public:
  // Keeps `body` and gives the address the page fetches it from. `now_us` is the monotonic
  // clock in microseconds (g_get_monotonic_time). On failure `body` is left as it was.
  Result<std::string> put(std::string&& body, int64_t now_us);

  // The body kept under `token`, taken out of the store; none when the token is unknown,
  // was read already or has expired.
  std::optional<std::string> take(std::string_view token, int64_t now_us);

  // Forgets the answers kept longer than kAnswerLifetimeUs.
  void drop_expired(int64_t now_us);

  size_t size() const { return m_kept.size(); }

 private:
  struct Kept {
    std::string body;
    int64_t since_us = 0;
  };
  std::map<std::string, Kept, std::less<>> m_kept;
};

// A fresh token: 32 lower-case hex digits from the system's random source.
Result<std::string> answer_token();

}  // namespace dorvane::shell
