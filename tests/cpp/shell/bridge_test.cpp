// The script bridge's side in the program: how each message of the page is answered, and
// that the answers stay valid envelopes whatever text they carry.
#include "shell/bridge.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "support/app.h"

namespace dorvane::shell {
namespace {

// Records the one outcome; waits for task commands that answer from another thread.
struct Outcome {
  std::mutex lock;
  std::condition_variable done;
  int answers = 0;
  bool ok = false;
  std::string text;
  std::vector<std::string> log;  // shared with the window fake: what happened, in order

  bool wait() {
    std::unique_lock l(lock);
    return done.wait_for(l, std::chrono::seconds(10), [&] { return answers > 0; });
  }
};

class RecordingResponder final : public commands::Responder {
 public:
  explicit RecordingResponder(Outcome* o) : m_out(o) {}
  void resolve(std::string json) override { finish(true, std::move(json)); }
  void reject(std::string text) override { finish(false, std::move(text)); }

 private:
  void finish(bool ok, std::string text) {
    std::lock_guard l(m_out->lock);
    ++m_out->answers;
    m_out->ok = ok;
    m_out->text = std::move(text);
    m_out->log.push_back("answered");
    m_out->done.notify_all();
  }
  Outcome* m_out;
};

class FakeWindow final : public WindowOps {
 public:
  explicit FakeWindow(Outcome* o) : m_out(o) {}
  void set_title(const std::string& t) override { title = t; }
  void close() override {
    std::lock_guard l(m_out->lock);
    m_out->log.push_back("closed");
  }
  Status set_zoom(double f) override {
    zoom = f;
    if (refuse_zoom) return fail("the view refused");
    return {};
  }
  std::string title;
  double zoom = 0;
  bool refuse_zoom = false;

 private:
  Outcome* m_out;
};

class Bridge : public ::testing::Test {
 protected:
  static AppHandle app() { return test::leaked_app(); }

  // Posts one message and waits for its answer.
  void post(std::string_view message) {
    handle_bridge_message(app(), window, message, std::make_unique<RecordingResponder>(&out));
    ASSERT_TRUE(out.wait()) << "no answer to " << message;
  }

  Outcome out;
  FakeWindow window{&out};
};

TEST_F(Bridge, UnknownCommandsAreRefusedByName) {
  for (const char* name : {"nope", "List_dir", "list_dir ", ""}) {
    Outcome o;
    Json msg = {{"k", "invoke"}, {"cmd", name}, {"args", Json::object()}, {"bytes", false}};
    handle_bridge_message(app(), window, msg.dump(), std::make_unique<RecordingResponder>(&o));
    ASSERT_TRUE(o.wait());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, std::string("Command ") + name + " not found");
    EXPECT_EQ(o.answers, 1);
  }
}

TEST_F(Bridge, ATaskCommandRoundTripsItsAnswer) {
  post(R"({"k":"invoke","cmd":"existing_dirs","args":{"paths":["/","/nonexistent"]},"bytes":false})");
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text), Json::parse(R"(["/"])"));
}

TEST_F(Bridge, BytesPayloadsReachTheCommandAsBytes) {
  post(R"({"k":"invoke","cmd":"list_dir","bytes":true})");
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.text.find("expected a value for key path but the IPC call used a bytes payload"), std::string::npos)
      << out.text;
}

TEST_F(Bridge, MissingArgsCountAsAnEmptyObject) {
  post(R"({"k":"invoke","cmd":"list_dir"})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "invalid args `path` for command `list_dir`: command list_dir missing required key path");
}

TEST_F(Bridge, WindowCalls) {
  post(R"({"k":"setTitle","title":"Dorvane — /tmp"})");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "null");
  EXPECT_EQ(window.title, "Dorvane — /tmp");
}

TEST_F(Bridge, CloseAnswersBeforeTheWindowGoes) {
  post(R"({"k":"close"})");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.log, (std::vector<std::string>{"answered", "closed"}));
}

