// Big answers kept for the page: given out once, to the page only, and not kept for ever.
#include "shell/answer_store.h"

#include <set>

#include <gtest/gtest.h>

#include "shell/schemes.h"

namespace dorvane::shell {
namespace {

constexpr std::string_view kPrefix = "dorvane://localhost/.answer/";

// The token at the end of an address the store gave.
std::string token_of(const std::string& address) {
  // The prefix is 28 characters long, so a 60-character address leaves a 32-character token.
  EXPECT_TRUE(address.starts_with(kPrefix)) << address;
  return address.substr(kPrefix.size());
}

// Returns the first header whose name matches exactly, case included. A missing header gives an
// empty string, the same as a header with no value.
std::string header(const SchemeAnswer& a, std::string_view name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return {};
}

TEST(AnswerStore, GivesEachAnswerOnceUnderAnUnguessableToken) {
  AnswerStore store;
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    // The bodies repeat after 26 rounds: i = 0 and i = 26 both store "aaa" at time 0. The tokens
    // must still differ, so they cannot depend on body and time alone.
    const std::string token = token_of(store.put(std::string(3, static_cast<char>('a' + i % 26)), 0).value());
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  // The set merges equal tokens, so a size of 50 means that no token came twice.
  EXPECT_EQ(tokens.size(), 50u);

  std::string body = "{\"ok\":[1,2,3]}";
  const std::string token = token_of(store.put(std::move(body), 1000).value());
  EXPECT_EQ(store.take(token, 2000), std::optional<std::string>("{\"ok\":[1,2,3]}"));
  // Asked at the same time as the successful take, so the miss comes from that take and not from
  // age.
  EXPECT_EQ(store.take(token, 2000), std::nullopt);
  EXPECT_EQ(store.take("", 2000), std::nullopt);
  EXPECT_EQ(store.take(token.substr(1), 2000), std::nullopt);
}

TEST(AnswerStore, ForgetsAnswersNobodyFetched) {
  AnswerStore store;
  const std::string old_token = token_of(store.put("old", 0).value());
  // Stored half a lifetime later, so that one sweep can drop the old answer and leave this one.
  const std::string new_token = token_of(store.put("new", kAnswerLifetimeUs / 2).value());
  store.drop_expired(kAnswerLifetimeUs);
  EXPECT_EQ(store.size(), 2u);  // a lifetime to the microsecond is still within it
  store.drop_expired(kAnswerLifetimeUs + 1);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.take(old_token, kAnswerLifetimeUs + 1), std::nullopt);
  // Reading counts the time too, without anyone calling drop_expired.
  EXPECT_EQ(store.take(new_token, kAnswerLifetimeUs * 2), std::nullopt);
  // The new answer was one and a half lifetimes old when asked for. The failed take must also have
  // removed it, as no sweep ran in between.
  EXPECT_EQ(store.size(), 0u);
}

TEST(KeptAnswer, OnlyThePageFromItsOwnOriginReadsItAndOnlyOnce) {
  AnswerStore store;
  const std::string token = token_of(store.put("{\"ok\":\"caf\\u00e9\"}", 0).value());
  const std::string path = "/.answer/" + token;
  struct Refused {
    const char* host;
    const char* origin;
    bool from_page;
  };
  // Refusals leave the answer where it is, for the page's own request.
  for (const Refused& r : {Refused{"localhost", "null", true}, Refused{"localhost", "https://example.org", true},
                           Refused{"localhost", "dorvane://localhost.evil", true}, Refused{"localhost", "", false},
                           Refused{"localhost", "dorvane://localhost", false}}) {
    SCOPED_TRACE(std::string(r.origin) + (r.from_page ? " page" : " elsewhere"));
    const SchemeAnswer a = kept_answer(store, r.host, path, r.origin, r.from_page, 1);
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "only the program's own page may read its answers");
  }
  // Page and origin would pass here, so the host alone decides, and the result is 404 instead of
  // 403.
  EXPECT_EQ(kept_answer(store, "elsewhere", path, "", true, 1).status, 404);
  // None of the refusals above may use up the answer, or the page's own request below would find
  // nothing.
  EXPECT_EQ(store.size(), 1u);

  const SchemeAnswer got = kept_answer(store, "localhost", path, "", true, 1);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "{\"ok\":\"caf\\u00e9\"}");
  EXPECT_EQ(got.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(header(got, "Cache-Control"), "no-store");

  // This origin is an accepted one, so the 404 shows that the answer is gone and not that the
  // caller was refused.
  const SchemeAnswer again = kept_answer(store, "localhost", path, "dorvane://localhost", true, 1);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "this answer was read already or is no longer kept");
  EXPECT_EQ(store.size(), 0u);
}

TEST(KeptAnswer, AnOriginHeaderOfThePageItselfIsAccepted) {
  AnswerStore store;
  const std::string token = token_of(store.put("[]", 0).value());
  EXPECT_EQ(kept_answer(store, "localhost", "/.answer/" + token, "dorvane://localhost", true, 1).body, "[]");
}

}  // namespace
}  // namespace dorvane::shell
