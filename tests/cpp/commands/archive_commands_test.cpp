// Archives through the commands, as the page uses them: folders inside archives listed and
// sized, the editor's refusal, members opened from the member cache, unpacking (the
// sub-folder rule, conflict policies, cancellation) and copies out of archives through
// start_transfer. Archives are made at test time with zip and tar.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "archive/listing.h"
#include "commands/dispatcher.h"
#include "commands/promise_responder.h"
#include "core/app_handle.h"
#include "core/event_sink.h"
#include "core/task_pool.h"
#include "core/ui_invoker.h"
#include "jobs/jobs.h"
#include "support/env.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace dorvane::commands {
namespace {

using dorvane::test::make_dirs;
using dorvane::test::read_file;
using dorvane::test::write_file;

using test::Outcome;
using test::PromiseResponder;

int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

using dorvane::test::exists;

// Names in a folder that start with a staging or temporary prefix.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n.starts_with(".dorvane-")) out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

class ArchiveCommands : public ::testing::Test {
 protected:
  // Objects of this suite's own, never destroyed: job threads may outlive a test.
  static AppHandle app() {
    static auto* sink = new RecordingEventSink;
    static auto* ui = new InlineUiInvoker;
    static auto* pool = new TaskPool;
    static auto* jobs = new jobs::Jobs;
    return AppHandle{sink, ui, pool, jobs, nullptr, nullptr};
  }
  static RecordingEventSink& sink() { return *static_cast<RecordingEventSink*>(app().events); }

  // A desktop opener that appends each path it is given to work/opened, first on PATH, and a
  // private cache folder of the test's own.
  void record_opened_files(dorvane::test::EnvGuard& env) {
    make_dirs(work / "bin");
    write_file(work / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + work / "opened" + "'\n");
    ::chmod((work / "bin/xdg-open").c_str(), 0755);
    env.set("PATH", work / "bin" + ":" + std::getenv("PATH"));
    env.set("XDG_CACHE_HOME", work / "cache");
  }

  void SetUp() override {
    archive::clear_listing_cache();
    // docs/a.txt, docs/sub/b.txt, .hidden, top.txt
    make_dirs(work / "tree/docs/sub");
    write_file(work / "tree/docs/a.txt", "alpha");
    write_file(work / "tree/docs/sub/b.txt", "bravo!");
    write_file(work / "tree/.hidden", "h");
    write_file(work / "tree/top.txt", "top");
    ASSERT_EQ(sh("cd '" + work / "tree" + "' && zip -q -r -X ../a.zip . && tar -czf ../backup.tar.gz docs"), 0);
  }

  // Sends a command without waiting for its answer.
  std::future<Outcome> send(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    Request req{name, Payload{std::move(args), false}, std::make_unique<PromiseResponder>(promise.get())};
    EXPECT_TRUE(dispatch_command(app(), req)) << name;
    kept_promises.push_back(std::move(promise));
    return future;
  }
  // Promises of answers that may come after the test has given up waiting for them.
  static inline std::vector<std::shared_ptr<std::promise<Outcome>>> kept_promises;

  Outcome call(const std::string& name, Json args) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    Request req{name, Payload{std::move(args), false}, std::make_unique<PromiseResponder>(&promise)};
    EXPECT_TRUE(dispatch_command(app(), req)) << name;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }

  bool wait_done(std::uint64_t id) {
    return sink().wait_for(
        [&](const std::vector<Event>& ev) {
          for (const Event& e : ev)
            if (e.name == "job-done" && e.payload["id"] == id) return true;
          return false;
        },
        30000);
  }
  Json done_payload(std::uint64_t id) {
    for (const Event& e : sink().events())
      if (e.name == "job-done" && e.payload["id"] == id) return e.payload;
    return nullptr;
  }
  // Every report of the job stays within its totals, and the last one reaches them.
  void expect_progress_within_totals(std::uint64_t id) {
    int reports = 0;
    Json last;
    for (const Event& e : sink().events()) {
      if (e.name != "job-progress" || e.payload["id"] != id) continue;
      ++reports;
      const Json& p = e.payload;
      SCOPED_TRACE(p.dump());
      EXPECT_LE(p["doneBytes"].get<std::uint64_t>(), p["totalBytes"].get<std::uint64_t>());
      EXPECT_LE(p["doneFiles"].get<std::uint64_t>(), p["totalFiles"].get<std::uint64_t>());
      last = p;
    }
    EXPECT_GE(reports, 2);
    EXPECT_EQ(last["state"], "done");
    EXPECT_EQ(last["doneBytes"], last["totalBytes"]) << last.dump();
    EXPECT_EQ(last["doneFiles"], last["totalFiles"]) << last.dump();
  }

