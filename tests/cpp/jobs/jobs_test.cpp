#include "jobs/jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dorvane::jobs {
namespace {

using namespace std::chrono_literals;

// A wake-up that is lost leaves a thread asleep for good: every wait below has a deadline,
// so such a fault fails the test instead of hanging it.
constexpr auto kDeadline = 5s;
// How long a job that must keep waiting is watched; a job that should not run would run
// within this time.
constexpr auto kStillWaiting = 150ms;

// The registry is shared with detached threads, which may outlive a failed test.
std::shared_ptr<Jobs> new_jobs() { return std::make_shared<Jobs>(); }

// Calls wait_for_turn on a thread of its own, as a job thread does; the future is ready
// once the job got its turn.
std::shared_future<void> start_waiting(const std::shared_ptr<Jobs>& jobs, JobId id) {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> f = done->get_future().share();
  std::thread([jobs, id, done] {
    jobs->wait_for_turn(id);
    done->set_value();
  }).detach();
  return f;
}

bool ready(const std::shared_future<void>& f, std::chrono::milliseconds within) {
  return f.wait_for(within) == std::future_status::ready;
}

bool runs(const std::shared_future<void>& f) {
  return ready(f, std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
}
bool still_waiting(const std::shared_future<void>& f) { return !ready(f, kStillWaiting); }

JobId add(Jobs& jobs, std::vector<DeviceId> devices) { return jobs.register_job(std::move(devices)).first; }

TEST(JobIds, StartAtOneAndAreNeverReused) {
  auto jobs = new_jobs();
  const JobId first = add(*jobs, {1});
  EXPECT_EQ(first, 1u);
  jobs->wait_for_turn(first);
  jobs->finish_job(first);
  const JobId copy = add(*jobs, {1});
  const JobId search = add(*jobs, {});
  const JobId next = add(*jobs, {2});
  EXPECT_EQ(copy, 2u);
  EXPECT_EQ(search, 3u);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(jobs->queue_order(), (std::vector<JobId>{2, 3, 4}));
}

TEST(JobIds, UniqueUnderConcurrentRegistration) {
  auto jobs = new_jobs();
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) add(*jobs, {});
    });
  for (auto& t : threads) t.join();
  auto order = jobs->queue_order();
  ASSERT_EQ(order.size(), static_cast<size_t>(kThreads * kEach));
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i + 1);
}

TEST(DeviceRule, DisjointJobsRunSideBySide) {
  auto jobs = new_jobs();
  const JobId a = add(*jobs, {1});
  const JobId b = add(*jobs, {2});
  const auto fa = start_waiting(jobs, a);
  const auto fb = start_waiting(jobs, b);
  EXPECT_TRUE(runs(fa));
  EXPECT_TRUE(runs(fb));
  EXPECT_TRUE(jobs->is_running(a));
  EXPECT_TRUE(jobs->is_running(b));
}

TEST(DeviceRule, SharedDeviceRunsInQueueOrderEvenIfTheLaterAsksFirst) {
  auto jobs = new_jobs();
  const JobId a = add(*jobs, {1, 3});
  const JobId b = add(*jobs, {3});
  // b asks first, but a, earlier in the order, blocks it while a itself still waits.
  const auto fb = start_waiting(jobs, b);
  EXPECT_TRUE(still_waiting(fb));
  const auto fa = start_waiting(jobs, a);
  ASSERT_TRUE(runs(fa));
  EXPECT_TRUE(still_waiting(fb)) << "b runs beside a on a shared device";
  jobs->finish_job(a);
  EXPECT_TRUE(runs(fb)) << "finish_job did not wake the next job";
}

// A runs on device 1; B (1 and 2) then C (2) are queued. C waits behind B although nothing
// runs on device 2; moving C before B lets it start at once, and B then waits for both.
TEST(DeviceRule, EarlierQueuedJobBlocksAndMovingAheadUnblocks) {
  auto jobs = new_jobs();
  const JobId a = add(*jobs, {1});
  const JobId b = add(*jobs, {1, 2});
  const JobId c = add(*jobs, {2});
  ASSERT_TRUE(runs(start_waiting(jobs, a)));
  const auto fb = start_waiting(jobs, b);
  const auto fc = start_waiting(jobs, c);
  EXPECT_TRUE(still_waiting(fc));
  EXPECT_TRUE(still_waiting(fb));

  EXPECT_EQ(jobs->move_job(c, -1), (std::vector<JobId>{a, c, b}));
  EXPECT_TRUE(runs(fc)) << "move_job did not wake the job it let through";
  EXPECT_TRUE(still_waiting(fb));

  jobs->finish_job(a);
  EXPECT_TRUE(still_waiting(fb)) << "b runs beside c on device 2";
  jobs->finish_job(c);
  EXPECT_TRUE(runs(fb));
}

