// read_preview as the page calls it: through the dispatcher, with the answer written straight
// into the text that goes to the page. What arrives must be what read_preview and
// to_json_text give, wrapped as every other answer is wrapped, whatever the transport.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/envelope.h"
#include "preview/preview.h"
#include "support/app.h"
#include "support/temp_dir.h"

namespace dorvane::commands {
namespace {

using dorvane::test::TempDir;
using dorvane::test::write_file;

struct Outcome {
  bool ok = false;
  std::string text;
};

// A transport that puts nothing around an answer (the default hand-over).
class PlainResponder final : public Responder {
 public:
  explicit PlainResponder(std::promise<Outcome>* p) : m_promise(p) {}
  // A promise takes one value and set_value throws on a second, so each responder can answer only
  // once.
  void resolve(std::string json) override { m_promise->set_value({true, std::move(json)}); }
  void reject(std::string text) override { m_promise->set_value({false, std::move(text)}); }

 private:
  std::promise<Outcome>* m_promise;
};

// A transport that wraps answers the way the window does.
class EnvelopeResponder final : public Responder {
 public:
  explicit EnvelopeResponder(std::promise<Outcome>* p) : m_promise(p) {}
  void resolve(std::string json) override { m_promise->set_value({true, ascii_json(ok_envelope(json))}); }
  void reject(std::string text) override { m_promise->set_value({false, ascii_json(err_envelope(text))}); }
  // The writer starts its text with this head and appends the answer to it, so the finished JSON
  // needn't be copied into an envelope afterwards.
  std::string answer_head() const override { return std::string(kOkEnvelopeHead); }
  // The text already begins with answer_head(), so it is only closed here; passing it through
  // ok_envelope as resolve does would put the head in twice.
  void resolve_written(std::string head_and_answer, bool ascii) override {
    m_promise->set_value({true, close_ok_envelope(std::move(head_and_answer), ascii)});
  }

 private:
  std::promise<Outcome>* m_promise;
};

// R picks the transport, so the same request can be answered plain or in an envelope. As R keeps a
// bare pointer to the local promise, get() must not return before the answer is set.
template <class R>
Outcome call_preview(const std::string& path, bool hex) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  Request req{"read_preview", Payload{Json{{"path", path}, {"hex", hex}}, false}, std::make_unique<R>(&promise)};
  EXPECT_TRUE(dispatch_command(test::leaked_app(), req));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "never answered";
  return future.get();
}

// A fixed seed gives the same bytes on every run, since the standard defines the output of
// mt19937.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Expected texts come from calling read_preview directly, so no case spells out its result. The
// photo has 3 * 65536 * 2 + 1 = 393217 bytes, which leaves one byte over after the last group of
// three.
TEST(PreviewCommand, AnswersWhatReadPreviewGivesWrappedAsEveryAnswer) {
  TempDir dir;
  // Longer than one piece of the encoding, and not a multiple of three.
  write_file(dir / "photo.jpg", random_bytes(3 * 65536 * 2 + 1, 7));
  write_file(dir / "tiny.png", "");
  write_file(dir / "notes.txt", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"quoted\"\n");
  // The length is needed: the literal starts with a NUL, so without it the string would be empty.
  write_file(dir / "blob.bin", std::string("\0\x01\xff", 3));
  // The cd runs in the child shell only, and makes zip store bare member names, which the
  // members.zip/ paths below rely on.
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && zip -q members.zip photo.jpg notes.txt").c_str()), 0);

  struct Case {
    std::string path;
    bool hex;
  };
  const Case cases[] = {
      {dir / "photo.jpg", false},
      {dir / "photo.jpg", true},
      {dir / "tiny.png", false},
      {dir / "notes.txt", false},
      {dir / "blob.bin", false},
      {dir / "members.zip/photo.jpg", false},
      {dir / "members.zip/notes.txt", false},
      {dir / "missing.png", false},
      {dir.path(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.hex ? " (hex)" : ""));
    const auto want = preview::read_preview(c.path, c.hex);
    const Outcome plain = call_preview<PlainResponder>(c.path, c.hex);
    const Outcome wrapped = call_preview<EnvelopeResponder>(c.path, c.hex);
    // These must stop the case on a mismatch, because the branches below read either the value or
    // the error of want.
    ASSERT_EQ(plain.ok, want.has_value());
    ASSERT_EQ(wrapped.ok, want.has_value());
    if (want) {
      const std::string json = preview::to_json_text(*want);
      // Comparing inside EXPECT_TRUE keeps a failure to 200 characters; EXPECT_EQ would print both
      // photo answers in full.
      EXPECT_TRUE(plain.text == json) << plain.text.substr(0, 200);
      EXPECT_TRUE(wrapped.text == ascii_json(ok_envelope(json))) << wrapped.text.substr(0, 200);
    } else {
      EXPECT_EQ(plain.text, want.error());
      EXPECT_EQ(wrapped.text, ascii_json(err_envelope(want.error())));
    }
  }
}

TEST(OkEnvelope, WrittenInPlaceGivesTheSameText) {
  const std::string answers[] = {
      "null",
      R"({"name":"caf\u00e9"})",
      "{\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}",
      "\"" + std::string(100003, 'x') + "\"",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 40));
    const std::string want = ascii_json(ok_envelope(answer));
    // Passing false makes no claim about the bytes, so it has to work for every answer, ASCII or
    // not.
    EXPECT_EQ(close_ok_envelope(std::string(kOkEnvelopeHead) + answer, false), want);
    // Without the cast, a signed char such as 0xC3 would be -61, count as below 0x80 and pass for
    // ASCII.
    const bool is_ascii = std::all_of(answer.begin(), answer.end(),
                                      [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    // Passing true states that the answer is ASCII, so the third answer skips this check and the
    // other three take both routes.
    if (is_ascii) {
      EXPECT_EQ(close_ok_envelope(std::string(kOkEnvelopeHead) + answer, true), want);
    }
  }
}

}  // namespace
}  // namespace dorvane::commands
