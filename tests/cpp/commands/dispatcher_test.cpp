/*
 * Sends named commands with JSON payloads through dispatch_command and checks the answer text, the
 * refusal text or the events that follow. A Request carries a PromiseResponder, which turns the
 * answer into an Outcome on a promise; the test waits on the matching future, so commands answered
 * on the spot and commands answered from the task pool are read the same way. The responder keeps
 * a bare pointer, so a promise has to outlive its answer. Fixture tests share one app with its
 * jobs and its recorded events, so a test that depends on queue order brings its own registry, and
 * one that reads events filters them by id.
 */
#include "commands/dispatcher.h"

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/superseded_walks.h"
#include "jobs/jobs.h"
#include "support/app.h"
#include "support/lasting.h"
#include "support/temp_dir.h"

namespace dorvane::commands {
namespace {

// One answer as the test sees it. Resolve and reject both write 1 into `answers` and nothing adds
// to it; a second answer would show itself as the exception std::promise throws when it is set
// twice.
struct Outcome {
  bool ok = false;
  std::string text;  // JSON text of the answer, or the error text
  int answers = 0;
};

// Moves the answer from whichever thread gives it to the waiting test. The promise is not owned
// here, and destroying the responder without an answer leaves the future unready.
class PromiseResponder final : public Responder {
 public:
  explicit PromiseResponder(std::promise<Outcome>* p) : m_promise(p) {}
  void resolve(std::string json) override { m_promise->set_value(Outcome{true, std::move(json), 1}); }
  void reject(std::string text) override { m_promise->set_value(Outcome{false, std::move(text), 1}); }

 private:
  std::promise<Outcome>* m_promise;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The handle comes back by value, so a test can replace a member in its copy, as the move_job
  // test does with `jobs`, without touching the shared app.
  static AppHandle app() { return test::leaked_app(); }

  // Dispatches and waits for the one answer.
  static Outcome call(const std::string& name, const Payload& payload) { return call_with(app(), name, payload); }

  // The ten seconds only decide when the failure is reported: get() goes on waiting for the
  // answer, so this frame and its promise stay alive while a late task still points at them.
  static Outcome call_with(const AppHandle& handle, const std::string& name, const Payload& payload) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    Request req{name, payload, std::make_unique<PromiseResponder>(&promise)};
    EXPECT_TRUE(dispatch_command(handle, req)) << name;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name << " never answered";
    return future.get();
  }

