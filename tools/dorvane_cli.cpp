// dorvane-cli [--wait] COMMAND [JSON]: runs one command of the back end and prints its
// answer as JSON on standard output, or its error text on standard error (exit status 1).
// Events that arrive while the command runs are printed to standard error.
//
// With --wait, a command that starts a job or a search is followed to its end: the answer
// and then every event, one "event NAME JSON" line each, go to standard output in the
// order they happened, the last line being the job's "job-done" or the search's
// "search-done". The exit status is 0 only when that job ended neither cancelled nor with
// a failed item; otherwise 1, with one line on standard error saying why. Scripts and
// benchmarks use it to wait for a job and to tell whether it worked.
//
// A command that starts a job (a copy, a move, a pack, an extraction) is answered at once;
// the tool then stays until the job has ended, printing its events. SIGINT, SIGTERM or
// SIGHUP cancel every job and wait (8 s at most) until each has removed what it was
// writing, then end the tool by that signal: it never ends with a half-written file left
// under its final name. A closed output pipe does not end it either.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "core/event_sink.h"
#include "core/json_read.h"
#include "core/task_pool.h"
#include "core/ui_invoker.h"
#include "files/watch.h"
#include "jobs/jobs.h"

namespace {

struct Outcome {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool ok = false;
  std::string text;
};

class WaitingResponder final : public dorvane::commands::Responder {
 public:
  explicit WaitingResponder(Outcome* o) : m_out(o) {}
  void resolve(std::string json) override { finish(true, std::move(json)); }
  void reject(std::string text) override { finish(false, std::move(text)); }

 private:
  void finish(bool ok, std::string text) {
    std::lock_guard l(m_out->lock);
    m_out->ok = ok;
    m_out->text = std::move(text);
    m_out->finished = true;
    m_out->done.notify_all();
  }
  Outcome* m_out;
};

// How the job or search that --wait follows ended.
struct FollowedEnd {
  bool cancelled = false;
  size_t failed = 0;
};

class PrintingSink final : public dorvane::EventSink {
 public:
  // Events go to standard output instead, and are held back until release() has written
  // the command's answer before them.
  void hold_for_transcript() {
    std::lock_guard l(m_lock);
    m_transcript = true;
    m_holding = true;
  }

  // Writes the answer, then the events held so far; later events follow as they come.
  void release(const std::string& answer) {
    std::lock_guard l(m_lock);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    for (const std::string& line : m_held) std::fwrite(line.data(), 1, line.size(), stdout);
    m_held.clear();
    m_holding = false;
    std::fflush(stdout);
  }

