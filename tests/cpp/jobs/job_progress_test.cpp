// The progress reporter and the job events: key orders, the 100 ms cap on unforced
// reports, records and the pack/extract ending.
#include "jobs/job_progress.h"

#include <thread>

#include <gtest/gtest.h>

#include "jobs/job_events.h"
#include "jobs/job_thread.h"
#include "support/wire_print.h"

using namespace dorvane;
using namespace dorvane::jobs;
using namespace std::chrono_literals;

namespace {

// Collects the keys in the order the object iterates them, so comparing the result with a list
// checks their order as well as their presence.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

// The callback handed to the reporter holds a pointer to this object. It must therefore outlive
// the JobProgress that make returns and stay at its address; the tests declare it first, so it is
// destroyed last.
struct Captured {
  std::vector<JobProgressPayload> reports;
  // The default argument is evaluated on each call, so every reporter made without a control gets
  // a fresh one, and no pause or cancel carries over.
  JobProgress make(std::shared_ptr<JobControl> control = std::make_shared<JobControl>()) {
    JobProgress p(7, false, ConflictPolicy::Skip, VerifyHash::Blake3, std::move(control),
                  [this](const JobProgressPayload& r) { reports.push_back(r); });
    return p;
  }
};

}  // namespace

TEST(JobEvents, KeysInWireOrder) {
  FileStatus f{"/a", "/b", RecordStatus::Failed, 3, std::string("boom")};
  JobProgressPayload p;
  p.id = 1;
  p.op = JobOp::Copy;
  p.state = JobState::Queued;
  p.phase = JobPhase::Copying;
  p.files = {f};
  JobDonePayload d;
  d.id = 1;
  d.op = JobOp::Move;
  d.failed = {f};

  EXPECT_EQ(keys_of(to_json(f)), (std::vector<std::string>{"src", "dst", "status", "size", "error"}));
  EXPECT_EQ(keys_of(to_json(p)),
            (std::vector<std::string>{"id", "op", "state", "phase", "current", "doneBytes", "verifiedBytes",
                                      "totalBytes", "verify", "doneFiles", "totalFiles", "files"}));
  EXPECT_EQ(keys_of(to_json(d)), (std::vector<std::string>{"id", "op", "verify", "cancelled", "doneFiles", "skipped",
                                                           "verified", "failed"}));
  // The whole text also fixes the values of fields left unset: verify goes out as null and current
  // as an empty string, with neither key dropped.
  EXPECT_EQ(to_json(p).dump(), R"({"id":1,"op":"copy","state":"queued","phase":"copying","current":"","doneBytes":0,)"
                               R"("verifiedBytes":0,"totalBytes":0,"verify":null,"doneFiles":0,"totalFiles":0,)"
                               R"("files":[{"src":"/a","dst":"/b","status":"failed","size":3,"error":"boom"}]})");
  // With a hash chosen, verify changes from null to the hash's name; an emptied failure list is
  // still sent, as [].
  d.verify = VerifyHash::Sha256;
  d.failed.clear();
  EXPECT_EQ(
      to_json(d).dump(),
      R"({"id":1,"op":"move","verify":"sha256","cancelled":false,"doneFiles":0,"skipped":0,"verified":0,"failed":[]})");
  FileStatus ok{"/a", "/b", RecordStatus::Done, 0, std::nullopt};
  EXPECT_TRUE(to_json(ok)["error"].is_null());
}

// The page reads these words as they are written here.
TEST(JobEvents, EveryWordGoesOutUnderItsWireName) {
  const std::pair<JobOp, const char*> ops[] = {
      {JobOp::Copy, "copy"}, {JobOp::Move, "move"}, {JobOp::Pack, "pack"}, {JobOp::Extract, "extract"}};
  // Both payloads carry the operation and are converted separately, so each word is checked in
  // both.
  for (const auto& [op, name] : ops) {
    JobProgressPayload p;
    p.op = op;
    JobDonePayload d;
    d.op = op;
    EXPECT_EQ(to_json(p)["op"], name);
    EXPECT_EQ(to_json(d)["op"], name);
  }
  const std::pair<JobState, const char*> states[] = {{JobState::Queued, "queued"},
                                                     {JobState::Running, "running"},
                                                     {JobState::Paused, "paused"},
                                                     {JobState::Done, "done"},
                                                     {JobState::Cancelled, "cancelled"}};
  for (const auto& [state, name] : states) {
    JobProgressPayload p;
    p.state = state;
    EXPECT_EQ(to_json(p)["state"], name);
  }
  const std::pair<JobPhase, const char*> phases[] = {{JobPhase::Copying, "copying"},
                                                     {JobPhase::Verifying, "verifying"},
                                                     {JobPhase::Packing, "packing"},
                                                     {JobPhase::Extracting, "extracting"}};
  for (const auto& [phase, name] : phases) {
    JobProgressPayload p;
    p.phase = phase;
    EXPECT_EQ(to_json(p)["phase"], name);
  }
  const std::pair<RecordStatus, const char*> statuses[] = {{RecordStatus::Done, "done"},
                                                           {RecordStatus::Verified, "verified"},
                                                           {RecordStatus::Complete, "complete"},
                                                           {RecordStatus::Skipped, "skipped"},
                                                           {RecordStatus::Failed, "failed"}};
  for (const auto& [status, name] : statuses) EXPECT_EQ(to_json(FileStatus{"/a", "/b", status, 0, {}})["status"], name);
}