  // The `false` marks the payload as JSON rather than bytes. The literal is parsed here, so
  // malformed JSON fails in the test itself and does not reach the dispatcher.
  static Outcome call(const std::string& name, const char* json) {
    return call(name, Payload{Json::parse(json), false});
  }
};

TEST_F(DispatcherTest, TableHasThe32CommandsWithFifteenTasks) {
  // A set, so two rows with the same name would count once and miss the 32.
  std::set<std::string_view> names;
  int tasks = 0;
  for (const CommandInfo& c : command_table()) {
    names.insert(c.name);
    tasks += c.task;
  }
  EXPECT_EQ(names.size(), 32u);
  EXPECT_EQ(tasks, 15);
  // Fifteen names are listed and the total above is fifteen, so finding them all also proves that
  // no other command is a task.
  for (auto task : {"list_dir", "dir_size", "delete_paths", "rename_path", "create_file", "make_dir", "existing_dirs",
                    "open_path", "read_preview", "audio_info", "zoxide_dirs", "eject_volume", "unlock_volume",
                    "mount_volume", "open_user_guide"}) {
    // Stays false when the name is not in the table, so a removed or renamed command fails here
    // just like one that lost its task flag.
    bool found = false;
    for (const CommandInfo& c : command_table())
      if (c.name == task) found = c.task;
    EXPECT_TRUE(found) << task << " must run on the task pool";
  }
}

// Names match exactly: another case, a trailing space, a bare prefix and the empty string are all
// unknown. The dispatcher then returns false and keeps its hands off the request, because the
// caller still needs the responder to answer with unknown_command_text.
TEST_F(DispatcherTest, UnknownNamesAreLeftUnansweredForTheShell) {
  for (std::string name : {"List_dir", "list_dir ", "", "list", "LIST_DIR"}) {
    std::promise<Outcome> promise;
    Request req{name, Payload{Json::object(), false}, std::make_unique<PromiseResponder>(&promise)};
    EXPECT_FALSE(dispatch_command(app(), req)) << "'" << name << "'";
    EXPECT_NE(req.responder, nullptr) << "the request must stay intact for the shell to answer";
  }
  EXPECT_EQ(unknown_command_text("List_dir"), "Command List_dir not found");
}

// The texts are compared whole, so wording, quoting and the order of checks are all fixed. With
// several keys absent the first one read is named: start_transfer with only `sources` reports
// `op`, and with `op` and `sources` it reports `dest`, not `conflict`. An integer out of range is
// an invalid value (-1 for u64, or 9223372036854775808, one above the i64 maximum), while 1.5 and
// 1e30 are an invalid type. A payload that is an array, such as [1,2], reads as one without the
// key.
TEST_F(DispatcherTest, RefusalTexts) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  } cases[] = {
      {"list_dir", R"({"path":"/"})",
       "invalid args `showHidden` for command `list_dir`: command list_dir missing required key showHidden"},
      {"list_dir", R"({"path":7,"showHidden":true})",
       "invalid args `path` for command `list_dir`: invalid type: integer `7`, expected a string"},
      {"cancel_job", R"({"id":-1})",
       "invalid args `id` for command `cancel_job`: invalid value: integer `-1`, expected u64"},
      {"cancel_job", R"({"id":1.5})",
       "invalid args `id` for command `cancel_job`: invalid type: floating point `1.5`, expected u64"},
      {"cancel_job", R"({"id":1e30})",
       "invalid args `id` for command `cancel_job`: invalid type: floating point `1e+30`, expected u64"},
      {"move_job", R"({"id":1,"delta":"1"})",
       "invalid args `delta` for command `move_job`: invalid type: string \"1\", expected i64"},
      {"move_job", R"({"id":1,"delta":9223372036854775808})",
       "invalid args `delta` for command `move_job`: invalid value: integer `9223372036854775808`, expected i64"},
      {"pause_job", R"({"id":1,"paused":"yes"})",
       "invalid args `paused` for command `pause_job`: invalid type: string \"yes\", expected a boolean"},
      {"start_transfer", R"({"op":"Copy","sources":[],"dest":"/","conflict":"skip"})",
       "invalid args `op` for command `start_transfer`: unknown variant `Copy`, expected one of `copy` or `move`"},
      {"start_transfer", R"({"op":"copy","sources":[]})",
       "invalid args `dest` for command `start_transfer`: command start_transfer missing required key dest"},
      {"start_transfer", R"({"sources":[]})",
       "invalid args `op` for command `start_transfer`: command start_transfer missing required key op"},
      {"start_transfer", R"({"op":"copy","sources":["/a",3],"dest":"/","conflict":"skip"})",
       "invalid args `sources` for command `start_transfer`: invalid type: integer `3`, expected a string"},
      {"start_transfer", R"({"op":"copy","sources":[],"dest":"/","conflict":"skip","verify":"md5"})",
       "invalid args `verify` for command `start_transfer`: unknown variant `md5`, expected one of `xxh3`, `sha256` or "
       "`blake3`"},
      {"start_transfer", R"({"op":"copy","sources":[],"dest":"/","conflict":"skip","pairs":[{"src":"/a"}]})",
       "invalid args `pairs` for command `start_transfer`: missing field `dst`"},
      {"pack_files", R"({"sources":[],"dest":"/x","format":"tar.gz"})",
       "invalid args `format` for command `pack_files`: unknown variant `tar.gz`, expected one of `zip`, `tar-gz`, "
       "`tar-xz`, `tar-zst` or `7z`"},
      {"delete_paths", R"({"paths":"/x","permanent":true})",
       "invalid args `paths` for command `delete_paths`: invalid type: string \"/x\", expected a sequence"},
      {"existing_dirs", R"([1,2])",
       "invalid args `paths` for command `existing_dirs`: command existing_dirs missing required key paths"},
      {"open_terminal", R"({"dir":"/","command":5})",
       "invalid args `command` for command `open_terminal`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // Some of these commands are tasks and refuse from the pool, others refuse during the
    // dispatch; call() waits for either.
    const Outcome out = call(c.command, c.payload);
    EXPECT_FALSE(out.ok) << c.command << " " << c.payload;
    EXPECT_EQ(out.text, c.error) << c.command << " " << c.payload;
  }
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedByEveryCommandThatReadsAnArgument) {
  // No JSON value and the bytes flag set: the refusal has to name the bytes payload instead of a
  // missing key.
  const Outcome out = call("list_dir", Payload{std::nullopt, true});
  EXPECT_EQ(out.text,
            "invalid args `path` for command `list_dir`: command list_dir expected a value for key path but the IPC "
            "call used a bytes payload");
  // A command without arguments takes any payload, bytes included.
  const Outcome none = call("disclaimer_accepted", Payload{std::nullopt, true});
  EXPECT_TRUE(none.ok) << none.text;
}

