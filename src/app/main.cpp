// Dorvane's entry: carries legacy folders over, creates the application state, builds the
// context on its own thread, settles which instance runs, and then runs the window "main"
// until it closes.
//
// Exit statuses: 0 after the window closed, and after a later launch handed its command
// line to the running instance; 101 when start-up fails before the loop runs; 1 when the
// window cannot be made ("Failed to setup app: ...").
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/migration.h"
#include "core/app_handle.h"
#include "core/config.h"
#include "core/task_pool.h"
#include "files/paths.h"
#include "files/startup.h"
#include "files/watch.h"
#include "jobs/jobs.h"
#include "shell/color_scheme.h"
#include "shell/event_pump.h"
#include "shell/paint_environment.h"
#include "shell/schemes.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/ui_thread.h"
#ifdef DORVANE_AUTOMATION
#include "shell/automation.h"
#endif

namespace {

using namespace dorvane;

constexpr int kStartupFailed = 101;
constexpr int kNoWindow = 1;

// The working folder as bytes, or none when it cannot be determined.
std::optional<std::string> current_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The window a second launch brings forward. UI thread only.
shell::Shell* g_main_window = nullptr;

#ifdef DORVANE_AUTOMATION
bool asks_for(const std::vector<std::string>& argv, const std::string& option) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == option) return true;
  }
  return false;
}
bool asks_for_automation(const std::vector<std::string>& argv) { return asks_for(argv, "--automation"); }
#endif

}  // namespace

int main(int argc, char** argv) {
  // Writes to a program that went away (a tool that exits before reading its input) must
  // give an error, not end Dorvane.
  ::signal(SIGPIPE, SIG_IGN);

  // Before any thread starts (setenv is not thread-safe) and before GTK reads its own.
  shell::set_painting_environment();

  // Blocks of 128 KiB and more (a listing's read buffer, a big answer's text) get pages of
  // their own, given back as soon as they are freed. Left to itself glibc raises that limit
  // once the first such block is freed and keeps the next ones in the arena of the thread
  // that used them: about a megabyte for each pool thread that ever listed a folder, held
  // for as long as the window stays open.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  // Our own copy of the command line, before GTK could see it; the page asks for the
  // location it names once it has loaded. Made once and never destroyed, like the state
  // below.
  static auto* const launch = new LaunchInfo;
  launch->argv.assign(argv, argv + argc);
  const std::optional<std::string> cwd = current_dir();
  launch->cwd = cwd.value_or("/");

  // Legacy folders, with the folders looked up before the first rename.
  const auto config_dir = files::config_dir();
  const auto data_dir = files::data_dir();
  const auto cache_dir = files::cache_dir();
  app::migrate_legacy_folders(app::legacy_folders(config_dir, data_dir, cache_dir));

  // The application state: created once, never destroyed (detached job, watcher and audio
  // threads may outlive main). Held in static storage, so that it stays reachable to the
  // end and the leak checker of the sanitized builds counts it as in use.
  static auto* const events = new shell::PageEventSink;
  static auto* const ui = new shell::MainLoopInvoker;
  static auto* const tasks = new TaskPool;
  static auto* const jobs = new jobs::Jobs;
  static auto* const watchers = new files::Watchers;
  const AppHandle app{events, ui, tasks, jobs, watchers, launch};

  auto context = app::build_context_on_thread();
  if (!context) {
    print_line(context.error());
    return kStartupFailed;
  }

  // One instance per user: a later launch hands its command line over and ends here,
  // before any window exists (so it needs no display).
  GDBusConnection* bus = shell::session_bus();
  auto role = shell::claim_instance(bus, kAppId, launch->argv, cwd,
                                    [app](std::vector<std::string> args, std::string from) {
                                      files::handle_second_instance(app, args, from, [] {
                                        if (g_main_window != nullptr) g_main_window->raise();
                                      });
                                    });
  if (!role) {
    print_line("error while running Dorvane: " + role.error());
    return kStartupFailed;
  }
  if (*role == shell::InstanceRole::Forwarded) return 0;

  // GTK must not parse (or strip) our arguments: every argument is the page's to read.
  g_set_prgname(std::string(kProductName).c_str());
  g_set_application_name(std::string(kDisplayName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    print_line(std::string("Failed to setup app: cannot open display") +
               (display && *display ? std::string(": ") + display : std::string()));
    return kNoWindow;
  }
  shell::follow_color_scheme(bus);

  shell::ShellConfig config;
  config.window = context->window;
  config.page_uri = context->page_uri;
  config.icon_pngs = context->icon_pngs;
  if (data_dir) config.data_dir = files::join_path(*data_dir, kAppId);
  if (cache_dir) config.cache_dir = files::join_path(*cache_dir, kAppId);
  config.audio = shell::audio_file_server();
#ifdef DORVANE_AUTOMATION
  config.automation = asks_for_automation(launch->argv);
#endif
  auto window = shell::Shell::create(app, *events, std::move(config));
  if (!window) {
    print_line("Failed to setup app: " + window.error());
    return kNoWindow;
  }
  std::unique_ptr<shell::Shell> main_window = std::move(*window);
#ifdef DORVANE_AUTOMATION
  if (asks_for_automation(launch->argv)) shell::enable_automation(*main_window);
  if (asks_for(launch->argv, "--probe-first-rows")) shell::probe_first_rows(*main_window);
#endif
  g_main_window = main_window.get();
  main_window->run();
  g_main_window = nullptr;
  main_window.reset();
  return 0;
}
