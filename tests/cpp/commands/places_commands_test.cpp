// The place, volume and zoxide commands through the dispatcher, as the page sends them:
// answers in their JSON form, the tool's errors as the call's error, and the refusals of
// bad arguments before any program runs. The fakes of tests/fixtures/devices stand in for
// udisksctl and lsblk.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/promise_responder.h"
#include "support/app.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace dorvane::commands {
namespace {

using test::Outcome;
using test::PromiseResponder;

// Sends one command and waits on the test's own thread for its answer. The responder holds only a
// pointer to the local promise. A timeout after 10 seconds records a failure but doesn't return:
// get() goes on blocking until an answer is set, so the promise isn't destroyed while a late
// answer is still due.
Outcome call(const std::string& name, const std::string& json) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  Request req{name, Payload{Json::parse(json), false}, std::make_unique<PromiseResponder>(&promise)};
  EXPECT_TRUE(dispatch_command(dorvane::test::leaked_app(), req));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
  return future.get();
}

class PlaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // The fixtures come first, so their udisksctl and lsblk are found ahead of installed ones. The
    // fallback matters because building a std::string from a null getenv result is undefined.
    env.set("PATH", std::string(DORVANE_SOURCE_DIR "/tests/fixtures/devices:") + (path ? path : "/usr/bin:/bin"));
    // Test and fakes exchange files in this directory: the test writes mountpoint.sdb1 and
    // passphrase.sdb2, and reads back stdin.unlock and udisksctl.log.
    env.set("DORVANE_FAKE_DEVICES", state.path());
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", home / "config");
  }
  dorvane::test::TempDir state, home;
  // Declared last, so it is destroyed before the two directories its variables point at.
  dorvane::test::EnvGuard env;
};

TEST_F(PlaceCommands, VolumeCommandsAnswerWhatTheToolSaid) {
  dorvane::test::write_file(state / "mountpoint.sdb1", "/media/u/STICK");
  EXPECT_EQ(call("mount_volume", R"({"device":"/dev/sdb1"})").text, R"("/media/u/STICK")");
  dorvane::test::write_file(state / "passphrase.sdb2", "pa ss");
  const Outcome unlocked = call("unlock_volume", R"({"device":"/dev/sdb2","passphrase":"pa ss"})");
  EXPECT_TRUE(unlocked.ok);
  EXPECT_EQ(unlocked.text, R"("/dev/dm-0")");
  // Exactly these five characters reach the tool's standard input, with the space kept and no
  // newline added. This is checked before the wrong passphrase goes through the same command.
  EXPECT_EQ(dorvane::test::read_file(state / "stdin.unlock"), "pa ss");
  const Outcome wrong = call("unlock_volume", R"({"device":"/dev/sdb2","passphrase":"nope"})");
  EXPECT_FALSE(wrong.ok);
  // Error text arrives bare, while the answers above are quoted JSON strings.
  EXPECT_EQ(wrong.text, "Operation not permitted");
  EXPECT_EQ(call("eject_volume", R"({"device":"/dev/sdb1"})").text, "null");
}

TEST_F(PlaceCommands, ArgumentsAreRefusedBeforeAnythingRuns) {
  // The first three cases fail on a missing or mistyped key, the last two on the device text: one
  // looks like an option, the other starts with /dev/ but climbs out of it.
  struct Case {
    const char* name;
    const char* json;
    const char* error;
  } cases[] = {
      {"mount_volume", "{}",
       "invalid args `device` for command `mount_volume`: command mount_volume missing required key device"},
      {"unlock_volume", R"({"device":"/dev/sdb2"})",
       "invalid args `passphrase` for command `unlock_volume`: command unlock_volume missing required key passphrase"},
      {"eject_volume", R"({"device":5})",
       "invalid args `device` for command `eject_volume`: invalid type: integer `5`, expected a string"},
      {"mount_volume", R"({"device":"--help"})", "\"--help\" is not a block device"},
      {"unlock_volume", R"({"device":"/dev/../etc/x","passphrase":"p"})", "\"/dev/../etc/x\" is not a block device"},
  };
  for (const auto& c : cases) {
    const Outcome o = call(c.name, c.json);
    EXPECT_FALSE(o.ok) << c.json;
    EXPECT_EQ(o.text, c.error) << c.json;
  }
  EXPECT_FALSE(std::ifstream(state / "udisksctl.log").good()) << "udisksctl never ran";
}

TEST_F(PlaceCommands, ListPlacesAndZoxideDirsAnswerLists) {
  const Outcome places = call("list_places", "{}");
  ASSERT_TRUE(places.ok) << places.text;
  const Json list = Json::parse(places.text);
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].dump(), R"({"name":"Home","path":")" + home.path() +
                                R"(","kind":"home","device":null,"removable":false,"encrypted":false,"detail":""})");

  // Of the two lines printed, "  3 <home>" becomes [home, 3.0], its leading blanks dropped, while
  // the folder that doesn't exist is left out despite its higher score.
  dorvane::test::write_file(state / "zoxide", "#!/bin/sh\necho '  3 " + home.path() + "'\necho '9 /nonexistent-dir'\n");
  ::chmod((state / "zoxide").c_str(), 0755);
  env.set("PATH", state.path() + ":/usr/bin:/bin");
  EXPECT_EQ(call("zoxide_dirs", "{}").text, R"([[")" + home.path() + R"(",3.0]])");
  // With no zoxide on the PATH the answer is an empty list, not an error.
  env.set("PATH", home.path());
  EXPECT_EQ(call("zoxide_dirs", "{}").text, "[]");
}

}  // namespace
}  // namespace dorvane::commands