TEST_F(DispatcherTest, ATooDeepPayloadIsRefusedByEveryCommandThatReadsAnArgument) {
  Payload deep;
  // Only the flag is set and no value is given, so the refusal comes from the flag alone.
  deep.too_deep = true;
  // Two tasks and two commands that are not tasks, so both ways of answering are covered.
  for (const char* cmd : {"list_dir", "delete_paths", "cancel_job", "open_terminal"}) {
    const Outcome out = call(cmd, deep);
    EXPECT_FALSE(out.ok) << cmd;
    // Only the two ends are compared, since the key and the command in between differ from case to
    // case.
    EXPECT_TRUE(out.text.starts_with(std::string("invalid args `")) &&
                out.text.ends_with("but the payload nests deeper than 256 levels"))
        << out.text;
  }
  // The optional argument is refused as well, not read as absent.
  const Outcome optional = call("open_terminal", deep);
  EXPECT_TRUE(
      optional.text.starts_with("invalid args `dir` for command `open_terminal`: command open_terminal "
                                "expected a value for key dir"))
      << optional.text;
  // This command reads no argument, so the flag is never looked at.
  EXPECT_TRUE(call("disclaimer_accepted", deep).ok);
}

TEST_F(DispatcherTest, AcceptedArgumentsAndOptionalNone) {
  // Signed delta, unknown members ignored, unknown job: the unchanged (empty) queue order.
  Outcome out = call("move_job", R"({"id":42,"delta":-1,"extra":{"x":1}})");
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "[]");
  // The largest u64, 2^64 - 1, has to pass as an id without being taken for a signed or floating
  // number. Cancelling an unknown id is no error and answers null.
  out = call("cancel_job", R"({"id":18446744073709551615})");
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "null");
  out = call("pause_job", R"({"id":3,"paused":true})");
  EXPECT_EQ(out.text, "null");
  // verify and pairs absent or null read as none: the refusal, if any, is never about them.
  for (const char* p : {R"({"op":"move","sources":[],"dest":"","conflict":"resume"})",
                        R"({"op":"move","sources":[],"dest":"","conflict":"resume","verify":null,"pairs":null})"}) {
    // Whether the transfer itself is accepted with empty sources and destination is left open; the
    // check is only that no argument is refused.
    out = call("start_transfer", p);
    EXPECT_EQ(out.text.find("invalid args"), std::string::npos) << out.text;
  }
}

TEST_F(DispatcherTest, MoveJobAnswersTheWholeQueueOrder) {
  // A registry of its own: other tests of this process start jobs in the shared one.
  AppHandle own = app();
  own.jobs = &test::lasting<jobs::Jobs>();  // never destroyed, like the program's
  // Registering gives the id used in commands and the control whose flags the job would watch. The
  // order of these three calls is the starting queue order a, b, c.
  auto [a, ca] = own.jobs->register_job({1});
  auto [b, cb] = own.jobs->register_job({2});
  auto [c, cc] = own.jobs->register_job({3});
  // c stands at index 2, and 2 - 5 would be -3; the move stops at the front, giving c, a, b with a
  // and b still in their old order.
  const Outcome out = call_with(own, "move_job", Payload{Json{{"id", c}, {"delta", -5}}, false});
  EXPECT_EQ(out.text, Json(std::vector<uint64_t>{c, a, b}).dump());
  call_with(own, "cancel_job", Payload{Json{{"id", b}}, false});
  // The flag is read through the control handed out at registration, which shows that the command
  // reached that very job by its id.
  EXPECT_TRUE(cb->cancelled.load());
  call_with(own, "pause_job", Payload{Json{{"id", a}, {"paused", true}}, false});
  EXPECT_TRUE(ca->paused.load());
  for (auto id : {a, b, c}) own.jobs->finish_job(id);
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromThePoolExactlyOnce) {
  // Several tasks at once, each answered once; a refused task argument is sent by the task.
  std::vector<std::promise<Outcome>> promises(16);
  std::vector<std::future<Outcome>> futures;
  // The vector got its full size at the start and is not grown afterwards, so the addresses given
  // to the responders stay valid.
  for (auto& p : promises) {
    futures.push_back(p.get_future());
    Request req{"existing_dirs", Payload{Json{{"paths", {"/", "/nonexistent-dorvane"}}}, false},
                std::make_unique<PromiseResponder>(&p)};
    ASSERT_TRUE(dispatch_command(app(), req));
    // The opposite of an unknown name: here the responder has moved on with the task, and the
    // caller must not answer through `req` any more.
    EXPECT_EQ(req.responder, nullptr) << "a task takes its request over";
  }
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Outcome o = f.get();
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.answers, 1);
  }
}

