/*
 * Tests a queue that several threads fill and one call drains, a pool whose tasks block, and a
 * JSON string escaper held against the library's own output. The threaded tests count in atomics,
 * since worker threads write the counters that the test thread reads. No state passes from one
 * test to another.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_sink.h"
#include "core/json_text.h"
#include "core/task_pool.h"

namespace dorvane {
namespace {

TEST(EventQueue, KeepsOrderAcrossThreadsAndAsksForOneDrainPerBatch) {
  EventQueue q;
  std::atomic<int> drains_asked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        if (q.push(Event{"e", Json{{"t", t}, {"i", i}}})) ++drains_asked;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_GE(drains_asked.load(), 1);
  std::vector<int> last(4, -1);
  int delivered = 0;
  q.drain([&](const Event& e) {
    const int t = e.payload["t"], i = e.payload["i"];
    // last starts at -1, so each thread's first event must carry 0; a lost or repeated event fails
    // here too.
    EXPECT_EQ(i, last[t] + 1) << "events of one thread must stay in order";
    last[t] = i;
    ++delivered;
  });
  EXPECT_EQ(delivered, 2000);
  // Once drained, the next push must ask for a drain again.
  EXPECT_TRUE(q.push(Event{"x", nullptr}));
  EXPECT_FALSE(q.push(Event{"y", nullptr}));
}

TEST(TaskPool, RunsBlockingTasksSideBySideAndSurvivesExceptions) {
  TaskPool pool(8);
  EXPECT_GE(pool.size(), 8u);
  std::atomic<int> inside{0}, peak{0}, done{0};
  pool.submit([] { throw std::runtime_error("stray"); });
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      const int now = ++inside;
      // A failed exchange reloads p, so the loop ends once now is stored or another task has
      // recorded a peak at least as high.
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      --inside;
      ++done;
    });
  }
  // Waits about two seconds at most. Eight tasks run in turn would need only 800 ms, so the peak,
  // not this count, shows that they overlapped.
  for (int i = 0; i < 100 && done.load() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), 8);
  EXPECT_GE(peak.load(), 4) << "blocking tasks must not run one after the other";
}

TEST(JsonText, EscapesLikeTheJsonLibrary) {
  for (std::string s : {std::string("plain"), std::string("q\"b\\s"), std::string("\x01\x1f\n\t\r\b\f"),
                        std::string("caf\xC3\xA9 \xE2\x80\x94"), std::string("<b>x\"y</b>")}) {
    std::string out;
    append_json_string(out, s);
    EXPECT_EQ(out, Json(s).dump());
    EXPECT_EQ(Json::parse(out).get<std::string>(), s);
  }
}

}  // namespace
}  // namespace dorvane
