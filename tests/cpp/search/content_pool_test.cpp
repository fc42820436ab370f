// Find by content with its files tested on several threads: the hits, their counts and
// their batches are the ones of the walk testing each file itself, however the tests
// overtake one another, and a cancel ends every worker before the search thread returns.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "core/event_sink.h"
#include "jobs/jobs.h"
#include "search/search_events.h"
#include "search/search_job.h"
#include "search/walk.h"
#include "support/temp_dir.h"
#include "support/threads.h"

using namespace dorvane;
using namespace dorvane::search;
using namespace dorvane::test;
using namespace std::chrono_literals;

namespace {

using dorvane::search::testing::collect;
using dorvane::search::testing::Outcome;

// The search thread's body on this thread, its content tests on `threads` workers.
Outcome run(const SearchRequest& r, size_t threads, std::chrono::steady_clock::duration flush,
            ContentPool::BeforeTest before = {}) {
  auto task = prepare_search(r);
  EXPECT_TRUE(task);
  RecordingEventSink sink;
  task->id = 5;
  task->control = std::make_shared<jobs::JobControl>();
  task->sink = &sink;
  task->flush_interval = flush;
  task->content_threads = threads;
  task->before_content = std::move(before);
  search_job_thread(*task);
  return collect(sink.events(), 5);
}

// Every entry below root as the walk gives it, hidden names included.
std::vector<std::string> walk_order(const std::string& root) {
  std::vector<std::string> out;
  FolderWalk walk(root);
  WalkEntry e;
  while (walk.next(e)) {
    out.push_back(*e.dir_path + "/" + std::string(e.name));
    if (e.type == DT_DIR) walk.descend();
  }
  return out;
}

// Holds the first test to start (one of the first files in walk order: the workers take the
// files in the order they were handed in) until `others` more have started.
class HoldFirst {
 public:
  explicit HoldFirst(size_t others) : m_others(others) {}
  void operator()(std::string_view) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_started++ > 0) {
      m_changed.notify_all();
      return;
    }
    // The bound only keeps a broken pool from hanging the suite; the count is checked.
    m_changed.wait_for(lock, 60s, [&] { return m_started > m_others; });
    m_overtaken = m_started - 1;
  }
  size_t overtaken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_overtaken;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_others;
  size_t m_started = 0;
  size_t m_overtaken = 0;
};

// A folder of large files listed first by the walk (the slow tests), then one of many
// small files in sub-folders (quick ones). Answers every regular file with its text.
std::map<std::string, std::string> make_slow_then_quick(const TempDir& t) {
  make_dirs(t / "p");
  make_dirs(t / "q");
  const std::vector<std::string> top = walk_order(t.path());
  EXPECT_EQ(top.size(), 2u);
  const std::string slow = top.at(0), quick = top.at(1);
  static const char* kForms[] = {"a needle here", "A NEEDLE HERE", "eine n\u00e4del", "EINE N\u00c4DEL", "nothing"};
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i) {
    std::string text(3u << 20, 'x');  // three reads each
    text.append(kForms[i % 5]);
    files[slow + "/big" + std::to_string(i)] = std::move(text);
  }
  for (int d = 0; d < 8; ++d) {
    const std::string dir = quick + "/d" + std::to_string(d);
    make_dirs(dir);
    for (int i = 0; i < 70; ++i) files[dir + "/f" + std::to_string(i)] = kForms[(d + i) % 5];
  }
  for (const auto& [path, text] : files) write_file(path, text);
  ::symlink("d0/f0", (quick + "/link").c_str());  // a link to a hit is not followed
  return files;
}