  std::uint64_t start_ok(const std::string& name, Json args) {
    const Outcome o = call(name, std::move(args));
    EXPECT_TRUE(o.ok) << o.text;
    const std::uint64_t id = o.ok ? Json::parse(o.text).get<std::uint64_t>() : 0;
    EXPECT_TRUE(wait_done(id));
    return id;
  }

  dorvane::test::TempDir work;
};

TEST_F(ArchiveCommands, FoldersInsideArchivesAreListedAndSized) {
  const std::string zip = work / "a.zip";
  auto names = [](const Outcome& o) {
    std::set<std::string> out;
    const Json answer = Json::parse(o.text);
    for (const Json& e : answer["entries"]) out.insert(e["name"].get<std::string>());
    return out;
  };
  Outcome top = call("list_dir", {{"path", zip}, {"showHidden", false}});
  ASSERT_TRUE(top.ok) << top.text;
  const Json j = Json::parse(top.text);
  EXPECT_EQ(j["path"], zip);
  EXPECT_EQ(j["archive"], zip);
  EXPECT_TRUE(j["free"].is_null());
  EXPECT_EQ(names(top), (std::set<std::string>{"docs", "top.txt"}));
  EXPECT_EQ(names(call("list_dir", {{"path", zip}, {"showHidden", true}})),
            (std::set<std::string>{"docs", "top.txt", ".hidden"}));
  Outcome docs = call("list_dir", {{"path", zip + "/docs/"}, {"showHidden", false}});
  ASSERT_TRUE(docs.ok) << docs.text;
  EXPECT_EQ(Json::parse(docs.text)["path"], zip + "/docs");
  EXPECT_EQ(names(docs), (std::set<std::string>{"a.txt", "sub"}));
  for (const char* inner : {"top.txt", "nothing"}) {
    Outcome bad = call("list_dir", {{"path", zip + "/" + inner}, {"showHidden", false}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text, zip + ": " + inner + " isn't a folder in " + zip);
  }
  write_file(work / "broken.zip", "not a zip at all, but long enough to be looked at for its end record");
  Outcome broken = call("list_dir", {{"path", work / "broken.zip"}, {"showHidden", false}});
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.text.starts_with(work / "broken.zip: ")) << broken.text;
  // A real folder named like an archive is a folder on disk.
  make_dirs(work / "dir.zip");
  Outcome disk = call("list_dir", {{"path", work / "dir.zip"}, {"showHidden", false}});
  ASSERT_TRUE(disk.ok);
  EXPECT_TRUE(Json::parse(disk.text)["archive"].is_null());

  struct Case {
    std::string path;
    std::uint64_t bytes, files, dirs;
  } sizes[] = {
      {zip, 5 + 6 + 1 + 3, 4, 2},
      {zip + "/docs", 5 + 6, 2, 1},
      {zip + "/top.txt", 0, 0, 0},
      {work / "broken.zip/x", 0, 0, 0},
  };
  for (const Case& c : sizes) {
    Outcome o = call("dir_size", {{"path", c.path}});
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_EQ(Json::parse(o.text), (Json{{"bytes", c.bytes}, {"files", c.files}, {"dirs", c.dirs}})) << c.path;
  }
}

