// The "audio" scheme: how request paths are decoded, which names are served, the size
// limit and its message, archive members, special files, and the headers of every answer.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "audioinfo/audio_scheme.h"
#include "support/temp_dir.h"

namespace dorvane::audioinfo {
namespace {

using dorvane::test::TempDir;
using dorvane::test::write_file;

std::string encode(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string header(const AudioAnswer& a, std::string_view name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return "(none)";
}

void expect_refused(const AudioAnswer& a, const std::string& body) {
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, body);
  EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(a, "content-type"), "(none)");
  EXPECT_EQ(a.headers.size(), 1u);
}

void expect_served(const AudioAnswer& a, const std::string& body) {
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.size(), body.size());
  EXPECT_TRUE(a.body == body);
  EXPECT_EQ(header(a, "content-type"), "application/octet-stream");
  EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "*");
}

int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(AudioScheme, RequestPathsAreDecodedToBytes) {
  EXPECT_EQ(decode_audio_request_path("/%2Fhome%2Fu%2FSong.FLAC"), "/home/u/Song.FLAC");
  EXPECT_EQ(decode_audio_request_path("///%2fa%2Fb"), "/a/b");
  EXPECT_EQ(decode_audio_request_path("/%zz%4"), "%zz%4");
  EXPECT_EQ(decode_audio_request_path("/a+b%"), "a+b%");
  EXPECT_EQ(decode_audio_request_path("/%C3%A9%ff"), "é\xFF");  // bytes, not checked as UTF-8
  EXPECT_EQ(decode_audio_request_path("/x%00y"), std::string("x\0y", 3));
  EXPECT_EQ(decode_audio_request_path(""), "");
  EXPECT_EQ(decode_audio_request_path("/"), "");
}

TEST(AudioScheme, OnlyTheTenExtensionsAreServed) {
  for (const char* yes : {"a.flac", "a.opus", "a.aiff", "a.wav", "a.mp3", "a.ogg", "a.oga", "a.aif", "a.m4a", "a.aac",
                          "/d/Song.FLAC", "x.tar.MP3", "/d.txt/a.Wav"})
    EXPECT_TRUE(has_audio_extension(yes)) << yes;
  for (const char* no :
       {"a.txt", ".mp3", "/d/.wav", "/d/mp3", "/d.mp3/", "/d.mp3/..", "..", "", "a.mp3.txt", "a.mp", "a.wavx", "a."})
    EXPECT_FALSE(has_audio_extension(no)) << no;
  expect_refused(serve_audio_request(encode("/home/u/notes.txt")), "/home/u/notes.txt is not an audio file");
  expect_refused(serve_audio_request(encode("/home/u/.mp3")), "/home/u/.mp3 is not an audio file");
  expect_refused(serve_audio_request("/%2Fm%FF.txt"), "/m\uFFFD.txt is not an audio file");
}

TEST(AudioScheme, ServesFilesWholeWhateverTheCaseOfTheExtension) {
  TempDir dir;
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_file(dir / "Song.FLAC", bytes);
  expect_served(serve_audio_request(encode(dir / "Song.FLAC")), bytes);
  expect_served(serve_audio_request("////" + encode(dir / "Song.FLAC").substr(1)), bytes);
  write_file(dir / "a%41.wav", "x");  // a name holding an escape is decoded once only
  expect_served(serve_audio_request(encode(dir / "a%41.wav")), "x");
  write_file(dir / "empty.ogg", "");
  expect_served(serve_audio_request(encode(dir / "empty.ogg")), "");
}

TEST(AudioScheme, SystemErrorsAndNonRegularFiles) {
  TempDir dir;
  expect_refused(serve_audio_request(encode(dir / "missing.mp3")), "No such file or directory (os error 2)");
  ::mkdir((dir / "folder.mp3").c_str(), 0755);
  expect_refused(serve_audio_request(encode(dir / "folder.mp3")), "Is a directory (os error 21)");
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const auto t0 = std::chrono::steady_clock::now();
  expect_refused(serve_audio_request(encode(dir / "pipe.wav")), "Invalid argument (os error 22)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.wav").c_str()), 0);
  expect_refused(serve_audio_request(encode(dir / "zero.wav")), "Invalid argument (os error 22)");
  // "%00" cannot cut the path short: /etc/passwd is not served as "passwd\0.mp3".
  expect_refused(serve_audio_request("/%2Fetc%2Fpasswd%00.mp3"), "Invalid argument (os error 22)");
}

TEST(AudioScheme, TheSizeLimitIsCheckedBeforeReading) {
  TempDir dir;
  struct C {
    const char* name;
    off_t size;
    const char* shown;  // nullptr: served
  };
  for (const C& c : {C{"over.wav", 536870913, "512"}, C{"half.wav", 537395200, "512"}, C{"big.wav", 734003200, "700"},
                     C{"exact.wav", 536870912, nullptr}}) {
    SCOPED_TRACE(c.name);
    const std::string p = dir / c.name;
    write_file(p, "");
    ASSERT_EQ(::truncate(p.c_str(), c.size), 0);
    AudioAnswer a = serve_audio_request(encode(p));
    if (c.shown) {
      expect_refused(a, p + " is too large to play (" + c.shown + " MB; the limit is 512 MB)");
    } else {
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body.size(), 536870912u);
    }
  }
}