TEST_F(Bridge, ZoomFactorsAreCheckedBeforeTheViewSeesThem) {
  struct Z {
    const char* msg;
    bool ok;
    double applied;
  };
  for (const Z& z : {Z{R"({"k":"setZoom","factor":1.5})", true, 1.5}, Z{R"({"k":"setZoom","factor":0})", false, 0},
                     Z{R"({"k":"setZoom","factor":-2})", false, 0}, Z{R"({"k":"setZoom","factor":null})", false, 0},
                     Z{R"({"k":"setZoom","factor":"2"})", false, 0}, Z{R"({"k":"setZoom"})", false, 0}}) {
    SCOPED_TRACE(z.msg);
    Outcome o;
    FakeWindow w(&o);
    handle_bridge_message(app(), w, z.msg, std::make_unique<RecordingResponder>(&o));
    ASSERT_TRUE(o.wait());
    EXPECT_EQ(o.ok, z.ok) << o.text;
    EXPECT_EQ(w.zoom, z.applied);
    if (!z.ok) {
      EXPECT_TRUE(o.text.starts_with("invalid zoom factor: ")) << o.text;
    }
  }
  window.refuse_zoom = true;
  post(R"({"k":"setZoom","factor":2})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "the view refused");
}

TEST_F(Bridge, Queries) {
  post(R"({"k":"version"})");
  EXPECT_EQ(Json::parse(out.text), "0.16.1");
  Outcome o;
  handle_bridge_message(app(), window, R"({"k":"shellVersion"})", std::make_unique<RecordingResponder>(&o));
  ASSERT_TRUE(o.wait());
  EXPECT_TRUE(Json::parse(o.text).get<std::string>().starts_with("dorvane-shell 0.16.1 (WebKitGTK 2."));
}

TEST_F(Bridge, MalformedMessagesAreRefusedNotDropped) {
  for (const char* m :
       {"", "{", "[]", R"({"k":1})", R"({"cmd":"list_dir"})", R"({"k":"invoke","cmd":7})", R"({"k":"move","x":1})"}) {
    SCOPED_TRACE(m);
    Outcome o;
    handle_bridge_message(app(), window, m, std::make_unique<RecordingResponder>(&o));
    ASSERT_TRUE(o.wait());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.answers, 1);
  }
}

TEST_F(Bridge, DeeplyNestedPayloadsAreRefusedWithoutBuildingThem) {
  // 60,000 levels of brackets (120 KB): building, copying or freeing that tree recursed
  // once per level and overflowed the stack. It is refused as the command's arguments.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  for (const char* cmd : {"list_dir", "start_transfer"}) {
    SCOPED_TRACE(cmd);
    Outcome o;
    const std::string msg = std::string(R"({"k":"invoke","cmd":")") + cmd + R"(","args":{"path":)" + deep +
                            R"(},"bytes":false})";
    handle_bridge_message(app(), window, msg, std::make_unique<RecordingResponder>(&o));
    ASSERT_TRUE(o.wait());
    EXPECT_FALSE(o.ok);
    const std::string key = std::string(cmd) == "list_dir" ? "path" : "op";
    EXPECT_EQ(o.text, fmt::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but the "
                                  "payload nests deeper than 256 levels",
                                  key, cmd, cmd, key));
    EXPECT_EQ(o.answers, 1);
  }
  // At the limit the payload is read as usual: the refusal is about the value's type.
  post(R"({"k":"invoke","cmd":"list_dir","args":{"path":)" + std::string(255, '[') + std::string(255, ']') +
       R"(,"showHidden":false}})");
  EXPECT_EQ(out.text, "invalid args `path` for command `list_dir`: invalid type: a sequence, expected a string");
  // A command that reads no argument takes any payload, as it takes bytes.
  Outcome none;
  handle_bridge_message(app(), window, R"({"k":"invoke","cmd":"default_terminal","args":)" + deep + "}",
                        std::make_unique<RecordingResponder>(&none));
  ASSERT_TRUE(none.wait());
  EXPECT_TRUE(none.ok) << none.text;
  // Deep nesting elsewhere in the message, and deep text that is not JSON.
  Outcome title;
  handle_bridge_message(app(), window, R"({"k":"setTitle","title":)" + deep + "}",
                        std::make_unique<RecordingResponder>(&title));
  ASSERT_TRUE(title.wait());
  EXPECT_EQ(title.text, "setTitle needs a text");
  Outcome broken;
  handle_bridge_message(app(), window, std::string(120000, '['), std::make_unique<RecordingResponder>(&broken));
  ASSERT_TRUE(broken.wait());
  EXPECT_EQ(broken.text, "malformed bridge message");
}