TEST_F(ArchiveCommands, TheEditorRefusesMembers) {
  Outcome o = call("edit_path", {{"path", work / "a.zip/top.txt"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "Files inside an archive can't be edited. Copy the file out first (F5).");
}

TEST_F(ArchiveCommands, AMemberIsExtractedOnceIntoThePrivateCacheAndOpened) {
  dorvane::test::EnvGuard env;
  record_opened_files(env);
  // The opener runs on its own; wait until it has recorded n starts.
  auto opened = [&](size_t n) {
    std::string all;
    for (int i = 0; i < 250; ++i) {
      all = read_file(work / "opened");
      if (static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) >= n) break;
      ::usleep(20000);
    }
    std::vector<std::string> lines;
    for (size_t p = 0, q; (q = all.find('\n', p)) != std::string::npos; p = q + 1)
      lines.push_back(all.substr(p, q - p));
    return lines;
  };
  write_file(work / "opened", "");
  ASSERT_TRUE(call("open_path", {{"path", work / "a.zip/docs/a.txt"}}).ok);
  auto first = opened(1);
  ASSERT_EQ(first.size(), 1u);
  const std::string copy = first[0];
  EXPECT_TRUE(copy.starts_with(work / "cache/dorvane/archives/")) << copy;
  EXPECT_TRUE(copy.ends_with("/a.txt")) << copy;
  EXPECT_EQ(read_file(copy), "alpha");
  struct stat st;
  ASSERT_EQ(::stat((work / "cache/dorvane/archives").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opened again: the copy is not extracted a second time.
  write_file(copy, "changed by the user");
  ASSERT_TRUE(call("open_path", {{"path", work / "a.zip/docs/a.txt"}}).ok);
  auto second = opened(2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1], copy);
  EXPECT_EQ(read_file(copy), "changed by the user");

  // A member of the same name elsewhere in the archive has a sub-folder of its own, and
  // the archive itself is opened where it is.
  ASSERT_TRUE(call("open_path", {{"path", work / "a.zip/docs/sub/b.txt"}}).ok);
  ASSERT_TRUE(call("open_path", {{"path", work / "a.zip"}}).ok);
  auto all = opened(4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_NE(all[2].substr(0, all[2].rfind('/')), copy.substr(0, copy.rfind('/')));
  EXPECT_EQ(read_file(all[2]), "bravo!");
  EXPECT_TRUE(std::find(all.begin(), all.end(), work / "a.zip") != all.end());

  write_file(work / "broken.zip", "garbage garbage garbage garbage garbage");
  Outcome bad = call("open_path", {{"path", work / "broken.zip/x.txt"}});
  EXPECT_FALSE(bad.ok) << "a damaged archive is the command's error";
}

TEST_F(ArchiveCommands, APipeNamedLikeAnArchiveIsRefusedWithoutWaiting) {
  // More calls at once than the task pool has threads: while one waits on a pipe, it holds
  // its thread, and once all are held nothing answers any more.
  const std::vector<std::string> fifos = {work / "pipe.zip", work / "pipe.tar.gz"};
  for (const std::string& f : fifos) dorvane::test::make_fifo(f);
  const std::string refusal = "not a regular file (a named pipe, socket or device)";
  const std::string dest = work / "dest";
  make_dirs(dest);
  struct Sent {
    std::string what;
    std::future<Outcome> answer;
  };
  std::vector<Sent> sent;
  // Sent inside the timed part: a command that waits on the pipe is then woken, and the
  // test fails instead of hanging.
  const bool answered = dorvane::test::ends_within(std::chrono::seconds(5), fifos, [&] {
    for (unsigned i = 0; i < app().tasks->size() + 4; ++i) {
      const std::string& f = fifos[i % fifos.size()];
      sent.push_back({"list_dir " + f, send("list_dir", {{"path", f}, {"showHidden", false}})});
    }
    sent.push_back({"dir_size", send("dir_size", {{"path", fifos[0]}})});
    sent.push_back({"open_path", send("open_path", {{"path", fifos[0] + "/inner.txt"}})});
    sent.push_back(
        {"unpack_archive", send("unpack_archive", {{"archive", fifos[1]}, {"dest", dest}, {"conflict", "older"}})});
    for (Sent& s : sent) s.answer.wait();
  });
  EXPECT_TRUE(answered) << "a command waited on the pipe";
  for (Sent& s : sent) {
    SCOPED_TRACE(s.what);
    const Outcome o = s.answer.get();
    if (s.what == "dir_size") {
      ASSERT_TRUE(o.ok) << o.text;
      EXPECT_EQ(Json::parse(o.text), (Json{{"bytes", 0}, {"files", 0}, {"dirs", 0}}));
    } else if (s.what.starts_with("list_dir")) {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.text, s.what.substr(9) + ": " + refusal);
    } else {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.text, refusal);
    }
  }
  // And the pool still answers.
  EXPECT_TRUE(call("list_dir", {{"path", work / "a.zip"}, {"showHidden", false}}).ok);
  EXPECT_TRUE(leftovers(dest).empty());
}

TEST_F(ArchiveCommands, UnpackListsTheArchiveOffTheUserInterfaceThread) {
  // A 7-Zip program whose listing takes as long as the test wants: it waits on a pipe.
  dorvane::test::EnvGuard env;
  const std::string hold = work / "hold";
  dorvane::test::make_fifo(hold);
  make_dirs(work / "bin");
  write_file(work / "bin/7z",
             "#!/bin/sh\n"
             "[ \"$1\" = i ] && exit 0\n"
             "if [ \"$1\" = l ]; then cat '" +
                 hold +
                 "' >/dev/null; printf 'Path = a.txt\\nSize = 1\\n\\n'; exit 0; fi\n"
                 "exit 2\n");
  ::chmod((work / "bin/7z").c_str(), 0755);
  env.set("PATH", work / "bin" + ":/usr/bin:/bin");
  write_file(work / "slow.7z", "not read by the fake");
  make_dirs(work / "dest");

  // The dispatcher's call returns before the listing is done (here: before it can be).
  std::future<Outcome> unpack;
  EXPECT_TRUE(dorvane::test::ends_within(std::chrono::seconds(3), {hold}, [&] {
    unpack = send("unpack_archive", {{"archive", work / "slow.7z"}, {"dest", work / "dest"}, {"conflict", "older"}});
  })) << "the user-interface thread waited for the listing";
  // Meanwhile other commands answer, on the user-interface thread and on the task pool.
  EXPECT_EQ(unpack.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  const Outcome other = call("move_job", {{"id", std::uint64_t{987654321}}, {"delta", 1}});
  EXPECT_TRUE(other.ok) << other.text;
  const Outcome listed = call("list_dir", {{"path", work.path()}, {"showHidden", false}});
  EXPECT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(unpack.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Once the listing is there, the answer is the job's id, as before.
  for (int i = 0; i < 500 && unpack.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready; ++i)
    dorvane::test::poke_fifos({hold});
  ASSERT_EQ(unpack.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const Outcome answer = unpack.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  const std::uint64_t id = Json::parse(answer.text).get<std::uint64_t>();
  ASSERT_TRUE(wait_done(id));  // the fake cannot extract: the job fails, and ends
  EXPECT_EQ(done_payload(id)["failed"].size(), 1u);

  // A failed listing is still the command's own error.
  const Outcome bad = call("unpack_archive",
                           {{"archive", work / "none.zip"}, {"dest", work / "dest"}, {"conflict", "older"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "No such file or directory (os error 2)");
}

// links.tar: d/a.txt, the hard link d/h.txt to it, a symbolic link d/s with a long target;
// x/h2, a hard link to d/a.txt in another folder; x/bad, a hard link to nothing there.
void make_links_tar(const std::string& dir) {
  const std::string script =
      "import tarfile, io\n"
      "def link(t, name, to, kind):\n"
      "    ti = tarfile.TarInfo(name); ti.type = kind; ti.linkname = to; t.addfile(ti)\n"
      "with tarfile.open('links.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
      "    ti = tarfile.TarInfo('d/a.txt'); ti.size = 6; t.addfile(ti, io.BytesIO(b'hello\\n'))\n"
      "    link(t, 'd/h.txt', 'd/a.txt', tarfile.LNKTYPE)\n"
      "    link(t, 'd/s', '/a/rather/long/target/of/a/link/x', tarfile.SYMTYPE)\n"
      "    link(t, 'x/h2', 'd/a.txt', tarfile.LNKTYPE)\n"
      "    link(t, 'x/bad', 'nope', tarfile.LNKTYPE)\n";
  dorvane::test::write_file(dir + "/links.py", script);
  ASSERT_EQ(sh("cd '" + dir + "' && python3 links.py"), 0);
}

TEST_F(ArchiveCommands, CopyingHardLinksOutWithoutTheirFileCopiesItsData) {
  make_links_tar(work.path());
  const std::string tar = work / "links.tar", out = work / "out";
  make_dirs(out);
  const std::uint64_t id = start_ok(
      "start_transfer", {{"op", "copy"}, {"sources", {tar + "/x/h2"}}, {"dest", out}, {"conflict", "older"}});
  EXPECT_EQ(read_file(out + "/h2"), "hello\n");
  Json done = done_payload(id);
  EXPECT_EQ(done["doneFiles"], 1);
  EXPECT_TRUE(done["failed"].empty()) << done.dump();
  expect_progress_within_totals(id);

  // A link to what the archive does not hold fails alone, with its reason.
  const std::string out2 = work / "out2";
  make_dirs(out2);
  const std::uint64_t id2 = start_ok(
      "start_transfer",
      {{"op", "copy"}, {"sources", {tar + "/x/h2", tar + "/x/bad"}}, {"dest", out2}, {"conflict", "older"}});
  EXPECT_EQ(read_file(out2 + "/h2"), "hello\n");
  EXPECT_FALSE(exists(out2 + "/bad"));
  done = done_payload(id2);
  EXPECT_EQ(done["doneFiles"], 1);
  ASSERT_EQ(done["failed"].size(), 1u) << done.dump();
  EXPECT_EQ(done["failed"][0]["src"], tar + "/x/bad");
  EXPECT_EQ(done["failed"][0]["dst"], out2 + "/bad");
  EXPECT_EQ(done["failed"][0]["error"], "x/bad: links to nope, which is not a file in this archive");
  EXPECT_TRUE(leftovers(out2).empty());
}

TEST_F(ArchiveCommands, ExtractProgressNeverPassesItsTotals) {
  // A hard link and a long symbolic link: what the move into place counts (every name on
  // disk) is not what the archive's sizes say.
  make_links_tar(work.path());
  const std::string dest = work / "dest";
  make_dirs(dest);
  const std::uint64_t id = start_ok("unpack_archive",
                                    {{"archive", work / "links.tar"}, {"dest", dest}, {"conflict", "older"}});
  EXPECT_EQ(read_file(dest + "/links/d/h.txt"), "hello\n");
  expect_progress_within_totals(id);
}

TEST_F(ArchiveCommands, OpeningAMemberOpensTheLastMemberOfItsPath) {
  // sec: first a link to a file outside the archive, then a file of its own.
  dorvane::test::EnvGuard env;
  make_dirs(work / "bin");
  write_file(work / "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + work / "opened.tmp" + "' && mv '" +
                                        work / "opened.tmp" + "' '" + work / "opened" + "'\n");
  ::chmod((work / "bin/xdg-open").c_str(), 0755);
  env.set("PATH", work / "bin" + ":" + std::getenv("PATH"));
  env.set("XDG_CACHE_HOME", work / "cache");
  write_file(work / "secret", "not for the archive");
  const std::string script =
      "import tarfile, io\n"
      "with tarfile.open('sec.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
      "    ti = tarfile.TarInfo('sec'); ti.type = tarfile.SYMTYPE; ti.linkname = '" +
      work / "secret" +
      "'; t.addfile(ti)\n"
      "    ti = tarfile.TarInfo('sec'); ti.size = 5; t.addfile(ti, io.BytesIO(b'mine\\n'))\n";
  write_file(work / "sec.py", script);
  ASSERT_EQ(sh("cd '" + work.path() + "' && python3 sec.py"), 0);
  const Outcome o = call("open_path", {{"path", work / "sec.tar/sec"}});
  ASSERT_TRUE(o.ok) << o.text;
  std::string opened;
  for (int i = 0; i < 250 && (opened = read_file(work / "opened")).empty(); ++i) ::usleep(20000);
  ASSERT_FALSE(opened.empty());
  struct stat st;
  ASSERT_EQ(::lstat(opened.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the opened copy is the file, not the link before it";
  EXPECT_EQ(read_file(opened), "mine\n");
}

TEST_F(ArchiveCommands, UnpackUsesASubFolderOnlyForSeveralTopLevelNames) {
  const std::string dest = work / "dest";
  make_dirs(dest);
  // Several top-level names: a new folder named after the archive.
  start_ok("unpack_archive", {{"archive", work / "a.zip"}, {"dest", dest}, {"conflict", "older"}});
  EXPECT_EQ(read_file(dest + "/a/docs/sub/b.txt"), "bravo!");
  EXPECT_EQ(read_file(dest + "/a/top.txt"), "top");
  // One top-level name: straight into the destination.
  const std::uint64_t id = start_ok("unpack_archive",
                                    {{"archive", work / "backup.tar.gz"}, {"dest", dest}, {"conflict", "older"}});
  EXPECT_EQ(read_file(dest + "/docs/a.txt"), "alpha");
  EXPECT_FALSE(exists(dest + "/backup"));
  const Json done = done_payload(id);
  EXPECT_EQ(done["op"], "extract");
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_TRUE(done["failed"].empty()) << done.dump();
  EXPECT_TRUE(leftovers(dest).empty());
  EXPECT_TRUE(leftovers(work.path()).empty());

  // A listing that fails is the command's error; no job is made.
  write_file(work / "bad.zip", std::string(200, 'x'));
  Outcome bad = call("unpack_archive", {{"archive", work / "bad.zip"}, {"dest", dest}, {"conflict", "older"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.text.empty());
}

TEST_F(ArchiveCommands, UnpackFollowsTheConflictPolicy) {
  // The archive's one top-level entry, docs, meets the folder docs in the destination.
  struct Case {
    const char* policy;
    std::string kept;  // content of dest/docs/a.txt afterwards
    std::string tree;  // where the archive's docs/sub/b.txt lands
  } cases[] = {{"skip", "mine", "docs"}, {"overwrite", "alpha", "docs"}, {"rename", "mine", "docs (1)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    const std::string dest = work / (std::string("c-") + c.policy);
    make_dirs(dest + "/docs");
    write_file(dest + "/docs/a.txt", "mine");
    start_ok("unpack_archive", {{"archive", work / "backup.tar.gz"}, {"dest", dest}, {"conflict", c.policy}});
    EXPECT_EQ(read_file(dest + "/docs/a.txt"), c.kept);
    EXPECT_EQ(read_file(dest + "/" + c.tree + "/sub/b.txt"), "bravo!");
    EXPECT_EQ(read_file(dest + "/" + c.tree + "/a.txt"), c.tree == "docs" ? c.kept : "alpha");
    EXPECT_TRUE(leftovers(dest).empty());
  }
}

TEST_F(ArchiveCommands, CancellingMidExtractionLeavesNoStagingFolder) {
  ASSERT_EQ(sh("cd '" + work.path() +
               "' && mkdir big && head -c 16777216 /dev/zero > big/zeros.bin && "
               "printf x > big/after.txt && tar -czf big.tar.gz big"),
            0);
  const std::string dest = work / "dest";
  make_dirs(dest);
  const Outcome o = call("unpack_archive", {{"archive", work / "big.tar.gz"}, {"dest", dest}, {"conflict", "older"}});
  ASSERT_TRUE(o.ok) << o.text;
  const std::uint64_t id = Json::parse(o.text).get<std::uint64_t>();
  // Paused before its first chunk is reported, the job waits inside the extraction.
  ASSERT_TRUE(call("pause_job", {{"id", id}, {"paused", true}}).ok);
  ASSERT_TRUE(sink().wait_for(
      [&](const std::vector<Event>& ev) {
        for (const Event& e : ev)
          if (e.name == "job-progress" && e.payload["id"] == id && e.payload["state"] == "paused") return true;
        return false;
      },
      30000));
  EXPECT_EQ(leftovers(dest).size(), 1u) << "the staging folder exists while the job extracts";
  ASSERT_TRUE(call("cancel_job", {{"id", id}}).ok);
  ASSERT_TRUE(wait_done(id));
  EXPECT_EQ(done_payload(id)["cancelled"], true);
  EXPECT_TRUE(done_payload(id)["failed"].empty());
  EXPECT_TRUE(leftovers(dest).empty());
  EXPECT_FALSE(exists(dest + "/big"));
}

TEST_F(ArchiveCommands, CopiesOutOfAnArchiveBecomeExtractJobs) {
  const std::string zip = work / "a.zip";
  const std::string dest = work / "out";
  make_dirs(dest);
  // Two members of one folder, by "move" with verification: still an extraction of them
  // without the folder above, and the archive is left as it was.
  const std::uint64_t id = start_ok("start_transfer",
                                    {{"op", "move"},
                                     {"sources", {zip + "/docs/a.txt", zip + "/docs/sub", work / "elsewhere.txt"}},
                                     {"dest", dest},
                                     {"conflict", "older"},
                                     {"verify", "xxh3"}});
  EXPECT_EQ(done_payload(id)["op"], "extract");
  EXPECT_EQ(read_file(dest + "/a.txt"), "alpha");
  EXPECT_EQ(read_file(dest + "/sub/b.txt"), "bravo!");
  EXPECT_FALSE(exists(dest + "/docs"));
  EXPECT_TRUE(leftovers(dest).empty());
  // One member to a new name: staged beside it and renamed to that name.
  start_ok("start_transfer",
           {{"op", "copy"}, {"sources", {zip + "/top.txt"}}, {"dest", work / "renamed.txt"}, {"conflict", "older"}});
  EXPECT_EQ(read_file(work / "renamed.txt"), "top");
  EXPECT_TRUE(leftovers(work.path()).empty());
  EXPECT_EQ(sh("cd '" + work.path() + "' && unzip -tq a.zip >/dev/null"), 0);
}

TEST_F(ArchiveCommands, AnArchiveUnpackedIntoANewFolderStaysAFolderWhateverSurvives) {
  // Two top-level names, one of which cannot be made (a hard link to a member the archive
  // does not hold): the one that is left still goes into the folder named after the archive.
  const std::string script =
      "import tarfile, io\n"
      "with tarfile.open('t.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
      "    ti = tarfile.TarInfo('a.txt'); ti.size = 6; t.addfile(ti, io.BytesIO(b'alpha\\n'))\n"
      "    ti = tarfile.TarInfo('bad'); ti.type = tarfile.LNKTYPE; ti.linkname = 'missing'; t.addfile(ti)\n";
  write_file(work / "t.py", script);
  ASSERT_EQ(sh("cd '" + work.path() + "' && python3 t.py"), 0);
  const std::string dest = work / "dest";
  make_dirs(dest);
  const std::uint64_t id = start_ok("unpack_archive",
                                    {{"archive", work / "t.tar"}, {"dest", dest}, {"conflict", "older"}});
  struct stat st {};
  ASSERT_EQ(::lstat((dest + "/t").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "t became a file";
  EXPECT_EQ(read_file(dest + "/t/a.txt"), "alpha\n");
  EXPECT_FALSE(exists(dest + "/t/bad"));
  EXPECT_EQ(done_payload(id)["doneFiles"], 1) << done_payload(id).dump();
  EXPECT_TRUE(leftovers(dest).empty());

  // The folder to unpack into is one also when it is not there yet and the archive's one
  // top-level entry is all there is: the entry goes into it, it does not take its name.
  start_ok("unpack_archive", {{"archive", work / "backup.tar.gz"}, {"dest", dest + "/new"}, {"conflict", "older"}});
  EXPECT_EQ(read_file(dest + "/new/docs/a.txt"), "alpha");
  EXPECT_TRUE(leftovers(dest).empty());
}

TEST_F(ArchiveCommands, MembersOfTwoArchivesAreEachReadFromTheirOwnArchive) {
  // Every archive holds a two.txt: b.zip at its top, c.zip one folder down.
  make_dirs(work / "b");
  make_dirs(work / "c/sub");
  write_file(work / "b/two.txt", "b's two");
  write_file(work / "c/sub/two.txt", "c's two");
  write_file(work / "c/sub/three.txt", "c's three");
  ASSERT_EQ(sh("cd '" + work / "tree" +
               "' && printf 'a one' > one.txt && printf \"a's two\" > two.txt && "
               "zip -q -X ../two.zip one.txt two.txt && cd ../b && zip -q -X ../b.zip two.txt && "
               "cd ../c && zip -q -r -X ../c.zip sub"),
            0);
  struct Case {
    std::vector<std::string> sources;
    std::vector<std::pair<std::string, std::string>> copied;  // name in dest, content
  } cases[] = {
      {{work / "two.zip/one.txt", work / "b.zip/two.txt"}, {{"one.txt", "a one"}, {"two.txt", "b's two"}}},
      {{work / "two.zip/one.txt", work / "c.zip/sub/two.txt", work / "c.zip/sub/three.txt"},
       {{"one.txt", "a one"}, {"two.txt", "c's two"}, {"three.txt", "c's three"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dest = work / ("out" + std::to_string(++n));
    SCOPED_TRACE(dest);
    make_dirs(dest);
    const std::uint64_t id = start_ok("start_transfer",
                                      {{"op", "copy"}, {"sources", c.sources}, {"dest", dest}, {"conflict", "older"}});
    for (const auto& [name, content] : c.copied) EXPECT_EQ(read_file(dest + "/" + name), content) << name;
    const Json done = done_payload(id);
    EXPECT_EQ(done["op"], "extract");
    EXPECT_EQ(done["doneFiles"], c.copied.size());
    EXPECT_TRUE(done["failed"].empty()) << done.dump();
    EXPECT_TRUE(leftovers(dest).empty());
    expect_progress_within_totals(id);
  }
}

TEST_F(ArchiveCommands, OpeningAMemberTheArchiveDoesNotHoldIsAnErrorAndStartsNothing) {
  dorvane::test::EnvGuard env;
  record_opened_files(env);
  for (const char* inner : {"nothing.txt", "docs/nothing.txt"}) {
    const Outcome o = call("open_path", {{"path", work / "a.zip/" + inner}});
    EXPECT_FALSE(o.ok) << inner;
    EXPECT_EQ(o.text, std::string(inner) + " not found");
  }
  // A member that is there still opens; and then the opener has run once only.
  ASSERT_TRUE(call("open_path", {{"path", work / "a.zip/top.txt"}}).ok);
  std::string opened;
  for (int i = 0; i < 250 && (opened = read_file(work / "opened")).empty(); ++i) ::usleep(20000);
  EXPECT_TRUE(opened.ends_with("/top.txt\n")) << opened;
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1);
}

TEST_F(ArchiveCommands, EntriesLeftOutAsUnsafeAreCountedInTheListingAndTheUnpack) {
  // Two members climb out of any folder they are unpacked into; one stays inside. A tar's
  // own "./" entry is left out too, but it is the archive's top, not an unsafe entry.
  const std::string script =
      "import zipfile, tarfile, io\n"
      "with zipfile.ZipFile('up.zip', 'w') as z:\n"
      "    z.writestr('../evil.txt', 'x')\n"
      "    z.writestr('a/../../b.txt', 'y')\n"
      "with zipfile.ZipFile('allup.zip', 'w') as z:\n"
      "    z.writestr('../one.txt', 'x')\n"
      "    z.writestr('../two.txt', 'y')\n"
      "with tarfile.open('up.tar', 'w') as t:\n"
      "    ti = tarfile.TarInfo('.'); ti.type = tarfile.DIRTYPE; t.addfile(ti)\n"
      "    ti = tarfile.TarInfo('../evil.txt'); ti.size = 1; t.addfile(ti, io.BytesIO(b'x'))\n"
      "    ti = tarfile.TarInfo('./ok.txt'); ti.size = 2; t.addfile(ti, io.BytesIO(b'ok'))\n";
  write_file(work / "up.py", script);
  ASSERT_EQ(sh("cd '" + work.path() + "' && python3 up.py && zip -q -X -j up.zip tree/top.txt"), 0);
  struct Case {
    std::string archive;
    std::uint64_t unsafe;
    std::size_t listed;                 // entries at the top
    std::vector<std::string> unpacked;  // below dest
  } cases[] = {
      {"up.zip", 2, 1, {"top.txt"}},
      {"allup.zip", 2, 0, {}},
      {"up.tar", 1, 1, {"ok.txt"}},
      {"a.zip", 0, 2, {"a/top.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const Outcome listed = call("list_dir", {{"path", work / c.archive}, {"showHidden", false}});
    ASSERT_TRUE(listed.ok) << listed.text;
    const Json j = Json::parse(listed.text);
    EXPECT_EQ(j.value("unsafe", std::uint64_t{0}), c.unsafe) << listed.text;
    EXPECT_EQ(j["entries"].size(), c.listed) << listed.text;

    const std::string dest = work / ("u-" + c.archive);
    make_dirs(dest);
    const std::uint64_t id = start_ok("unpack_archive",
                                      {{"archive", work / c.archive}, {"dest", dest}, {"conflict", "older"}});
    const Json done = done_payload(id);
    EXPECT_EQ(done.value("unsafe", std::uint64_t{0}), c.unsafe) << done.dump();
    EXPECT_TRUE(done["failed"].empty()) << done.dump();
    for (const std::string& f : c.unpacked) EXPECT_TRUE(exists(dest + "/" + f)) << f;
    EXPECT_FALSE(exists(work / "evil.txt"));
    EXPECT_FALSE(exists(work / "one.txt"));
  }
  // Copying chosen members out leaves nothing out that was chosen.
  const std::string out = work / "out";
  make_dirs(out);
  const std::uint64_t id = start_ok(
      "start_transfer", {{"op", "copy"}, {"sources", {work / "up.zip/top.txt"}}, {"dest", out}, {"conflict", "older"}});
  EXPECT_FALSE(done_payload(id).contains("unsafe")) << done_payload(id).dump();
}

}  // namespace
}  // namespace dorvane::commands
