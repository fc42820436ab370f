/*
 * Turns command lines and working folders into the folder to open and the entry to put the cursor
 * on, and checks how a second start passes that result on. The location tests run against a real
 * temporary tree, because the same argument gives a different answer depending on what is on disk.
 * The second-instance tests follow the call from the posted window raise to the event in the sink,
 * replacing the UI thread with a queue where the moment of raising matters.
 */
#include "files/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_sink.h"
#include "core/ui_invoker.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::files {
namespace {

using test::make_dirs;
using test::TempDir;
using test::write_file;

// A temporary tree standing in for /home/u: notes.txt, docs/, "My Files"/a.txt, host/,
// ln -> docs and dead -> nothing. HOME points at it for "~".
struct Tree : ::testing::Test {
  // Must stay ahead of home and u: members are initialised in declaration order, and both paths
  // are built from it.
  TempDir tmp;
  std::string home = tmp / "home";
  std::string u = tmp / "home/u";
  test::EnvGuard env;

  void SetUp() override {
    make_dirs(u + "/docs");
    make_dirs(u + "/My Files");
    make_dirs(u + "/host");
    write_file(u + "/notes.txt", "n");
    write_file(u + "/My Files/a.txt", "a");
    // The target is relative, so it resolves from the folder holding the link, not from the
    // working directory of the test process.
    ASSERT_EQ(::symlink("docs", (u + "/ln").c_str()), 0);
    ASSERT_EQ(::symlink("missing-target", (u + "/dead").c_str()), 0);
    env.set("HOME", u);
  }
};

struct Expect {
  std::vector<std::string> args;  // after the program name
  std::string cwd;
  std::optional<std::string> dir;  // none: no location
  // Compared only when dir is set; none then means the folder is opened without naming an entry.
  std::optional<std::string> focus;
};

// Brackets keep an empty argument visible: {"", "docs"} prints as "args: [] [docs]", while no
// arguments print as "args:".
std::string describe(const Expect& c) {
  std::string s = "args:";
  for (const auto& a : c.args) s += " [" + a + "]";
  return s + " cwd: [" + c.cwd + "]";
}

using LocationRule = Tree;

TEST_F(LocationRule, Table) {
  const std::optional<std::string> none;
  const Expect cases[] = {
      {{}, u, none, none},
      {{"-v"}, u, none, none},
      {{"-"}, u, none, none},
      {{"docs"}, u, u + "/docs", none},
      {{"notes.txt"}, u, u, "notes.txt"},
      {{"notes.txt/"}, u, u, "notes.txt"},
      {{"missing.txt"}, u, u, "missing.txt"},
      {{"docs/../notes.txt"}, u, u, "notes.txt"},
      {{"/nowhere/x"}, u, none, none},
      {{u + "/nowhere/x"}, u, none, none},
      {{""}, u, u, none},
      {{"", "docs"}, u, u, none},  // the empty argument is the first non-option: it wins
      {{"."}, u, u, none},
      {{".."}, u, home, none},
      {{"-x", "docs", "notes.txt"}, u, u + "/docs", none},
      {{"--new-window", "-v", "notes.txt"}, u, u, "notes.txt"},
      {{"ln"}, u, u + "/ln", none},  // the link is kept as written
      {{"dead"}, u, u, "dead"},
      {{"/"}, u, "/", none},
      {{"/dorvane-no-such-entry"}, u, "/", "dorvane-no-such-entry"},
      {{"file://" + u + "/My%20Files/a.txt"}, u, u + "/My Files", "a.txt"},
      {{"file://" + u + "%2FMy%20Files"}, u, u + "/My Files", none},
      {{"file://"}, u, u, none},
      {{"file:/"}, u, u, "file:"},       // too short for the scheme: a relative name
      {{"FILE://" + u}, u, none, none},  // the scheme is matched with its case
      {{"file://host/etc"}, u, u + "/host", "etc"},
      {{"~"}, "/", u, none},
      {{"~/docs"}, "/", u + "/docs", none},
      {{"~x"}, u, "/", "~x"},
      {{"docs\xff"}, u, u, "docs\xEF\xBF\xBD"},
      {{"docs"}, u + "/", u + "/docs", none},
  };
  for (const Expect& c : cases) {
    // The program name takes the first slot, so a row with no arguments still passes a one-element
    // list.
    std::vector<std::string> argv{"dorvane"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto loc = location_from_args(argv, c.cwd);
    // The message may read loc->dir because it is evaluated only when the check fails, which means
    // loc holds a value.
    if (!c.dir) {
      EXPECT_FALSE(loc.has_value()) << describe(c) << " gave dir " << loc->dir;
      continue;
    }
    // Ends the whole table on failure, since the lines below dereference loc; the EXPECT checks
    // let later rows run.
    ASSERT_TRUE(loc.has_value()) << describe(c);
    EXPECT_EQ(loc->dir, *c.dir) << describe(c);
    EXPECT_EQ(loc->focus, c.focus) << describe(c);
  }
}

TEST_F(LocationRule, UnknownWorkingFolderTakesTheArgumentFromTheRoot) {
  // The path is /docs whatever exists there: a folder gives it as the location, anything
  // else its name under "/".
  const auto loc = location_from_args({"dorvane", "docs"}, "");
  ASSERT_TRUE(loc.has_value());
  struct stat st {};
  // stat follows links, so a /docs that links to a folder counts as a folder too.
  if (::stat("/docs", &st) == 0 && S_ISDIR(st.st_mode)) {
    EXPECT_EQ(loc->dir, "/docs");
    EXPECT_EQ(loc->focus, std::nullopt);
  } else {
    EXPECT_EQ(loc->dir, "/");
    EXPECT_EQ(loc->focus, "docs");
  }
  // An empty argument with an unknown working folder is the root.
  const auto root = location_from_args({"dorvane", ""}, "");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->dir, "/");
}

TEST_F(LocationRule, EntryThatCannotBeExaminedStillGetsTheCursor) {
  const std::string priv = u + "/private";
  make_dirs(priv + "/inner");
  ASSERT_EQ(::chmod(priv.c_str(), 0700), 0);
  // Reaching "private" needs search permission on the folders above it, so the temporary root is
  // opened to other users.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // The result comes back as a number: 0 for the right location, 10 for none, 11 for a wrong one.
  const int rc = test::run_as_nobody([&] {
    // nobody may look at "private" but not inside it: "inner" cannot be examined.
    const auto loc = location_from_args({"dorvane", priv + "/inner"}, "/");
    if (!loc) return 10;
    return (loc->dir == priv && loc->focus == "inner") ? 0 : 11;
  });
  if (rc == -1) GTEST_SKIP() << "cannot drop to the user nobody here";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a folder nobody cannot enter";
  EXPECT_EQ(rc, 0);
}

// Compared as text, so key order and spacing count, and a missing focus must appear as null rather
// than be left out.
TEST(StartupLocationJson, CompactWithDirFirst) {
  EXPECT_EQ(to_json(StartupLocation{"/home/u", std::nullopt}).dump(), R"({"dir":"/home/u","focus":null})");
  EXPECT_EQ(to_json(StartupLocation{"/home/u", "notes \"1\".txt"}).dump(),
            R"({"dir":"/home/u","focus":"notes \"1\".txt"})");
}

