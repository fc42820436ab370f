// Files whose names are not UTF-8, managed through the commands the way the page does it:
// the page only knows the names as listed (U+FFFD for the bad bytes) and sends those back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/promise_responder.h"
#include "core/utf8.h"
#include "support/app.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::commands {
namespace {

using dorvane::test::make_dirs;
using dorvane::test::read_file;
using dorvane::test::write_file;

using test::Outcome;
using test::PromiseResponder;

using dorvane::test::exists;

// The name as the listing shows it and the page sends it back.
std::string shown(const std::string& raw) { return lossy_utf8(raw); }

// Names the listing shows with U+FFFD: bad bytes of three kinds (one that never starts
// UTF-8, a lead byte without its continuation, an overlong form of "/"), and a valid name
// that holds U+FFFD itself, as a tool that "repaired" a copy leaves it.
const char* const kRawNames[] = {"a\xff", "b\xc3\x28.txt", "c\xc0\xaf", "v\xEF\xBF\xBD"};

class ShownNames : public ::testing::Test {
 protected:
  static AppHandle app() { return dorvane::test::leaked_app(); }
  static RecordingEventSink& sink() { return *static_cast<RecordingEventSink*>(app().events); }

  Outcome call(const std::string& name, Json args) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    Request req{name, Payload{std::move(args), false}, std::make_unique<PromiseResponder>(&promise)};
    EXPECT_TRUE(dispatch_command(app(), req)) << name;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }

  Json done_event(uint64_t id) {
    Json found;
    sink().wait_for(
        [&](const std::vector<Event>& ev) {
          for (const Event& e : ev)
            if (e.name == "job-done" && e.payload["id"] == id) {
              found = e.payload;
              return true;
            }
          return false;
        },
        30000);
    return found;
  }

  dorvane::test::TempDir work;
};

TEST_F(ShownNames, DeleteRenameAndCopyReachTheFile) {
  for (const char* raw_name : kRawNames) {
    const std::string raw(raw_name);
    SCOPED_TRACE(shown(raw));
    const std::string dir = work / ("case-" + std::to_string(raw.size()));
    make_dirs(dir + "/out");
    write_file(dir + "/" + raw, "data");
    write_file(dir + "/gone-" + raw, "x");
    const std::string page = dir + "/" + shown(raw);

    // The listing shows it repaired, and that is the name the page has.
    const Outcome listed = call("list_dir", {{"path", dir}, {"showHidden", false}});
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_NE(listed.text.find(Json(shown(raw)).dump()), std::string::npos) << listed.text;

    const Outcome size = call("dir_size", {{"path", dir}});
    EXPECT_EQ(Json::parse(size.text)["files"], 2);

    // Copy into another folder: the copy keeps the file's own bytes.
    const Outcome started = call("start_transfer",
                                 {{"op", "copy"}, {"sources", {page}}, {"dest", dir + "/out"}, {"conflict", "skip"}});
    ASSERT_TRUE(started.ok) << started.text;
    const Json done = done_event(Json::parse(started.text).get<uint64_t>());
    EXPECT_EQ(done["failed"], Json::array()) << done.dump();
    EXPECT_EQ(read_file(dir + "/out/" + raw), "data");

    // Rename to a valid name.
    const Outcome renamed = call("rename_path", {{"from", page}, {"to", dir + "/renamed"}});
    ASSERT_TRUE(renamed.ok) << renamed.text;
    EXPECT_FALSE(exists(dir + "/" + raw));
    EXPECT_EQ(read_file(dir + "/renamed"), "data");

    // Delete for good.
    const Outcome deleted = call("delete_paths", {{"paths", {dir + "/" + shown("gone-" + raw)}}, {"permanent", true}});
    ASSERT_TRUE(deleted.ok) << deleted.text;
    EXPECT_FALSE(exists(dir + "/gone-" + raw));
  }
}

TEST_F(ShownNames, DeletingToTheTrashMovesTheFileItself) {
  // GIO reads HOME and XDG_DATA_HOME once per process: a private home for the process.
  static dorvane::test::TempDir* home = new dorvane::test::TempDir;
  dorvane::test::EnvGuard env;
  env.set("HOME", home->path());
  env.set("XDG_DATA_HOME", *home / "data");
  for (const char* raw : kRawNames) write_file(work / raw, raw);
  std::vector<std::string> page;
  for (const char* raw : kRawNames) page.push_back(work / shown(raw));
  const Outcome trashed = call("delete_paths", {{"paths", page}, {"permanent", false}});
  ASSERT_TRUE(trashed.ok) << trashed.text;
  for (const char* raw : kRawNames) {
    EXPECT_FALSE(exists(work / raw)) << shown(raw);
    EXPECT_EQ(read_file(*home / "data/Trash/files/" + raw), raw) << shown(raw);
  }
}