TEST(BridgeEnvelope, CarriesAnyTextAsValidJson) {
  EXPECT_EQ(ok_envelope("null"), R"({"ok":null})");
  EXPECT_EQ(Json::parse(ok_envelope(R"({"dir":"/","focus":null})"))["ok"]["dir"], "/");
  EXPECT_EQ(Json::parse(err_envelope("a \"quoted\"\n text"))["err"], "a \"quoted\"\n text");
  // A system error about a file name that is not UTF-8 must still be a valid answer.
  const Json bad = Json::parse(err_envelope("/tmp/\xff: No such file or directory (os error 2)"));
  EXPECT_EQ(bad["err"], "/tmp/\xEF\xBF\xBD: No such file or directory (os error 2)");
}

TEST(BridgeEnvelope, AFetchedAnswerIsNamedByItsAddress) {
  EXPECT_EQ(fetch_envelope("dorvane://localhost/.answer/0123abcd"), R"({"at":"dorvane://localhost/.answer/0123abcd"})");
}

TEST(AsciiJson, EscapesEveryCharacterOutsideAsciiToTheSameValue) {
  struct C {
    const char* in;
    const char* out;
  };
  for (const C& c : {
           C{R"({"ok":["plain", 1, null]})", R"({"ok":["plain", 1, null]})"},
           C{"{\"ok\":\"caf\xC3\xA9\"}", R"({"ok":"caf\u00e9"})"},
           C{"[\"\xE4\xB8\xAD\xE6\x96\x87\"]", R"(["\u4e2d\u6587"])"},
           // Above U+FFFF: a surrogate pair, as the page's strings hold it.
           C{"[\"\xF0\x9F\x98\x80 smile\"]", R"(["\ud83d\ude00 smile"])"},
           C{"[\"\xEF\xBF\xBD\xE2\x80\xA8\"]", R"(["\ufffd\u2028"])"},
           // Escapes already there stay as they are, next to the new ones.
           C{"[\"a\\\"\\n\xC3\xA9\\\\\"]", R"(["a\"\n\u00e9\\"])"},
           // Bytes that are not UTF-8 (the back end writes none): one U+FFFD each.
           C{"[\"\xFF\xC3\"]", R"(["\ufffd\ufffd"])"},
           C{"[\"\xED\xA0\x80\"]", R"(["\ufffd\ufffd\ufffd"])"},
           C{"[\"\xC0\xAF\"]", R"(["\ufffd\ufffd"])"},
           C{"", ""},
       }) {
    SCOPED_TRACE(c.in);
    const std::string out = ascii_json(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
  }
}

TEST(AsciiJson, ALongListingParsesToTheSameValue) {
  // Long enough for the eight-bytes-at-a-time scan, with the first other character at every
  // offset within a word, and near the end.
  for (size_t at : {0, 1, 7, 8, 9, 4095, 4103}) {
    std::string names = "[\"" + std::string(at, 'x') + "\",\"\xC3\xA9t\xC3\xA9\",";
    for (int i = 0; i < 300; ++i) names += fmt::format("\"file_{:06}.dat\",", i);
    names += "\"\xF0\x9F\x98\x80\"]";
    SCOPED_TRACE(at);
    EXPECT_EQ(Json::parse(ascii_json(names)), Json::parse(names));
    EXPECT_EQ(ascii_json(names).find("\\u00e9t\\u00e9"), at + 5);
  }
  std::string ascii(100003, 'x');
  ascii.front() = '"';
  ascii.back() = '"';
  EXPECT_EQ(ascii_json(ascii), ascii);
}

}  // namespace
}  // namespace dorvane::shell