// Keeps what was posted to the UI thread until the test runs it.
class QueuedUi final : public UiInvoker {
 public:
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  std::vector<std::function<void()>> posted;
};

using SecondInstance = Tree;

TEST_F(SecondInstance, RaisesOnTheUiThreadThenSendsTheLocation) {
  RecordingEventSink sink;
  QueuedUi ui;
  AppHandle app{.events = &sink, .ui = &ui};
  int raised = 0;
  handle_second_instance(app, {"dorvane", "-v", "notes.txt"}, u, [&] { ++raised; });
  EXPECT_EQ(raised, 0) << "the window must be raised on the UI thread, not the caller's";
  // Must hold before posted[0] is indexed.
  ASSERT_EQ(ui.posted.size(), 1u);
  ui.posted[0]();
  EXPECT_EQ(raised, 1);
  const auto evs = sink.events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].name, "open-path");
  EXPECT_EQ(evs[0].payload.dump(), R"({"dir":")" + u + R"(","focus":"notes.txt"})");
}

// Neither start yields a location, one for lack of an argument and one for a missing parent
// folder, yet each posts its raise.
TEST_F(SecondInstance, NoLocationStillRaisesAndSendsNothing) {
  RecordingEventSink sink;
  QueuedUi ui;
  AppHandle app{.events = &sink, .ui = &ui};
  handle_second_instance(app, {"dorvane"}, u, [] {});
  handle_second_instance(app, {"dorvane", "/nowhere/x"}, u, [] {});
  EXPECT_EQ(ui.posted.size(), 2u);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(SecondInstance, UnknownWorkingFolder) {
  RecordingEventSink sink;
  InlineUiInvoker ui;
  AppHandle app{.events = &sink, .ui = &ui};
  handle_second_instance(app, {"dorvane", ""}, "", [] {});
  const auto evs = sink.events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].payload.dump(), R"({"dir":"/","focus":null})");
}

}  // namespace
}  // namespace dorvane::files