TEST_F(ShownNames, AFolderWithABadNameInTheMiddleOfThePath) {
  const std::string raw_dir = work / "docs\xff";
  make_dirs(raw_dir);
  write_file(raw_dir + "/note.txt", "n");
  const std::string page_dir = work / shown("docs\xff");
  const Outcome listed = call("list_dir", {{"path", page_dir}, {"showHidden", false}});
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(Json::parse(listed.text)["path"], page_dir) << "the listing still names the folder as shown";
  EXPECT_EQ(Json::parse(listed.text)["entries"][0]["name"], "note.txt");
  ASSERT_TRUE(call("create_file", {{"path", page_dir + "/new.txt"}}).ok);
  EXPECT_TRUE(exists(raw_dir + "/new.txt"));
  const Outcome moved = call("rename_path", {{"from", page_dir + "/note.txt"}, {"to", page_dir + "/moved.txt"}});
  ASSERT_TRUE(moved.ok) << moved.text;
  EXPECT_EQ(read_file(raw_dir + "/moved.txt"), "n");
  // existing_dirs answers the text it was given.
  const Outcome dirs = call("existing_dirs", {{"paths", {page_dir, work / shown("nothing\xff")}}});
  EXPECT_EQ(Json::parse(dirs.text), Json::array({page_dir}));
}

TEST_F(ShownNames, OpenHandsTheRealPathToTheOpener) {
  dorvane::test::EnvGuard env;
  make_dirs(work / "bin");
  write_file(work / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + work / "opened" + "'\n");
  ::chmod((work / "bin/xdg-open").c_str(), 0755);
  env.set("PATH", work / "bin" + ":" + std::getenv("PATH"));
  write_file(work / "opened", "");
  std::string want;
  for (const char* raw_name : kRawNames) {
    write_file(work / raw_name, "o");
    const Outcome opened = call("open_path", {{"path", work / shown(raw_name)}});
    ASSERT_TRUE(opened.ok) << opened.text;
    want += work / raw_name + "\n";
  }
  // Each opener runs on its own, so the three lines may come in any order: wait for them,
  // then compare them sorted.
  for (int i = 0; i < 250 && read_file(work / "opened").size() < want.size(); ++i) ::usleep(20000);
  auto sorted_lines = [](const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted_lines(read_file(work / "opened")), sorted_lines(want));
}

TEST_F(ShownNames, TwoFilesShownAlikeAreRefusedAndNothingIsTouched) {
  // Two repaired names, and a valid name holding U+FFFD beside a repaired one: the valid
  // one exists as written, yet the page may mean either.
  const std::pair<std::string, std::string> twins[] = {{"x\xff", "x\xfe"}, {"x\xEF\xBF\xBD", "x\xff"}};
  // Should open_path go ahead after all, it starts a harmless opener.
  dorvane::test::EnvGuard env;
  make_dirs(work / "bin");
  write_file(work / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod((work / "bin/xdg-open").c_str(), 0755);
  env.set("PATH", work / "bin" + ":" + std::getenv("PATH"));
  int n = 0;
  for (const auto& [one, two] : twins) {
    SCOPED_TRACE(shown(one) + " beside " + two);
    const std::string dir = work / ("twins-" + std::to_string(++n));
    make_dirs(dir + "/out");
    write_file(dir + "/" + one, "1");
    write_file(dir + "/" + two, "2");
    const std::string page = dir + "/" + shown(one);
    ASSERT_EQ(page, dir + "/" + shown(two));
    const std::string text = "More than one name in " + dir +
                             " is shown as \"x\xEF\xBF\xBD\": they differ only in bytes that are not valid UTF-8, "
                             "so which one is meant cannot be told";
    for (auto [cmd, args] :
         {std::pair<const char*, Json>{"delete_paths", {{"paths", {page}}, {"permanent", true}}},
          {"rename_path", {{"from", page}, {"to", dir + "/y"}}},
          {"start_transfer", {{"op", "copy"}, {"sources", {page}}, {"dest", dir + "/out"}, {"conflict", "skip"}}},
          {"start_transfer", {{"op", "move"}, {"sources", {page}}, {"dest", dir + "/out"}, {"conflict", "skip"}}},
          {"open_path", {{"path", page}}}}) {
      const Outcome o = call(cmd, args);
      EXPECT_FALSE(o.ok) << cmd;
      EXPECT_EQ(o.text, text) << cmd;
    }
    EXPECT_EQ(read_file(dir + "/" + one), "1");
    EXPECT_EQ(read_file(dir + "/" + two), "2");
    EXPECT_FALSE(exists(dir + "/y"));
  }
  // A repaired name that no file has still gets the system's own answer.
  const Outcome missing = call("delete_paths", {{"paths", {work / shown("w\xff")}}, {"permanent", true}});
  EXPECT_EQ(missing.text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dorvane::commands