// Runs on a clock the test moves by hand, so the limits can be met to the millisecond without
// sleeping.
TEST(JobProgress, UnforcedReportsAreCappedAt100ms) {
  Captured c;
  JobProgress p = c.make();
  JobProgress::Clock::time_point t{};
  // Captured by reference: each later step of t moves the reporter's clock too.
  p.now = [&] { return t; };
  // Puts the last report on the same fake clock, so every interval below is a difference between
  // two values of t.
  p.last_report = t;

  p.emit(true);  // forced: always sent
  ASSERT_EQ(c.reports.size(), 1u);
  // A record sends nothing by itself; it waits for the next report that goes out.
  p.record("/s/1", "/d/1", RecordStatus::Done, 1);
  t += 50ms;
  p.emit(false);  // too soon
  EXPECT_EQ(c.reports.size(), 1u);
  t += 49ms;
  p.emit(false);  // 99 ms
  EXPECT_EQ(c.reports.size(), 1u);
  p.record("/s/2", "/d/2", RecordStatus::Failed, 2, "x");
  t += 1ms;
  p.emit(false);  // exactly 100 ms: sent, with both records made meanwhile
  ASSERT_EQ(c.reports.size(), 2u);
  ASSERT_EQ(c.reports[1].files.size(), 2u);
  EXPECT_EQ(c.reports[1].files[0].src, "/s/1");
  EXPECT_EQ(c.reports[1].files[1].status, RecordStatus::Failed);
  t += 10ms;
  p.emit(true);  // forced 10 ms later: sent, no records repeated, restarts the interval
  ASSERT_EQ(c.reports.size(), 3u);
  EXPECT_TRUE(c.reports[2].files.empty());
  // Now 95 ms after the forced report but 105 ms after the unforced one before it. Staying silent
  // here shows that the interval is counted from the forced report.
  t += 95ms;
  p.emit(false);
  EXPECT_EQ(c.reports.size(), 3u);

  // A thousand unforced reports over 1 s of fake time give at most 10 (+1) reports.
  size_t before = c.reports.size();
  // Here t is 205 ms and the last report was at 110 ms. The loop runs to 1205 ms, so reports fall
  // due at 210, 310 and so on up to 1110 ms: ten of them, inside the bounds below.
  for (int i = 0; i < 1000; ++i) {
    t += 1ms;
    p.emit(false);
  }
  EXPECT_GE(c.reports.size() - before, 9u);
  EXPECT_LE(c.reports.size() - before, 11u);
  // Sending a report empties the waiting records but not the list of failures, which the final
  // summary still needs.
  EXPECT_EQ(p.failed.size(), 1u);
  EXPECT_EQ(p.job_done_summary().failed.size(), 1u);
}

TEST(JobProgress, RecordRepairsPathsAndKeepsFailures) {
  Captured c;
  JobProgress p = c.make();
  // The byte FF can never occur in UTF-8, and E2 82 is a three-byte character cut short. Each
  // becomes one U+FFFD (EF BF BD), and the A that follows the cut is kept. The literal is split
  // because the A would otherwise be read as one more hex digit of the escape.
  p.record("/a/\xff.txt",
           "/b/\xE2\x82"
           "A",
           RecordStatus::Failed, 5, "e");
  p.record("/a/x", "/b/x", RecordStatus::Skipped, 1);
  ASSERT_EQ(p.pending.size(), 2u);
  EXPECT_EQ(p.pending[0].src, "/a/\xEF\xBF\xBD.txt");
  EXPECT_EQ(p.pending[0].dst,
            "/b/\xEF\xBF\xBD"
            "A");
  // Both records wait in pending, but only the failed one is also kept in the list of failures.
  EXPECT_EQ(p.failed.size(), 1u);
  EXPECT_EQ(p.skipped, 0u);  // counters belong to the caller
  EXPECT_EQ(p.done_files, 0u);
}