TEST(ContentPool, HitsCountsAndBatchesFollowTheWalkHoweverTheTestsOvertakeOneAnother) {
  TempDir t;
  const auto files = make_slow_then_quick(t);
  const std::vector<std::string> order = walk_order(t.path());
  std::map<std::string, uint64_t> scanned_at;  // the walk's count when it reaches each entry
  for (size_t i = 0; i < order.size(); ++i) scanned_at[order[i]] = i + 1;

  struct Case {
    const char* needle;
    bool case_sensitive;
    std::set<std::string> forms;  // the texts that hold it
  };
  const Case cases[] = {
      {"needle", true, {"a needle here"}},
      {"Needle", false, {"a needle here", "A NEEDLE HERE"}},
      {"n\u00e4del", true, {"eine n\u00e4del"}},
      {"N\u00e4DEL", false, {"eine n\u00e4del", "EINE N\u00c4DEL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    const SearchRequest r{t.path(), "", c.needle, c.case_sensitive, true};
    std::vector<std::string> want;
    for (const std::string& p : order) {
      auto f = files.find(p);
      if (f == files.end()) continue;
      const std::string& text = f->second;
      const std::string tail = text.substr(text.find_first_not_of('x'));
      if (c.forms.count(tail)) want.push_back(p);
    }
    ASSERT_GT(want.size(), 100u);

    // All hits in the final batch: the same hits, facts and counts on one thread and on many.
    const Outcome alone = run(r, 0, 1h);
    HoldFirst hold(100);
    const Outcome many = run(r, 8, 1h, std::ref(hold));
    EXPECT_GE(hold.overtaken(), 100u) << "the later files were not tested while the first was";
    EXPECT_EQ(alone.paths, want);
    EXPECT_EQ(many.hits, alone.hits);
    ASSERT_EQ(many.batches.size(), 1u);
    EXPECT_EQ(many.batches[0]["scanned"], order.size());
    EXPECT_EQ(many.done, alone.done);
    EXPECT_EQ(many.done["found"], want.size());

    // A batch at every hit: each says the count and the folder of its last hit as the walk
    // had them when it reached that file.
    HoldFirst hold_again(100);
    const Outcome each = run(r, 8, 0ms, std::ref(hold_again));
    EXPECT_EQ(each.paths, want);
    ASSERT_GT(each.batches.size(), 100u);
    for (size_t i = 0; i + 1 < each.batches.size(); ++i) {
      const Json& b = each.batches[i];
      ASSERT_FALSE(b["hits"].empty());
      const std::string last = b["hits"].back()["path"];
      EXPECT_EQ(b["scanned"], scanned_at[last]) << last;
      EXPECT_EQ(b["current"], last.substr(0, last.rfind('/')));
    }
    EXPECT_EQ(each.batches.back()["current"], "");
    EXPECT_EQ(each.batches.back()["scanned"], order.size());
  }
}

// Cancels its search at the first batch.
class CancellingSink final : public EventSink {
 public:
  std::shared_ptr<jobs::JobControl> control = std::make_shared<jobs::JobControl>();
  RecordingEventSink inner;
  void emit(std::string name, Json payload) override {
    if (name == "search-result") control->cancel();
    inner.emit(std::move(name), std::move(payload));
  }
};

TEST(ContentPool, ACancelEndsEveryWorkerAndGivesTheHitsBeforeIt) {
  TempDir t;
  for (int i = 0; i < 200; ++i) write_file(t / ("f" + std::to_string(i)), "with the needle");
  const std::vector<std::string> order = walk_order(t.path());
  ASSERT_EQ(order.size(), 200u);
  const std::string first_name = order[0].substr(order[0].rfind('/') + 1);

  // The first file waits until the third was let through and four others wait for the
  // cancel, so several workers are inside a test when it comes; its hit makes the first
  // batch, which cancels. The second is cut short: the third, a hit that may be decided
  // before the cancel, comes after it and is not given.
  const std::string third_name = order[2].substr(order[2].rfind('/') + 1);
  CancellingSink sink;
  std::mutex m;
  std::condition_variable changed;
  size_t waiting = 0, most_waiting = 0, tested = 0;
  bool third_through = false;
  auto before = [&](std::string_view name) {
    std::unique_lock<std::mutex> lock(m);
    ++tested;
    if (name == first_name) {
      changed.wait_for(lock, 60s, [&] { return waiting >= 4 && third_through; });
      return;
    }
    if (name == third_name) {
      third_through = true;
      changed.notify_all();
      return;
    }
    ++waiting;
    most_waiting = std::max(most_waiting, waiting);
    changed.notify_all();
    changed.wait_for(lock, 60s, [&] { return sink.control->cancelled.load(); });
    --waiting;
  };
  // The cancel flag is set outside the lock: wake the waiting tests by polling it.
  auto task = prepare_search({t.path(), "", "needle", true, true});
  ASSERT_TRUE(task);
  task->id = 4;
  task->control = sink.control;
  task->sink = &sink;
  task->flush_interval = 0ms;
  task->content_threads = 8;
  task->before_content = before;
  std::atomic<bool> over{false};
  std::thread nudge([&] {
    while (!over.load()) {
      {
        std::lock_guard<std::mutex> lock(m);
        changed.notify_all();
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const size_t threads_before = dorvane::test::threads_of_this_process();
  search_job_thread(*task);
  const size_t threads_after = dorvane::test::threads_of_this_process();
  over = true;
  nudge.join();

  EXPECT_EQ(threads_after, threads_before) << "a worker outlived its search";
  EXPECT_GE(most_waiting, 4u);
  EXPECT_TRUE(third_through);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(waiting, 0u);
    EXPECT_LT(tested, 200u) << "the files after the cancel were still read";
  }
  const Outcome o = collect(sink.inner.events(), 4);
  EXPECT_EQ(o.done["cancelled"], true);
  // The hits after the first file the cancel cut short are not given, as the walk alone
  // would not have reached them.
  EXPECT_EQ(o.paths, std::vector<std::string>{order[0]});
  EXPECT_EQ(o.done["found"], 1);
  EXPECT_EQ(o.batches.back()["current"], "");
}

}  // namespace
