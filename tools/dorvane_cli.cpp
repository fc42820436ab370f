// dorvane-cli COMMAND [JSON]: runs one command of the back end and prints its answer as
// JSON on standard output, or its error text on standard error (exit status 1). Events
// that arrive while the command runs are printed to standard error.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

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

class PrintingSink final : public dorvane::EventSink {
 public:
  void emit(std::string name, dorvane::Json payload) override {
    std::lock_guard l(m_lock);
    std::cerr << "event " << name << " " << payload.dump() << "\n";
  }

 private:
  std::mutex m_lock;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvane;
  if (argc < 2) {
    std::cerr << "usage: dorvane-cli COMMAND [JSON]\n";
    return 2;
  }
  auto* sink = new PrintingSink;
  auto* ui = new InlineUiInvoker;
  auto* pool = new TaskPool;
  auto* jobs = new jobs::Jobs;
  auto* watchers = new files::Watchers;
  auto* launch = new LaunchInfo;
  char cwd[4096];
  launch->cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
  launch->argv = {"dorvane"};
  const AppHandle app{sink, ui, pool, jobs, watchers, launch};

  commands::Request req;
  req.name = argv[1];
  if (argc > 2) {
    JsonRead read = read_json(argv[2]);
    if (read.fault == JsonFault::invalid) {
      std::cerr << "dorvane-cli: the arguments are not valid JSON\n";
      return 2;
    }
    // A payload nested too deeply is refused by the command itself, as in the window.
    if (read.fault == JsonFault::too_deep)
      req.payload.too_deep = true;
    else
      req.payload.json = std::move(read.value);
  } else {
    req.payload.json = Json::object();
  }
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
  std::fwrite(out.text.data(), 1, out.text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}