// Kind 0 is success, 1 a failure with a text and 2 a cancellation. Each must end in exactly one
// report.
TEST(JobProgress, FinishWithResultOutcomes) {
  for (int kind = 0; kind < 3; ++kind) {
    Captured c;
    JobProgress p = c.make();
    // The override takes the place of the operation chosen by the constructor's flag.
    p.op_override = JobOp::Pack;
    p.total_bytes = 10;
    p.total_files = 2;
    // The branches have different types, so each is turned into a Status to give the conditional a
    // common one.
    const Status outcome = kind == 0 ? Status{} : kind == 1 ? Status(fail("disk on fire")) : Status(fail_cancelled());
    finish_with_result(p, "/x.zip", outcome);
    ASSERT_EQ(c.reports.size(), 1u);
    const auto& r = c.reports[0];
    // The state is Done for all three outcomes; what tells them apart is the record in files, or
    // its absence.
    EXPECT_EQ(r.state, JobState::Done);
    EXPECT_EQ(r.op, JobOp::Pack);
    if (kind == 0) {
      ASSERT_EQ(r.files.size(), 1u);
      EXPECT_EQ(r.files[0].status, RecordStatus::Done);
      // Nothing was counted as done beforehand, so the 10 bytes and 2 files come from the totals,
      // which success copies into the done counters.
      EXPECT_EQ(r.files[0].size, 10u);
      EXPECT_EQ(r.done_bytes, 10u);
      EXPECT_EQ(r.done_files, 2u);
    } else if (kind == 1) {
      ASSERT_EQ(r.files.size(), 1u);
      EXPECT_EQ(r.files[0].error, "disk on fire");
      // A failed archive is recorded with size 0, not with the 10 bytes that were planned.
      EXPECT_EQ(r.files[0].size, 0u);
    } else {
      EXPECT_TRUE(r.files.empty());
    }
  }
}

TEST(JobProgress, SetCurrentWaitsOutPauseAndAnswersCancel) {
  auto control = std::make_shared<JobControl>();
  // The callback runs on the thread that calls set_current while the resumer reads the list, so
  // both take this lock.
  std::mutex m;
  std::vector<JobState> states;
  JobProgress p(3, true, ConflictPolicy::Skip, std::nullopt, control, [&](const JobProgressPayload& r) {
    std::lock_guard l(m);
    states.push_back(r.state);
  });
  control->set_paused(true);
  // Resumes the job only after a first report has arrived. This proves that set_current announces
  // the pause before it goes to sleep on it.
  std::thread resumer([&] {
    for (;;) {
      {
        std::lock_guard l(m);
        if (!states.empty()) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    // The lock is released before each sleep and before this call, so the callback is never kept
    // from adding its report.
    control->set_paused(false);
  });
  // Returns true when the job may go on, which here is only after the resumer has ended the pause.
  EXPECT_TRUE(p.set_current(JobPhase::Extracting, "a.txt", 42));
  resumer.join();
  EXPECT_EQ(states.front(), JobState::Paused);
  EXPECT_EQ(p.state, JobState::Running);
  EXPECT_EQ(p.phase, JobPhase::Extracting);
  EXPECT_EQ(p.done_bytes, 42u);
  // No override is set, so the operation follows from the constructor's second argument: true
  // means a move.
  EXPECT_EQ(p.op(), JobOp::Move);
  control->cancel();
  EXPECT_FALSE(p.set_current(JobPhase::Extracting, "b.txt", 43));
  EXPECT_TRUE(p.job_done_summary().cancelled);
}

TEST(JobProgress, RetryDelayEndsAtOnceOnCancel) {
  auto control = std::make_shared<JobControl>();
  JobProgress p(3, false, ConflictPolicy::Skip, std::nullopt, control, nullptr);
  p.retry_delay = 30ms;
  const auto t0 = std::chrono::steady_clock::now();
  // False means that the delay ran its full length, true that a cancel cut it short.
  EXPECT_FALSE(p.wait_retry_delay());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  p.retry_delay = std::chrono::seconds(60);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    control->cancel();
  });
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_TRUE(p.wait_retry_delay());
  canceller.join();
  // The bound is half the delay: wide enough for a slow machine, yet out of reach for a wait that
  // sleeps through the cancel after 20 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(30));
}

// Takes a job through its whole life with a body that throws. The exception must become an
// ordinary failure record, and the job must still leave the queue, or later jobs on device 1 would
// wait behind it.
TEST(JobThread, ExceptionInBodyStillLeavesTheRegistry) {
  Jobs jobs;
  RecordingEventSink sink;
  auto [id, control] = jobs.register_job({1});
  JobProgress p(id, false, ConflictPolicy::Skip, std::nullopt, control, job_progress_emitter(sink));
  JobLife life;
  life.failure_path = "/dest";
  // Totals are counted before the first report, which is why the queued event already carries 4
  // files.
  life.count_totals = [](JobProgress& pr) { pr.total_files = 4; };
  life.body = [](JobProgress&) { throw std::runtime_error("bad things"); };
  run_job_life(jobs, sink, p, life);
  EXPECT_TRUE(jobs.queue_order().empty());
  const auto ev = sink.events();
  // Queued, done and the closing job-done event. No running report comes between them, as the body
  // throws before it reports anything.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "job-progress");
  EXPECT_EQ(ev[0].payload["state"], "queued");
  EXPECT_EQ(ev[0].payload["totalFiles"], 4);
  EXPECT_EQ(ev[1].payload["state"], "done");
  EXPECT_EQ(ev[1].payload["files"][0]["error"], "internal error: bad things");
  EXPECT_EQ(ev[2].name, "job-done");
  // The failure made from the exception reaches the summary too, not just the last progress
  // report.
  EXPECT_EQ(ev[2].payload["failed"].size(), 1u);
}