TEST(DeviceRule, SearchesNeitherWaitNorBlock) {
  auto jobs = new_jobs();
  const JobId copy = add(*jobs, {1});
  ASSERT_TRUE(runs(start_waiting(jobs, copy)));
  const JobId search = add(*jobs, {});
  const JobId later_copy = add(*jobs, {2});
  // A job without devices gets its turn at once, even behind a running copy.
  EXPECT_TRUE(runs(start_waiting(jobs, search)));
  // And a search earlier in the order (running or not) delays no copy.
  const JobId queued_search = add(*jobs, {});
  jobs->move_job(queued_search, -100);
  EXPECT_TRUE(runs(start_waiting(jobs, later_copy)));
  EXPECT_EQ(jobs->queue_order().front(), queued_search);
}

TEST(MoveJob, ClampsAndLeavesRunningAndUnknownJobsInPlace) {
  auto jobs = new_jobs();
  const JobId a = add(*jobs, {1});
  const JobId b = add(*jobs, {1});
  const JobId s = add(*jobs, {});
  const JobId c = add(*jobs, {1});
  jobs->wait_for_turn(a);  // a runs
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    JobId id;
    int64_t delta;
    std::vector<JobId> want;
  };
  const Case cases[] = {
      {b, -1, {b, a, s, c}},                                                // b is queued: it may pass the running a
      {b, -1, {b, a, s, c}},                                                // already first: stays first
      {b, 100, {a, s, c, b}},                                               // far beyond the end: last place
      {b, kMin, {b, a, s, c}},                                              // no overflow at the limits
      {b, kMax, {a, s, c, b}}, {c, 0, {a, s, c, b}}, {a, 2, {a, s, c, b}},  // a running job does not move
      {99, -1, {a, s, c, b}},                                               // unknown id: the unchanged order
      {s, 1, {a, c, s, b}},  // searches are in the order and move like the rest
  };
  for (const Case& k : cases) EXPECT_EQ(jobs->move_job(k.id, k.delta), k.want) << "id " << k.id << " delta " << k.delta;
}

TEST(CancelJob, WaitingJobStopsWaitingAndStillBlocksItsDevices) {
  auto jobs = new_jobs();
  const JobId a = add(*jobs, {1});
  const JobId b = add(*jobs, {1});
  const JobId c = add(*jobs, {1});
  ASSERT_TRUE(runs(start_waiting(jobs, a)));
  const auto fb = start_waiting(jobs, b);
  const auto fc = start_waiting(jobs, c);
  EXPECT_TRUE(still_waiting(fb));
  jobs->cancel_job(b);
  EXPECT_TRUE(runs(fb)) << "a cancelled job kept waiting for its turn";
  EXPECT_TRUE(jobs->is_running(b));
  EXPECT_TRUE(jobs->job_control(b)->cancelled.load());
  // c waits for a and for the cancelled b, which still holds device 1.
  jobs->finish_job(a);
  EXPECT_TRUE(still_waiting(fc));
  jobs->finish_job(b);
  EXPECT_TRUE(runs(fc));
}

// The cancellation races with the job going to sleep; a wake-up sent outside the
// registry lock would now and then be lost and leave the job asleep.
TEST(CancelJob, NeverLostWhileTheJobGoesToSleep) {
  auto jobs = new_jobs();
  const JobId holder = add(*jobs, {1});
  jobs->wait_for_turn(holder);
  for (int i = 0; i < 1000; ++i) {
    const JobId id = add(*jobs, {1});
    const auto f = start_waiting(jobs, id);
    if (i % 2) std::this_thread::yield();
    jobs->cancel_job(id);
    ASSERT_TRUE(runs(f)) << "round " << i;
    jobs->finish_job(id);
  }
}

