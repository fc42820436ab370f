// The page origin: what the page scheme serves, and which documents count as our page.
#include "shell/schemes.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dorvane::shell {
namespace {

std::string header(const SchemeAnswer& a, std::string_view name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return {};
}

TEST(PageOrigin, OnlyOurOwnDocumentsCount) {
  struct U {
    const char* uri;
    bool page;
  };
  for (const U& u :
       {U{"dorvane://localhost/index.html", true}, U{"dorvane://localhost/", true},
        U{"dorvane://localhost/index.html#x?y", true}, U{"dorvane://localhost", false},
        U{"dorvane://localhost.evil.example/index.html", false}, U{"dorvane://localhostx/", false},
        U{"dorvane://user@localhost/", false}, U{"file:///home/u/evil.html", false}, U{"https://localhost/", false},
        U{"audio://localhost/%2Fetc%2Fhostname", false}, U{"about:blank", false}, U{"", false}}) {
    EXPECT_EQ(is_page_uri(u.uri), u.page) << u.uri;
  }
}

TEST(PageScheme, ServesTheBuiltPageFilesWithTheirTypes) {
  struct F {
    const char* key;
    const char* file;
    const char* type;
  };
  const std::string dist = std::string(DORVANE_BINARY_DIR) + "/src/assets/dist/";
  for (const F& f :
       {F{"/index.html", "index.html", "text/html"}, F{"/style.css", "style.css", "text/css"},
        F{"/app.js", "app.js", "text/javascript"}, F{"/audio-worker.js", "audio-worker.js", "text/javascript"},
        F{"/about-splash.png", "about-splash.png", "image/png"},
        F{"/about-splash@2x.png", "about-splash@2x.png", "image/png"}}) {
    SCOPED_TRACE(f.key);
    const SchemeAnswer a = page_answer("localhost", f.key);
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.content_type.starts_with(f.type)) << a.content_type;
    EXPECT_EQ(a.body, test::read_file(dist + f.file));
    // The policy goes with the page itself; a worker or a style sheet has none of its own.
    EXPECT_EQ(header(a, "Content-Security-Policy").empty(), std::string_view(f.key) != "/index.html");
  }
  EXPECT_EQ(
      header(page_answer("localhost", "/index.html"), "Content-Security-Policy"),
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: audio:");
}

TEST(PageScheme, AnythingElseIsNotFound) {
  for (auto [host, path] :
       {std::pair{"localhost", "/"}, std::pair{"localhost", "/missing.js"}, std::pair{"localhost", "/INDEX.HTML"},
        std::pair{"localhost", "index.html"}, std::pair{"localhost", "/ui/index.html"},
        std::pair{"elsewhere", "/index.html"}, std::pair{"", "/index.html"}}) {
    const SchemeAnswer a = page_answer(host, path);
    EXPECT_EQ(a.status, 404) << host << path;
    EXPECT_TRUE(header(a, "Content-Security-Policy").empty());
  }
}

TEST(AudioScheme, WithoutAServerTheRefusalIsReadableByThePage) {
  const SchemeAnswer a = audio_unavailable_answer();
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "audio is not available in this build");
  EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "*");
}

// The program's audio server as the shell calls it: the answer arrives on another thread,
// with the content type moved out of the headers for the response.
TEST(AudioScheme, TheServerAnswersEveryRequestOnceWithItsHeaders) {
  test::TempDir dir;
  test::write_file(dir / "a.wav", "RIFF....WAVE");
  const AudioServer server = audio_file_server();
  auto ask = [&](const std::string& raw) {
    std::promise<SchemeAnswer> p;
    auto f = p.get_future();
    server(raw, [&p](SchemeAnswer a) { p.set_value(std::move(a)); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  };
  std::string encoded = "/";
  for (char c : dir / "a.wav") encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const SchemeAnswer ok = ask(encoded);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/octet-stream");
  EXPECT_EQ(ok.headers, (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", "*"}}));
  EXPECT_EQ(ok.body, "RIFF....WAVE");
  const SchemeAnswer no = ask("/%2Fetc%2Fhostname");
  EXPECT_EQ(no.status, 404);
  EXPECT_EQ(no.content_type, "");
  EXPECT_EQ(header(no, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(no.body, "/etc/hostname is not an audio file");
}

}  // namespace
}  // namespace dorvane::shell
