/*
 * Fills in the window's description and checks that the embedded page can be used, on a
 * short-lived thread with a larger stack. The Job lives on the caller's stack: the thread writes
 * it and the caller reads it only after the join, so it needs no lock.
 */
#include "app/context.h"

#include <pthread.h>

#include <optional>

#include <fmt/format.h>

#include "assets/assets.h"
#include "core/config.h"
#include "core/syserr.h"
#include "shell/icon.h"
#include "shell/schemes.h"

namespace dorvane::app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

constexpr std::string_view kPageFiles[] = {"/index.html",      "/style.css",        "/app.js",
                                           "/audio-worker.js", "/about-splash.png", "/about-splash@2x.png"};

struct Job {
  std::optional<Result<AppContext>> result;
};

void* run_build(void* data) {
  auto* job = static_cast<Job*>(data);
  // An exception that left a thread's start function would end the process, so it is turned into a
  // failed result here.
  try {
    job->result = build_context();
  } catch (const std::exception& e) {
    job->result = fail(e.what());
  } catch (...) {
    job->result = fail("unknown failure");
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_context() {
  AppContext ctx;
  ctx.window.label = "main";
  ctx.window.title = std::string(kDisplayName);
  ctx.window.width = 1400;
  ctx.window.height = 860;
  ctx.window.min_width = 800;
  ctx.window.min_height = 480;
  ctx.page_uri = std::string(shell::kPageUri);
  ctx.icon_pngs = shell::window_icon_pngs();
  for (std::string_view key : kPageFiles) {
    if (assets::find_asset(key) == nullptr) return fail(fmt::format("the page file {} is not built in", key));
  }
  // Presence was checked for every page file above; decoding is tried on index.html alone.
  if (!assets::decompress(*assets::find_asset("/index.html"))) return fail("the built-in page does not decode");
  if (assets::content_security_policy().empty()) return fail("the page has no content security policy");
  return ctx;
}

Result<AppContext> build_context_on_thread() {
  Job job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // The pthread calls return their error number, so err carries it to the message; a refused stack
  // size skips the creation.
  if (err == 0) err = pthread_create(&thread, &attr, run_build, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(fmt::format("unable to create thread with 8MiB stack: {}", sys_error_text(err)));
  pthread_join(thread, nullptr);
  // An empty optional means the thread stored no result; a failed Result inside it carries
  // build_context's own reason.
  if (!job.result || !*job.result) {
    return fail(fmt::format("the generated application context failed during its creation: {}",
                            job.result ? job.result->error() : "no result"));
  }
  return std::move(**job.result);
}

}  // namespace dorvane::app