TEST(CancelJob, UnknownIdChangesNothing) {
  auto jobs = new_jobs();
  const JobId a = add(*jobs, {1});
  jobs->cancel_job(a + 1);
  jobs->pause_job(a + 1, true);
  EXPECT_EQ(jobs->job_control(a + 1), nullptr);
  EXPECT_FALSE(jobs->job_control(a)->cancelled.load());
  EXPECT_FALSE(jobs->job_control(a)->paused.load());
  EXPECT_EQ(jobs->queue_order(), std::vector<JobId>{a});
}

// A job thread as the end of the program meets it: it waits for its turn, works until it is
// cancelled (a paused one waits), then takes a while to clean up before it leaves.
struct FakeJob {
  JobId id = 0;
  std::shared_ptr<std::atomic<bool>> cleaned = std::make_shared<std::atomic<bool>>(false);
};
FakeJob start_fake_job(const std::shared_ptr<Jobs>& jobs, std::vector<DeviceId> devices, bool ignores_cancel = false) {
  auto [id, control] = jobs->register_job(std::move(devices));
  FakeJob job{id};
  std::thread([jobs, id, control, cleaned = job.cleaned, ignores_cancel] {
    jobs->wait_for_turn(id);
    while (!control->cancelled.load() || ignores_cancel) {
      control->wait_while_paused();
      std::this_thread::sleep_for(1ms);
      if (ignores_cancel && cleaned->load()) break;  // the test lets it go
    }
    if (!ignores_cancel) {
      std::this_thread::sleep_for(100ms);
      cleaned->store(true);
    }
    jobs->finish_job(id);
  }).detach();
  return job;
}

