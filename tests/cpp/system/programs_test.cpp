/*
 * Checks how the program starts terminals, editors, shell commands and the desktop opener, and how
 * it words a failure to start them. PATH holds just a folder of fake programs that record their
 * arguments, folder and pid, so a test installs what it needs, calls one function and reads the
 * recordings back. Starts are detached: a call can return before its program has recorded
 * anything, so tests wait for an expected start and let things settle before claiming that
 * something did not start. Recordings pile up within a test unless it deletes them, which is why
 * several counts grow from step to step.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "system/fake_programs.h"
#include "system/launch.h"

namespace dorvane::system {
namespace {

using test::EnvGuard;
using test::FakePrograms;
using test::Started;

// The closing bracket is part of the text and the opening one is not, so a test can put "[" alone
// or "[" and a configured terminal in front of the same constant.
const std::string kFiveTerminals = R"("x-terminal-emulator", "gnome-terminal", "xfce4-terminal", "konsole", "xterm"])";

// Fixture for programs looked up by name. With PATH reduced to the fakes' folder, a program the
// test has not added is missing, whatever the machine has installed.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("PATH", fakes.bin());
    // An editor configured in the environment of whoever runs the tests would otherwise win over
    // the built-in editor list.
    env.unset("DORVANE_EDITOR");
  }

  // A fake gsettings answering the two terminal schemas with canned output and status.
  void gsettings(const std::string& cinnamon_out, int cinnamon_status, const std::string& gnome_out = "",
                 int gnome_status = 1) {
    // The schema is the second argument, because the call is "get <schema> exec". The canned
    // values hold single quotes, which would end the quoted printf format, so they go in through
    // octal_format. Status 9 marks a call that names neither schema. Adding the fake again
    // replaces the earlier answers.
    fakes.add("gsettings", "", 0,
              "case \"$2\" in\n"
              "  org.cinnamon.desktop.default-applications.terminal) printf '" +
                  test::octal_format(cinnamon_out) + "'; exit " + std::to_string(cinnamon_status) +
                  ";;\n"
                  "  org.gnome.desktop.default-applications.terminal) printf '" +
                  test::octal_format(gnome_out) + "'; exit " + std::to_string(gnome_status) + ";;\nesac\nexit 9");
  }

  // Members are destroyed in reverse order, so env goes before the fakes whose folder its PATH
  // names.
  FakePrograms fakes;
  EnvGuard env;
  test::TempDir work;
};

TEST_F(Programs, DefaultTerminalReadsTheSchemasInOrderAndTrimsTheValue) {
  // runs is the number of gsettings calls expected: 1 means the first schema settled the matter, 2
  // that its answer was empty or its status was not zero. The fifth field is the cleaned value.
  // For the "foot" case, trimming gives ' 'foot' ', dropping the outer quotes leaves blanks around
  // 'foot', and a second trim removes those but keeps the inner quotes.
  struct Case {
    std::string cin_out;
    int cin_status;
    std::string gnome_out;
    int gnome_status;
    std::optional<std::string> want;
    size_t runs;
  } cases[] = {
      {"'gnome-terminal'\n", 0, "'xterm'\n", 0, "gnome-terminal", 1},
      {"''\n", 0, "'xterm'\n", 0, "xterm", 2},              // two quotes: nothing, ask the next schema
      {"'tilix'\n", 1, "'kitty'\n", 0, "kitty", 2},         // a failed run does not count
      {"  ' 'foot' '  \n", 0, "", 1, "'foot'", 1},          // white space, quotes, white space again
      {"\xC2\xA0'alacritty'\n", 0, "", 1, "alacritty", 1},  // Unicode white space
      {"'t\xFF'\n", 0, "", 1, "t\xEF\xBF\xBD", 1},          // invalid UTF-8 replaced
      {"", 0, "  \n", 0, std::nullopt, 2},
      {"'a'", 2, "'b'", 3, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    // Each round installs new answers, and the old recording is deleted so that runs counts this
    // case alone.
    gsettings(c.cin_out, c.cin_status, c.gnome_out, c.gnome_status);
    ::unlink((fakes.root() + "/rec/gsettings").c_str());
    EXPECT_EQ(default_terminal_command(), c.want) << c.cin_out;
    // No waiting is needed here: the value comes from the output of gsettings, so its runs are
    // over when the call returns.
    auto runs = fakes.starts("gsettings");
    ASSERT_EQ(runs.size(), c.runs) << c.cin_out;
    EXPECT_EQ(runs[0].args,
              (std::vector<std::string>{"get", "org.cinnamon.desktop.default-applications.terminal", "exec"}));
    if (c.runs == 2) {
      EXPECT_EQ(runs[1].args,
                (std::vector<std::string>{"get", "org.gnome.desktop.default-applications.terminal", "exec"}));
    }
  }
}

// A gsettings that cannot be started counts as having no default; it is not an error.
TEST_F(Programs, DefaultTerminalIsNoneWithoutGsettings) { EXPECT_EQ(default_terminal_command(), std::nullopt); }

TEST_F(Programs, OpenTerminalRunsANonBlankCommandThroughShUntrimmed) {
  fakes.add("sh");
  fakes.add("xterm");
  // The folder "sub" does not exist, so the system itself could not resolve "sub/..". The start
  // works because the path is cleaned as text first. The blanks around "ls" must reach sh
  // unchanged.
  ASSERT_TRUE(open_terminal(work.path() + "/./sub/../", std::string(" ls ")));
  auto sh = fakes.wait_for("sh");
  ASSERT_EQ(sh.size(), 1u);
  EXPECT_EQ(sh[0].args, (std::vector<std::string>{"-c", " ls "}));
  EXPECT_EQ(sh[0].cwd, work.path());

  // With a command, a start failure is the answer: no terminal is tried.
  auto gone = open_terminal(work / "gone", std::string("ls"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
  // A wrongly started xterm would record a little later, so the check for its absence needs this
  // pause.
  FakePrograms::settle();
  EXPECT_TRUE(fakes.starts("xterm").empty());
}

TEST_F(Programs, OpenTerminalWithoutACommandTriesTheDefaultThenTheFixedList) {
  // The configured terminal is not installed yet, so it is tried and passed over. Of the fixed
  // list, konsole comes before xterm and is the one that starts.
  gsettings("'myterm'\n", 0);
  fakes.add("konsole");
  fakes.add("xterm");
  // No command, a blank one and an empty one mean the same thing: open a terminal without
  // arguments.
  for (const std::optional<std::string>& command :
       {std::optional<std::string>(), std::optional<std::string>("   "), std::optional<std::string>("")}) {
    ASSERT_TRUE(open_terminal(work.path(), command));
  }
  auto k = fakes.wait_for("konsole", 3);
  ASSERT_EQ(k.size(), 3u);
  EXPECT_TRUE(k[0].args.empty());
  EXPECT_EQ(k[0].cwd, work.path());
  EXPECT_TRUE(fakes.starts("xterm").empty());

  // The gsettings answer is still in place, so installing its terminal now is enough to put it
  // ahead of konsole.
  fakes.add("myterm");
  ASSERT_TRUE(open_terminal(work.path(), std::nullopt));
  EXPECT_EQ(fakes.wait_for("myterm").size(), 1u);
}

TEST_F(Programs, OpenTerminalNamesTheWholeListWhenNothingIsInstalled) {
  // There is no gsettings either at this point, so the list in the message is the fixed one alone.
  auto none = open_terminal(work.path(), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "none of [" + kFiveTerminals + " could be started");

  // A configured terminal that is missing comes first; with options it is one name.
  gsettings("'kitty --single-instance'\n", 0);
  auto configured = open_terminal(work.path(), std::nullopt);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error(), "none of [\"kitty --single-instance\", " + kFiveTerminals + " could be started");

  // A configured terminal that is one of the fixed list is named once, where it is tried first.
  gsettings("'x-terminal-emulator'\n", 0);
  auto listed = open_terminal(work.path(), std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "none of [" + kFiveTerminals + " could be started");
  // A default from the middle of the list moves to the front and is left out at its old place, so
  // konsole stands first and xterm follows xfce4-terminal directly.
  gsettings("'konsole'\n", 0);
  auto konsole = open_terminal(work.path(), std::nullopt);
  ASSERT_FALSE(konsole);
  EXPECT_EQ(
      konsole.error(),
      R"(none of ["konsole", "x-terminal-emulator", "gnome-terminal", "xfce4-terminal", "xterm"] could be started)");

  // A missing folder makes every terminal count as not installed.
  gsettings("'kitty --single-instance'\n", 0);
  // With xterm installed, the failure can only come from the folder. A missing folder gives the
  // same "no such file" error as a missing program, so the search goes on to the end of the list.
  fakes.add("xterm");
  auto gone = open_terminal(work / "gone", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "none of [\"kitty --single-instance\", " + kFiveTerminals + " could be started");
}

TEST_F(Programs, ADefaultTerminalThatIsAlsoInTheFixedListStartsOnce) {
  gsettings("'gnome-terminal'", 0);
  fakes.add("gnome-terminal");
  ASSERT_TRUE(open_terminal(work.path(), std::nullopt));
  fakes.wait_for("gnome-terminal");
  // The first start has been seen; the pause gives a second one, from the fixed list, time to show
  // up.
  FakePrograms::settle();
  EXPECT_EQ(fakes.starts("gnome-terminal").size(), 1u);
}

TEST_F(Programs, RunCommandRunsShInTheNormalisedFolderAndNeverLooksAtTheOutcome) {
  // The command has to take effect here, so sh must be a working shell and not a fake that just
  // records.
  fakes.add_real_shell();
  test::make_dirs(work / "sub");
  // Status 7 must not turn into an error: the result tells only whether sh could be started.
  ASSERT_TRUE(run_command("pwd -P > here.txt; exit 7", work.path() + "/sub/../sub/"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The shell runs on its own after the call returns. Its redirection creates here.txt empty
  // before pwd writes to it, so the loop waits for content, not for the file to exist.
  while (test::read_file(work / "sub/here.txt").empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::read_file(work / "sub/here.txt"), work.path() + "/sub\n");

  auto gone = run_command("true", work / "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

TEST_F(Programs, EditPathRunsDorvaneEditorWithThePathAsOneArgument) {
  fakes.add_real_shell();
  fakes.add("myed");
  fakes.add("gedit");
  // Blanks, quotes, a variable, backquotes and a semicolon would be split or expanded if the path
  // were pasted into shell text. It must arrive as one untouched argument.
  const std::string file = work / "a b \"c\" $HOME `x` ;.txt";
  // The value is split the way a shell splits words: the quoted part stays one argument, and the
  // path is added after it.
  env.set("DORVANE_EDITOR", "myed --flag 'two words'");
  ASSERT_TRUE(edit_path(file));
  auto ed = fakes.wait_for("myed");
  ASSERT_EQ(ed.size(), 1u);
  EXPECT_EQ(ed[0].args, (std::vector<std::string>{"--flag", "two words", file}));
  EXPECT_EQ(ed[0].cwd, work.path());
  FakePrograms::settle();
  EXPECT_TRUE(fakes.starts("gedit").empty());
}

TEST_F(Programs, EditPathFallsBackToTheEditorListWhenDorvaneEditorIsBlankOrNotText) {
  fakes.add("gedit");
  const std::string file = work / "notes.txt";
  // Recordings are not deleted between rounds, so n is the running total and the newest start is
  // the last one.
  size_t n = 0;
  // Unset, white space only and a byte that is not valid UTF-8 each count as no editor. The list
  // is then tried in order, and gedit is the first name in it that is installed.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(" \t "), std::optional<std::string>("\xFF")}) {
    if (value) env.set("DORVANE_EDITOR", *value);
    else env.unset("DORVANE_EDITOR");
    ASSERT_TRUE(edit_path(file));
    auto g = fakes.wait_for("gedit", ++n);
    ASSERT_EQ(g.size(), n);
    EXPECT_EQ(g.back().args, std::vector<std::string>{file});
    EXPECT_EQ(g.back().cwd, work.path());
  }

  env.unset("DORVANE_EDITOR");
  ::unlink((fakes.bin() + "/gedit").c_str());
  auto none = edit_path(file);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), R"(none of ["xed", "gnome-text-editor", "gedit", "xdg-open"] could be started)");
}

TEST_F(Programs, EditPathStartsTheEditorInTheRootFolderForAFileThere) {
  fakes.add("xed");
  // The parent of a file directly under the root must come out as "/" and not as an empty folder
  // name. The file does not exist, which does not stop the editor from being started.
  ASSERT_TRUE(edit_path("/no-such-file-of-dorvane.txt"));
  auto x = fakes.wait_for("xed");
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0].cwd, "/");
  EXPECT_EQ(x[0].args, std::vector<std::string>{"/no-such-file-of-dorvane.txt"});
}

TEST_F(Programs, OpenInDefaultAppStartsXdgOpenInTheFilesFolder) {
  fakes.add("xdg-open");
  test::write_file(work / "doc.pdf", "%PDF");
  ASSERT_TRUE(open_in_default_app(work.path() + "//./doc.pdf"));
  // The root has no parent, so it serves as its own working folder.
  ASSERT_TRUE(open_in_default_app("/"));
  auto x = fakes.wait_for("xdg-open", 2);
  ASSERT_EQ(x.size(), 2u);
  // The two starts may record in either order.
  if (x[0].args.at(0) == "/") std::swap(x[0], x[1]);
  EXPECT_EQ(x[0].args, std::vector<std::string>{work / "doc.pdf"});
  EXPECT_EQ(x[0].cwd, work.path());
  EXPECT_EQ(x[1].args, std::vector<std::string>{"/"});
  EXPECT_EQ(x[1].cwd, "/");
}

TEST_F(Programs, OpenInDefaultAppReportsAnOpenerThatFailsAndLeavesOneThatRunsOn) {
  const std::string doc = work / "doc.xyz";
  test::write_file(doc, "?");
  // Statuses 2, 3 and 4 have their own wording with the number in brackets; another status, such
  // as 9, is reported by number alone. The path comes first in each message.
  const std::pair<int, std::string> failures[] = {
      {2, doc + ": the file does not exist (xdg-open ended with status 2)"},
      {3, doc + ": no application is set up to open it (xdg-open ended with status 3)"},
      {4, doc + ": the application could not open it (xdg-open ended with status 4)"},
      {9, doc + ": xdg-open ended with status 9"},
  };
  for (const auto& [status, text] : failures) {
    fakes.add("xdg-open", "", status);
    auto r = open_in_default_app(doc);
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), text);
  }
  // An opener that runs on (the generic one waits for the program it started) has started
  // what was asked for: the answer does not wait for its end.
  fakes.add("xdg-open", "", 0, "exec /bin/sleep 60");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_in_default_app(doc));
  // Half a minute leaves room for a slow machine and is still well short of the 60 seconds that
  // waiting for the opener would take.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  auto runs = fakes.wait_for("xdg-open", std::size(failures) + 1);
  // The four failing openers were recorded too, which makes five, and the one still sleeping is
  // the last. Without this check back() could name a process that is not the sleeper.
  ASSERT_EQ(runs.size(), std::size(failures) + 1);
  ::kill(static_cast<pid_t>(runs.back().pid), SIGTERM);
}

TEST_F(Programs, OpenInDefaultAppWithoutXdgOpen) {
  auto r = open_in_default_app(work.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(none of ["xdg-open"] could be started)");
}

}  // namespace
}  // namespace dorvane::system