TEST(AudioScheme, MembersOfArchives) {
  TempDir dir;
  dorvane::test::make_dirs(dir / "in/d");
  write_file(dir / "in/d/tone.wav", "RIFF-member-bytes");
  ASSERT_EQ(sh("cd '" + dir.path() + "/in' && zip -q -r ../a.zip . && tar -cf ../a.tar ."), 0);
  for (const char* archive : {"a.zip", "a.tar"}) {
    SCOPED_TRACE(archive);
    expect_served(serve_audio_request(encode(dir / archive + "/d/tone.wav")), "RIFF-member-bytes");
    expect_refused(serve_audio_request(encode(dir / archive + "/d/none.wav")), "d/none.wav not found");
  }
  // A member of 600 MiB is refused from the listing's size, without being read.
  const std::string big = dir / "big/huge.wav";
  dorvane::test::make_dirs(dir / "big");
  write_file(big, "");
  ASSERT_EQ(::truncate(big.c_str(), 629145600), 0);
  ASSERT_EQ(sh("cd '" + dir.path() + "/big' && zip -q -1 ../big.zip huge.wav && rm huge.wav"), 0);
  const auto t0 = std::chrono::steady_clock::now();
  expect_refused(serve_audio_request(encode(dir / "big.zip/huge.wav")),
                 dir / "big.zip/huge.wav" + " is too large to play (600 MB; the limit is 512 MB)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(AudioScheme, EveryRequestGetsOneAnswerFromItsOwnThread) {
  TempDir dir;
  write_file(dir / "a.wav", std::string(1 << 20, 'a'));
  constexpr int kRequests = 12;
  // Status and size of each answer; the body itself is let go as it arrives, with its slot.
  std::vector<std::promise<std::pair<int, std::size_t>>> answers(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    const std::string path = i % 3 == 2 ? encode(dir / "missing.wav") : encode(dir / "a.wav");
    serve_audio_async(path, [p = &answers[i]](AudioAnswer a) { p->set_value({a.status, a.body.size()}); });
  }
  for (int i = 0; i < kRequests; ++i) {
    auto f = answers[i].get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [status, size] = f.get();
    EXPECT_EQ(status, i % 3 == 2 ? 404 : 200);
    if (status == 200) {
      EXPECT_EQ(size, 1u << 20);
    }
  }
}

TEST(AudioScheme, AtMostFourRequestsReadAtOnce) {
  TempDir dir;
  write_file(dir / "big.wav", std::string(24 << 20, 'b'));
  constexpr int kRequests = 16;
  // Each body is let go as it arrives (as the web view does), giving its slot to the next.
  std::vector<std::promise<std::size_t>> sizes(kRequests);
  for (int i = 0; i < kRequests; ++i)
    serve_audio_async(encode(dir / "big.wav"), [p = &sizes[i]](AudioAnswer a) { p->set_value(a.body.size()); });
  for (auto& s : sizes) {
    auto f = s.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(f.get(), 24u << 20);
  }
  // Sixteen requests started together overlap; the gate keeps them to four.
  EXPECT_GE(audio_scheme_peak_readers(), 2);
  EXPECT_LE(audio_scheme_peak_readers(), 4);
}

// A served body keeps its read slot for as long as it lives, so the limit of four bounds the
// bodies held in memory and not only the reads: with four answers held, no fifth file is
// read; letting one go lets the next in.
TEST(AudioScheme, AnAnswerKeepsItsReadSlotWhileItsBodyLives) {
  TempDir dir;
  write_file(dir / "a.wav", std::string(1 << 20, 'a'));
  struct Held {  // shared with the callbacks, which may outlive a failed test
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<AudioAnswer> answers;
  };
  auto h = std::make_shared<Held>();
  constexpr std::size_t kRequests = 6;
  for (std::size_t i = 0; i < kRequests; ++i)
    serve_audio_async(encode(dir / "a.wav"), [h](AudioAnswer a) {
      std::lock_guard l(h->lock);
      h->answers.push_back(std::move(a));
      h->arrived.notify_all();
    });
  auto count_within = [&](std::size_t want, std::chrono::milliseconds wait) {
    std::unique_lock l(h->lock);
    h->arrived.wait_for(l, wait, [&] { return h->answers.size() >= want; });
    return h->answers.size();
  };
  ASSERT_EQ(count_within(4, std::chrono::seconds(30)), 4u);
  ASSERT_EQ(count_within(5, std::chrono::seconds(1)), 4u);  // reading 1 MiB takes far less
  {
    std::lock_guard l(h->lock);
    EXPECT_EQ(h->answers.front().body.size(), 1u << 20);
    h->answers.erase(h->answers.begin());  // the body and its slot go
  }
  ASSERT_EQ(count_within(4, std::chrono::seconds(30)), 4u);
  {
    std::lock_guard l(h->lock);
    h->answers.erase(h->answers.begin(), h->answers.begin() + 2);
  }
  EXPECT_EQ(count_within(3, std::chrono::seconds(30)), 3u);  // the last one came in
  // Refusals hold no slot: with four bodies held, a missing file is still answered.
  {
    std::lock_guard l(h->lock);
    ASSERT_EQ(h->answers.size(), 3u);
  }
  serve_audio_async(encode(dir / "b.wav"), [h](AudioAnswer a) {
    std::lock_guard l(h->lock);
    h->answers.push_back(std::move(a));
    h->arrived.notify_all();
  });
  ASSERT_EQ(count_within(4, std::chrono::seconds(30)), 4u);
  serve_audio_async(encode(dir / "missing.wav"), [h](AudioAnswer a) {
    std::lock_guard l(h->lock);
    h->answers.push_back(std::move(a));
    h->arrived.notify_all();
  });
  ASSERT_EQ(count_within(5, std::chrono::seconds(30)), 5u);
  std::lock_guard l(h->lock);
  EXPECT_EQ(h->answers.back().status, 404);
}

}  // namespace
}  // namespace dorvane::audioinfo
