// The page origin: what the page scheme serves, and which documents count as our page; how
// the shell routes "audio" requests and how long an audio body keeps its read slot.
#include "shell/schemes.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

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

// A recording server: the raw paths it was asked for, answered at once.
struct Recorder {
  std::vector<std::string> paths;
  AudioServer server() {
    return [this](std::string raw, std::function<void(SchemeAnswer)> done) {
      paths.push_back(raw);
      done(SchemeAnswer{});
    };
  }
};

SchemeAnswer routed(const char* view_uri, std::string_view uri, const AudioServer& server) {
  SchemeAnswer got;
  got.status = -1;
  route_audio_request(view_uri, uri, server, [&got](SchemeAnswer a) { got = std::move(a); });
  return got;
}

// The server gets the path exactly as the URI writes it, "%" signs that begin no escape
// included (a file may be named "perc%zz.flac"); the query and fragment are not part of it.
TEST(AudioScheme, TheServerGetsTheRawPathOfTheRequest) {
  const char* page = "dorvane://localhost/index.html";
  const std::pair<const char*, const char*> cases[] = {
      {"audio://localhost/%2Ftmp%2Fperc%zz.flac", "/%2Ftmp%2Fperc%zz.flac"},
      {"audio://localhost/%2Ftmp%2Fend%", "/%2Ftmp%2Fend%"},
      {"audio://localhost/%2Fa%2Fb.mp3?x=%zz#frag", "/%2Fa%2Fb.mp3"},
      {"audio://localhost/%2Fa%2Fb.mp3#x", "/%2Fa%2Fb.mp3"},
      {"audio://localhost///%2Fa.wav", "///%2Fa.wav"},
      {"audio://localhost", "/"},
      {"audio:///%2Fa.wav", "/%2Fa.wav"},
      {"audio:/%2Fa.wav", "/%2Fa.wav"},
  };
  for (const auto& [uri, path] : cases) {
    Recorder r;
    const SchemeAnswer a = routed(page, uri, r.server());
    EXPECT_EQ(a.status, 200) << uri;
    EXPECT_EQ(r.paths, std::vector<std::string>{path}) << uri;
  }
  // And the program's server finds the file.
  test::TempDir dir;
  test::write_file(dir / "perc%zz.flac", "fLaC-bytes");
  std::string uri = "audio://localhost/";
  for (char c : dir / "perc%zz.flac") uri += c == '/' ? std::string("%2F") : std::string(1, c);
  std::promise<SchemeAnswer> p;
  route_audio_request(page, uri, audio_file_server(), [&p](SchemeAnswer a) { p.set_value(std::move(a)); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const SchemeAnswer served = f.get();
  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(served.body, "fLaC-bytes");
}

// Only the view showing our own page may fetch audio: any other is refused before a file
// is looked at.
TEST(AudioScheme, OnlyOurPageIsAnswered) {
  for (const char* view : {"dorvane://localhost/index.html", "dorvane://localhost/"}) {
    Recorder r;
    EXPECT_EQ(routed(view, "audio://localhost/%2Fa.wav", r.server()).status, 200) << view;
    EXPECT_EQ(r.paths.size(), 1u) << view;
  }
  for (const char* view : {static_cast<const char*>(nullptr), "about:blank", "file:///home/u/evil.html",
                           "dorvane://localhost.evil.example/index.html", "https://localhost/", ""}) {
    Recorder r;
    const SchemeAnswer a = routed(view, "audio://localhost/%2Fa.wav", r.server());
    EXPECT_EQ(a.status, 403) << (view ? view : "(no view)");
    EXPECT_EQ(a.body, "only the program's own page may fetch audio");
    EXPECT_TRUE(r.paths.empty()) << (view ? view : "(no view)");
  }
  // Without a server our page learns why; anyone else still learns nothing.
  EXPECT_EQ(routed("dorvane://localhost/index.html", "audio://localhost/%2Fa.wav", AudioServer()).body,
            "audio is not available in this build");
  EXPECT_EQ(routed("about:blank", "audio://localhost/%2Fa.wav", AudioServer()).status, 403);
}

// Each audio body keeps one of the four read slots until the web view lets go of its bytes:
// while four are held, no fifth file is read into memory; letting one go lets the next in.
TEST(AudioScheme, ABodyKeepsItsReadSlotUntilTheWebViewLetsGoOfIt) {
  test::TempDir dir;
  test::write_file(dir / "a.wav", std::string(1 << 20, 'a'));
  std::string encoded = "/";
  for (char c : dir / "a.wav") encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  // Shared with the callbacks, which may outlive a failed test.
  struct Held {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<GBytes*> bytes;
  };
  auto h = std::make_shared<Held>();
  const AudioServer server = audio_file_server();
  constexpr std::size_t kRequests = 7;
  for (std::size_t i = 0; i < kRequests; ++i) {
    server(encoded, [h](SchemeAnswer a) {
      GBytes* b = take_body(a);  // as the shell hands it to the web view; the answer is dropped
      std::lock_guard l(h->lock);
      h->bytes.push_back(b);
      h->arrived.notify_all();
    });
  }
  auto count_within = [&](std::size_t want, std::chrono::milliseconds wait) {
    std::unique_lock l(h->lock);
    h->arrived.wait_for(l, wait, [&] { return h->bytes.size() >= want; });
    return h->bytes.size();
  };
  ASSERT_EQ(count_within(4, std::chrono::seconds(30)), 4u);
  // Nothing else can arrive while four bodies are held; the others read 1 MiB in far less.
  ASSERT_EQ(count_within(5, std::chrono::seconds(1)), 4u);
  GBytes* first;
  {
    std::lock_guard l(h->lock);
    first = h->bytes.front();
    EXPECT_EQ(g_bytes_get_size(first), 1u << 20);
    h->bytes.erase(h->bytes.begin());
  }
  g_bytes_unref(first);
  EXPECT_EQ(count_within(4, std::chrono::seconds(30)), 4u);
  // Letting every body go lets every request through.
  std::size_t done = 1;
  while (done < kRequests) {
    std::vector<GBytes*> drop;
    {
      std::unique_lock l(h->lock);
      h->arrived.wait_for(l, std::chrono::seconds(30), [&] { return !h->bytes.empty(); });
      ASSERT_FALSE(h->bytes.empty());
      drop.swap(h->bytes);
    }
    done += drop.size();
    for (GBytes* b : drop) g_bytes_unref(b);
  }
  EXPECT_EQ(done, kRequests);
}

}  // namespace
}  // namespace dorvane::shell