TEST(CancelAllAndWait, EndsOnlyOnceEveryJobHasCleanedUp) {
  auto jobs = new_jobs();
  const FakeJob running = start_fake_job(jobs, {1});
  const FakeJob queued = start_fake_job(jobs, {1});
  const FakeJob paused = start_fake_job(jobs, {2});
  jobs->pause_job(paused.id, true);
  const FakeJob unstarted{add(*jobs, {3})};  // its thread not begun yet
  for (int i = 0; i < 2000 && !(jobs->is_running(running.id) && jobs->is_running(paused.id)); ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(jobs->is_running(running.id) && !jobs->is_running(queued.id));
  // A job that registers while the program is already ending is cancelled as well.
  FakeJob late;
  std::thread starter([&] {
    std::this_thread::sleep_for(30ms);
    late = start_fake_job(jobs, {4});
  });
  std::thread unstarted_thread([&] {
    std::this_thread::sleep_for(60ms);
    jobs->wait_for_turn(unstarted.id);
    jobs->finish_job(unstarted.id);
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(jobs->cancel_all_and_wait(begin + kDeadline));
  starter.join();
  unstarted_thread.join();
  EXPECT_TRUE(jobs->queue_order().empty());
  for (const FakeJob* j : std::vector<const FakeJob*>{&running, &queued, &paused, &late})
    EXPECT_TRUE(j->cleaned->load()) << "job " << j->id;
  EXPECT_TRUE(jobs->cancel_all_and_wait(std::chrono::steady_clock::now())) << "an empty registry answers at once";
}

TEST(CancelAllAndWait, GivesUpAtTheDeadline) {
  auto jobs = new_jobs();
  const FakeJob stuck = start_fake_job(jobs, {1}, true);
  const FakeJob other = start_fake_job(jobs, {2});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(jobs->cancel_all_and_wait(begin + 300ms));
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
  EXPECT_TRUE(other.cleaned->load());
  EXPECT_EQ(jobs->queue_order(), std::vector<JobId>{stuck.id});
  stuck.cleaned->store(true);
  EXPECT_TRUE(jobs->cancel_all_and_wait(std::chrono::steady_clock::now() + kDeadline));
}

std::shared_future<void> start_pause_wait(const std::shared_ptr<JobControl>& control) {
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> f = done->get_future().share();
  std::thread([control, done] {
    control->wait_while_paused();
    done->set_value();
  }).detach();
  return f;
}

TEST(PauseJob, PausedRunningJobKeepsItsDevicesUntilResumedAndFinished) {
  auto jobs = new_jobs();
  const auto [a, control] = jobs->register_job({1});
  const JobId b = add(*jobs, {1});
  ASSERT_TRUE(runs(start_waiting(jobs, a)));
  jobs->pause_job(a, true);
  const auto paused = start_pause_wait(control);
  const auto fb = start_waiting(jobs, b);
  EXPECT_TRUE(still_waiting(paused));
  EXPECT_TRUE(still_waiting(fb)) << "pausing freed the device";
  EXPECT_TRUE(jobs->is_running(a));

  jobs->pause_job(a, false);
  EXPECT_TRUE(runs(paused)) << "resume did not wake the paused job";
  EXPECT_TRUE(still_waiting(fb));
  jobs->finish_job(a);
  EXPECT_TRUE(runs(fb));
}

TEST(PauseJob, CancelEndsThePauseAndResumingAnUnpausedJobOnlyWakes) {
  auto jobs = new_jobs();
  const auto [id, control] = jobs->register_job({1});
  jobs->pause_job(id, false);  // not paused: nothing changes
  EXPECT_FALSE(control->paused.load());
  EXPECT_TRUE(runs(start_pause_wait(control)));

  jobs->pause_job(id, true);
  const auto f = start_pause_wait(control);
  EXPECT_TRUE(still_waiting(f));
  jobs->cancel_job(id);
  EXPECT_TRUE(runs(f)) << "cancel did not end the pause";
  EXPECT_TRUE(control->paused.load()) << "cancel leaves the paused flag alone";
}

TEST(PauseJob, ResumeNeverLostWhileTheJobGoesToSleep) {
  auto jobs = new_jobs();
  const auto [id, control] = jobs->register_job({});
  for (int i = 0; i < 1000; ++i) {
    jobs->pause_job(id, true);
    const auto f = start_pause_wait(control);
    if (i % 2) std::this_thread::yield();
    jobs->pause_job(id, false);
    ASSERT_TRUE(runs(f)) << "round " << i;
  }
}

TEST(PauseJob, JobControlOutlivesItsEntry) {
  auto jobs = new_jobs();
  const auto [id, control] = jobs->register_job({1});
  const auto looked_up = jobs->job_control(id);
  ASSERT_EQ(looked_up, control);
  jobs->wait_for_turn(id);
  jobs->finish_job(id);
  EXPECT_EQ(jobs->job_control(id), nullptr);
  looked_up->set_paused(true);  // still a valid object for whoever holds a share
  EXPECT_TRUE(control->paused.load());
  EXPECT_TRUE(jobs->queue_order().empty());
}

TEST(NearestExistingAncestor, WalksUpToWhatExists) {
  test::TempDir tmp;
  struct stat st {};
  ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
  const auto dev = static_cast<DeviceId>(st.st_dev);
  EXPECT_EQ(nearest_existing_ancestor(tmp.path()), dev);
  EXPECT_EQ(nearest_existing_ancestor(tmp / "not/yet/there"), dev);
  EXPECT_EQ(nearest_existing_ancestor(tmp / "not/yet/there/"), dev);
  test::write_file(tmp / "file", "x");
  EXPECT_EQ(nearest_existing_ancestor(tmp / "file/below"), dev);  // ENOTDIR walks up too
  ASSERT_EQ(::symlink("/", (tmp / "root-link").c_str()), 0);
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  EXPECT_EQ(nearest_existing_ancestor(tmp / "root-link"), static_cast<DeviceId>(root.st_dev));  // links followed
  EXPECT_EQ(nearest_existing_ancestor("/"), static_cast<DeviceId>(root.st_dev));
  EXPECT_EQ(nearest_existing_ancestor(""), std::nullopt);
}

TEST(NearestExistingAncestor, DeviceListsAreSortedWithoutRepeats) {
  test::TempDir tmp;
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(tmp.path().c_str(), &a), 0);
  if (::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system at /dev/shm";
  const auto da = static_cast<DeviceId>(a.st_dev), db = static_cast<DeviceId>(b.st_dev);
  const auto list = device_list({tmp / "x", "/dev/shm/dorvane-missing/y", tmp.path(), "", "/dev/shm"});
  EXPECT_EQ(list, (std::vector<DeviceId>{std::min(da, db), std::max(da, db)}));
}

}  // namespace
}  // namespace dorvane::jobs
