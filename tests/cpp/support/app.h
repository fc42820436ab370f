#pragma once
// One set of application objects for a whole test process, for suites that call commands
// the way the running program does. They are never destroyed, like the program's own:
// task, job and watcher threads may outlive a test.
//
// Header-only on purpose: the support library links only the core, and only the suites
// that include this also link the job registry and the folder watchers.
#include "core/app_handle.h"
#include "core/event_sink.h"
#include "core/task_pool.h"
#include "core/ui_invoker.h"
#include "files/watch.h"
#include "jobs/jobs.h"

namespace dorvane::test {

// The objects behind it: a recording event sink, an inline UI invoker, a task pool, a job
// registry and folder watchers; launched as "dorvane" from "/".
inline AppHandle leaked_app() {
  static auto* sink = new RecordingEventSink;
  static auto* ui = new InlineUiInvoker;
  static auto* pool = new TaskPool;
  static auto* jobs = new jobs::Jobs;
  static auto* watchers = new files::Watchers;
  static auto* launch = new LaunchInfo{{"dorvane"}, "/"};
  return AppHandle{sink, ui, pool, jobs, watchers, launch};
}

}  // namespace dorvane::test