  void emit(std::string name, dorvane::Json payload) override {
    std::lock_guard l(m_lock);
    std::string line = fmt::format("event {} {}\n", name, payload.dump());
    if (!m_transcript) {
      std::cerr << line;
    } else if (m_holding) {
      m_held.push_back(std::move(line));
    } else {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    // A job leaves the registry just before its "job-done"; the tool waits for that event
    // too, so that the output ends with it.
    if (payload.is_object() && payload.contains("id") && payload["id"].is_number_unsigned()) {
      const uint64_t id = payload["id"].get<uint64_t>();
      if (name == "job-progress" && !m_done.contains(id)) m_open.insert(id);
      if (name == "job-done") {
        m_open.erase(id);
        m_done.insert(id);
        m_ends[id] = {payload.value("cancelled", false),
                      payload.contains("failed") && payload["failed"].is_array() ? payload["failed"].size() : 0};
        m_changed.notify_all();
      }
      if (name == "search-done") {
        m_ends[id] = {payload.value("cancelled", false), 0};
        m_changed.notify_all();
      }
    }
  }

  // Waits for the "job-done" or "search-done" of id, however long the work takes.
  FollowedEnd wait_for_end_of(uint64_t id) {
    std::unique_lock l(m_lock);
    m_changed.wait(l, [&] { return m_ends.contains(id); });
    return m_ends[id];
  }

  void print(const std::string& line) {
    std::lock_guard l(m_lock);
    std::cerr << line << "\n";
  }

  // Waits until every job that reported has sent its "job-done", or until deadline.
  void wait_for_job_done(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(m_lock);
    m_changed.wait_until(l, deadline, [&] { return m_open.empty(); });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::set<uint64_t> m_open;
  std::set<uint64_t> m_done;
  std::map<uint64_t, FollowedEnd> m_ends;
  bool m_transcript = false;
  bool m_holding = false;
  std::vector<std::string> m_held;
};

// The commands whose answer is the id of a job or search that --wait follows.
bool starts_work(const std::string& command) {
  return command == "start_transfer" || command == "pack_files" || command == "unpack_archive" ||
         command == "start_search";
}

// As long as the window waits at its end.
constexpr auto kEndWait = std::chrono::seconds(8);

// Set once a stop signal was taken: from then on the signal thread ends the process.
std::atomic<bool> g_stopping{false};

// Takes the stop signals, which every thread blocks: cancels the jobs, waits for their
// clean-up, and ends the process by the signal it got.
void stop_on_signal(sigset_t signals, dorvane::jobs::Jobs* jobs, PrintingSink* sink) {
  int sig = 0;
  while (::sigwait(&signals, &sig) != 0) {
  }
  g_stopping = true;
  if (!jobs->cancel_all_and_wait(std::chrono::steady_clock::now() + kEndWait))
    sink->print("dorvane-cli: a cancelled job was still ending when the tool ended");
  std::fflush(stdout);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvane;
  const bool follow = argc > 1 && std::string_view(argv[1]) == "--wait";
  if (follow) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::cerr << "usage: dorvane-cli [--wait] COMMAND [JSON]\n";
    return 2;
  }
  // Blocked before any thread exists, so that every thread inherits the mask and only
  // the signal thread takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, sig);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // An output that nobody reads any more makes a write fail, not the process end with a
  // job in the middle of a file. Programs the back end starts get the default back.
  ::signal(SIGPIPE, SIG_IGN);

  // Made once and never destroyed, like the program's: a job's thread may still be on its
  // way out when main returns. Held in static storage, so that they stay reachable to the
  // end and the leak checker of the sanitized builds counts them as in use.
  static auto* const sink = new PrintingSink;
  static auto* const ui = new InlineUiInvoker;
  static auto* const pool = new TaskPool;
  static auto* const jobs = new jobs::Jobs;
  static auto* const watchers = new files::Watchers;
  static auto* const launch = new LaunchInfo;
  char cwd[4096];
  launch->cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
  launch->argv = {"dorvane"};
  const AppHandle app{sink, ui, pool, jobs, watchers, launch};
  std::thread(stop_on_signal, stop_signals, jobs, sink).detach();

  commands::Request req;
  req.name = argv[1];
  if (argc > 2) {
    JsonRead read = read_json(argv[2]);
    if (read.fault == JsonFault::invalid) {
      std::cerr << "dorvane-cli: the arguments are not valid JSON\n";
      return 2;
    }
    // A payload nested too deeply is refused by the command itself, as in the window.
    if (read.fault == JsonFault::too_deep) req.payload.too_deep = true;
    else req.payload.json = std::move(read.value);
  } else {
    req.payload.json = Json::object();
  }
  const bool transcript = follow && starts_work(req.name);
  if (transcript) sink->hold_for_transcript();
  Outcome out;
  req.responder = std::make_unique<WaitingResponder>(&out);
  if (!commands::dispatch_command(app, req)) {
    std::cerr << commands::unknown_command_text(req.name) << "\n";
    return 1;
  }
  std::unique_lock l(out.lock);
  out.done.wait(l, [&] { return out.finished; });
  if (!out.ok) {
    std::cerr << out.text << "\n";
    return 1;
  }
  int status = 0;
  if (transcript) {
    sink->release(out.text);
    const Json answer = Json::parse(out.text, nullptr, false);
    if (answer.is_number_unsigned()) {
      const uint64_t id = answer.get<uint64_t>();
      const FollowedEnd end = sink->wait_for_end_of(id);
      if (end.cancelled) {
        sink->print(fmt::format("dorvane-cli: job {} was cancelled", id));
        status = 1;
      } else if (end.failed > 0) {
        sink->print(fmt::format("dorvane-cli: job {} ended with {} failed item(s)", id, end.failed));
        status = 1;
      }
    }
  } else {
    std::fwrite(out.text.data(), 1, out.text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // The jobs the command started run to their end; a signal ends them early.
  while (!jobs->wait_until_idle(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
  }
  sink->wait_for_job_done(std::chrono::steady_clock::now() + kEndWait);
  // A signal taken meanwhile ends the process by that signal, on its own thread.
  while (g_stopping) ::pause();
  return status;
}