// The first reply leaves its inner scope unanswered, and its destructor rejects on this same
// thread, so the future is ready before get(). Without that rejection get() would block for good.
TEST(ReplyTest, AnUnansweredReplyRejectsOnceAndLaterAnswersAreDropped) {
  std::promise<Outcome> p;
  auto f = p.get_future();
  { Reply r(std::make_unique<PromiseResponder>(&p)); }
  const Outcome o = f.get();
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.text.empty());

  std::promise<Outcome> p2;
  auto f2 = p2.get_future();
  // Declared after its promise and so destroyed before it. Having answered, its destructor must
  // not reject either, as that would set the promise a second time.
  Reply r2(std::make_unique<PromiseResponder>(&p2));
  r2.ok(Json{{"b", 1}, {"a", 2}});
  r2.err("late");  // must not reach the responder a second time (a promise would throw)
  // "b" was inserted before "a", so sorted keys would give a different text.
  EXPECT_EQ(f2.get().text, R"({"b":1,"a":2})") << "keys keep their insertion order";
}

}  // namespace
}  // namespace dorvane::commands

namespace dorvane::commands {
namespace {

// start_search through the dispatcher: arguments are refused before anything starts, a bad
// pattern answers the matcher's text, a good one answers the id and its events follow.
TEST_F(DispatcherTest, StartSearchAnswersAnIdOrThePatternError) {
  Outcome out = call("start_search", R"({"root":"/","pattern":"*","content":"","caseSensitive":false})");
  EXPECT_EQ(out.text,
            "invalid args `hidden` for command `start_search`: command start_search missing required key hidden");
  // Both the pattern and `caseSensitive` are bad here, and the answer names the argument: all
  // arguments are read before the pattern is compiled. The next call corrects only the boolean and
  // so gets as far as the pattern error.
  out = call("start_search", R"({"root":"/","pattern":"{a","content":"","caseSensitive":"no","hidden":true})");
  EXPECT_EQ(out.text,
            "invalid args `caseSensitive` for command `start_search`: invalid type: string \"no\", expected a boolean");
  out = call("start_search", R"({"root":"/","pattern":"{a","content":"","caseSensitive":false,"hidden":true})");
  EXPECT_FALSE(out.ok);
  // The quoted glob is '*{a*' although '{a' was sent: the error shows the pattern after it was
  // wrapped in stars, which is how a plain word matches anywhere in a name.
  EXPECT_EQ(out.text,
            "error parsing glob '*{a*': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");

  // The cast relies on the shared app being built with a recording sink. That sink also holds
  // events from other tests, hence the filtering by id below.
  auto* sink = static_cast<RecordingEventSink*>(app().events);
  // This folder of the Linux kernel settings has one entry matching `ostype`, which is where the
  // count of 1 below comes from.
  out = call("start_search",
             R"({"root":"/proc/sys/kernel","pattern":"ostype","content":"","caseSensitive":true,"hidden":false})");
  ASSERT_TRUE(out.ok) << out.text;
  const Json id = Json::parse(out.text);
  ASSERT_TRUE(id.is_number_unsigned());
  // The id is known only once the command has answered, and by then the search may already be
  // over; the predicate therefore looks through the recorded events instead of waiting for a new
  // one.
  ASSERT_TRUE(sink->wait_for(
      [&](const std::vector<Event>& ev) {
        for (const Event& e : ev)
          if (e.name == "search-done" && e.payload["id"] == id) return true;
        return false;
      },
      10000));
  std::vector<std::string> seen;
  // value() may only be called on an object, so that is tested first. An event without an id
  // yields null, which never equals the number.
  for (const Event& e : sink->events())
    if (e.payload.is_object() && e.payload.value("id", Json()) == id) seen.push_back(e.name + " " + e.payload.dump());
  ASSERT_FALSE(seen.empty());
  // Filled in the order the event uses, because the comparison is on the dumped text and keys keep
  // their insertion order.
  Json done = Json::object();
  done["id"] = id;
  done["found"] = 1;
  done["cancelled"] = false;
  EXPECT_EQ(seen.back(), "search-done " + done.dump());
  // Results come before the event that closes the search. rfind with position 0 matches only at
  // the start, so it serves as a prefix test.
  EXPECT_EQ(seen[seen.size() - 2].rfind("search-result ", 0), 0u);
}

// The quick view counts the folder under the cursor; when the cursor moves on, the next
// count (numbered higher) abandons the walk it left, so that walk frees its task thread at
// once and the new folder's answer does not wait behind it. Counts without a number (the
// panel's folder sizes) are never abandoned.
TEST_F(DispatcherTest, ANewerQuickViewCountAbandonsTheWalkItLeft) {
  test::TempDir dir;
  // 40 folders of 1000 files make 40,000 entries, meant to keep the walk busy long enough for the
  // second count to arrive while it is still running.
  constexpr int kFolders = 40, kFiles = 1000;
  for (int d = 0; d < kFolders; ++d) {
    test::make_dirs(dir / ("big/" + std::to_string(d)));
    for (int f = 0; f < kFiles; ++f) test::write_file(dir / ("big/" + std::to_string(d) + "/" + std::to_string(f)), "");
  }
  test::make_dirs(dir / "small/in");
  test::write_file(dir / "small/a", "12345");
  // The files are empty, so the bytes are 0, and the 40 folders do not include `big` itself. By
  // the same rule `small` has one folder, `in`, and the 5 bytes of "12345".
  const Json full = {{"bytes", 0}, {"files", kFolders * kFiles}, {"dirs", kFolders}};
  const Json small = {{"bytes", 5}, {"files", 1}, {"dirs", 1}};

  // The vector grows with each send, so the promises are held by pointer; stored directly they
  // would move and leave the responders with stale addresses.
  std::vector<std::unique_ptr<std::promise<Outcome>>> promises;  // outlive every answer
  auto send = [&](Json args) {
    promises.push_back(std::make_unique<std::promise<Outcome>>());
    auto future = promises.back()->get_future();
    Request req{"dir_size", Payload{std::move(args), false}, std::make_unique<PromiseResponder>(promises.back().get())};
    EXPECT_TRUE(dispatch_command(app(), req));
    return future;
  };
  // get() uses the future up, so a future can be passed here only once. A refusal fails the check,
  // which is why the refused count at the end is read by hand.
  auto answer = [](std::future<Outcome>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Outcome o = f.get();
    EXPECT_TRUE(o.ok) << o.text;
    return Json::parse(o.text);
  };

  // Without numbers both walks run to their end.
  auto plain_big = send({{"path", dir / "big"}});
  auto plain_small = send({{"path", dir / "small"}});
  EXPECT_EQ(answer(plain_small), small);
  // The full count shows that the later count for `small`, sent without a number, did not cut this
  // walk short.
  EXPECT_EQ(answer(plain_big), full);

  auto left = send({{"path", dir / "big"}, {"supersede", 1u}});
  // The second count must not overtake the first on the pool: wait until the first walks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (files::quick_view_walks().live() != 1u && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Fails if the deadline passed or the walk was over before it was seen; in both cases the next
  // count would have nothing to abandon.
  ASSERT_EQ(files::quick_view_walks().live(), 1u);
  auto now = send({{"path", dir / "small"}, {"supersede", 2u}});
  EXPECT_EQ(answer(now), small);
  // An abandoned walk still answers, and with success, giving what it had counted so far. The
  // exact number depends on timing, so only "fewer than 40,000" can be checked.
  const Json abandoned = answer(left);
  EXPECT_LT(abandoned["files"].get<std::uint64_t>(), std::uint64_t{kFolders * kFiles}) << "the walk ran to its end";

  // A count that comes in after a newer one started is out of date, yet answered truly.
  auto newer = send({{"path", dir / "small"}, {"supersede", 4u}});
  // Waiting for number 4 here makes sure it has started before number 3 is sent.
  EXPECT_EQ(answer(newer), small);
  auto older = send({{"path", dir / "small"}, {"supersede", 3u}});
  // Number 3 is below 4 and still gets the complete count, not a partial one or a refusal.
  EXPECT_EQ(answer(older), small);
  // The number is checked like any argument.
  auto wrong = send({{"path", dir / "small"}, {"supersede", "2"}});
  ASSERT_EQ(wrong.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Outcome refused = wrong.get();
  EXPECT_FALSE(refused.ok);
  // Only the prefix is compared: what matters is that the string "2" is refused under its own key
  // and not ignored as an absent number.
  EXPECT_EQ(refused.text.rfind("invalid args `supersede` for command `dir_size`: ", 0), 0u) << refused.text;
}

}  // namespace
}  // namespace dorvane::commands
