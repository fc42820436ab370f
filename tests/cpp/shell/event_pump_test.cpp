// Events and answers that hop onto the UI thread (here: the test's thread, iterating the
// GLib default context as the GTK loop would).
#include "shell/event_pump.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/ui_thread.h"

namespace dorvane::shell {
namespace {

// Runs the default context until pred holds or 10 s pass.
template <class Pred>
bool pump_until(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the clock, so one that already holds returns true without
  // running the loop.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE keeps the iteration from blocking when no source is ready, so the deadline above is
    // still checked.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

TEST(PageEvents, ReachTheUiThreadInEachSendersOrder) {
  PageEventSink sink;
  const auto ui = std::this_thread::get_id();
  std::vector<Event> got;
  bool off_thread = false;
  sink.set_delivery([&](const Event& e) {
    off_thread |= std::this_thread::get_id() != ui;
    got.push_back(e);
  });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      // Only i = 499 is sent as "job-done", which lets the receiver check each name against its
      // payload.
      for (int i = 0; i < kEach; ++i) sink.emit(i + 1 == kEach ? "job-done" : "job-progress", Json{{"t", t}, {"i", i}});
    });
  }
  ASSERT_TRUE(pump_until([&] { return got.size() == kThreads * kEach; })) << got.size();
  for (auto& s : senders) s.join();
  EXPECT_FALSE(off_thread);
  // Starting at -1 makes 0 the first number expected from each sender. Senders may interleave, but
  // a gap, repeat or swap within one of them fails.
  std::vector<int> last(kThreads, -1);
  for (const Event& e : got) {
    const int t = e.payload["t"], i = e.payload["i"];
    ASSERT_EQ(i, last[t] + 1) << "thread " << t;
    last[t] = i;
    EXPECT_EQ(e.name, i + 1 == kEach ? "job-done" : "job-progress");
  }
}

TEST(PageEvents, WithoutAPageTheyAreDroppedAndLaterOnesStillArrive) {
  PageEventSink sink;
  sink.emit("dir-changed", "left");
  // Draining the queue before a delivery is set makes sure "left" meets no receiver; still queued,
  // it could reach the callback below.
  ASSERT_TRUE(pump_until([] { return !g_main_context_pending(nullptr); }));
  std::vector<std::string> got;
  sink.set_delivery([&](const Event& e) {
    // The exception may cost only this event: "right", queued behind it, still has to arrive.
    if (e.payload == "boom") throw std::runtime_error("page gone");
    got.push_back(e.payload.get<std::string>());
  });
  sink.emit("dir-changed", "boom");
  sink.emit("dir-changed", "right");
  ASSERT_TRUE(pump_until([&] { return got.size() == 1; }));
  EXPECT_EQ(got, std::vector<std::string>{"right"});
}

TEST(PageEvents, PayloadTextIsValidJsonEvenForNamesThatAreNot) {
  // The byte 0xFF is never valid in UTF-8, so it comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(event_payload_text(Json{{"dir", "/tmp/a\xff"}, {"focus", nullptr}}),
            "{\"dir\":\"/tmp/a\xEF\xBF\xBD\",\"focus\":null}");
  EXPECT_EQ(event_payload_text("left"), "\"left\"");
}

TEST(UiThread, PostedWorkRunsThereAndNeverInsideTheCaller) {
  const auto ui = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::thread::id where;
  std::thread([&] {
    post_to_ui([&] {
      where = std::this_thread::get_id();
      ++ran;
    });
  }).join();
  ASSERT_TRUE(pump_until([&] { return ran == 1; }));
  EXPECT_EQ(where, ui);

  // Posting from the UI thread itself queues the work behind the caller.
  bool inside = true;
  // Run inside the call, the job would see inside as true and bring ran to 101; queued, it adds 1
  // and gives 2.
  post_to_ui([&] { ran += inside ? 100 : 1; });
  inside = false;
  ASSERT_TRUE(pump_until([&] { return ran >= 2; }));
  EXPECT_EQ(ran, 2);

  // A throwing job does not take the loop down.
  post_to_ui([] { throw std::runtime_error("x"); });
  // ran can reach 3 only if the loop outlives the throwing job queued before this one.
  post_to_ui([&] { ++ran; });
  ASSERT_TRUE(pump_until([&] { return ran == 3; }));
}

}  // namespace
}  // namespace dorvane::shell
