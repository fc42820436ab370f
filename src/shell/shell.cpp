#include "shell/shell.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib-unix.h>

#include <fmt/format.h>

#include "shell/single_instance.h"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would shadow ours
#endif
#include <gtk/gtk.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"
#include "jobs/jobs.h"
#include "shell/answer_store.h"
#include "shell/glib_ref.h"
#include "shell/ui_thread.h"

namespace dorvane::shell {
namespace {

// An answer at least this long (a big folder's listing) leaves megabytes freed in the
// allocator's arenas, which glibc keeps for later instead of giving them back.
constexpr size_t kLargeAnswerBytes = size_t{1} << 20;

// Gives the memory freed after large answers back to the system, once, a moment after the
// answer went out: by then the task that built it has freed its buffers too. A file manager
// stays open all day, and what a 100,000-entry folder needed should not stay with it. UI
// thread only.
void release_freed_memory_soon() {
  static bool pending = false;
  if (pending) return;
  pending = true;
  g_timeout_add_full(
      G_PRIORITY_LOW, 1000,
      [](gpointer) -> gboolean {
        pending = false;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// An answer at least this long goes to the page through the page scheme (see answer_store.h)
// instead of in the reply itself. Handing over a reply costs the UI thread about 5 ms per MB
// in two pieces (making the script string, then WebKit copying it out): fine for a
// 100,000-entry folder (10 MB), but at 100 MB the window would stop for a quarter of a second
// twice. The scheme costs the UI thread next to nothing per loop iteration, but delivers
// more slowly (a 10 MB answer reaches the page about 20 ms later).
constexpr size_t kStreamedAnswerBytes = size_t{16} << 20;

using ReplyRef = GRef<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;

// Answers one posted message through WebKit's reply object. The answer may come from any
// thread; the reply and the script context are touched on the UI thread only: their
// references move, untouched, to the work posted there, and are dropped there.
class ScriptReplyResponder final : public commands::Responder {
 public:
  ScriptReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<AnswerStore> answers)
      : m_reply(ReplyRef::share(reply)),
        m_context(ObjectRef<JSCContext>::share(context)),
        m_answers(std::move(answers)) {}
  ~ScriptReplyResponder() override {
    if (!m_done.load()) finish(err_envelope("internal error: the call ended without an answer"));
  }
  void resolve(std::string json_text) override { finish(ascii_json(ok_envelope(json_text))); }
  void reject(std::string text) override { finish(ascii_json(err_envelope(text))); }
  std::string answer_head() const override { return std::string(commands::kOkEnvelopeHead); }
  void resolve_written(std::string head_and_answer, bool ascii) override {
    finish(commands::close_ok_envelope(std::move(head_and_answer), ascii));
  }

 private:
  void finish(std::string envelope) {
    if (m_done.exchange(true)) return;
    invoke_on_ui([reply = std::move(m_reply), context = std::move(m_context), answers = std::move(m_answers),
                  envelope = std::move(envelope)]() mutable {
      const size_t size = envelope.size();
      ObjectRef<JSCValue> value;
      if (size >= kStreamedAnswerBytes) {
        const int64_t now = g_get_monotonic_time();
        if (auto address = answers->put(std::move(envelope), now)) {
          value = ObjectRef<JSCValue>::adopt(jsc_value_new_string(context.get(), fetch_envelope(*address).c_str()));
          forget_unread_answers_later(answers);
        }
      }
      if (!value) {
        // From bytes with their length: several times faster than from a C string, and the
        // string the page gets is the same.
        g_autoptr(GBytes) bytes = g_bytes_new_static(envelope.data(), envelope.size());
        value = ObjectRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(context.get(), bytes));
      }
      // WebKit copying a large string out costs about as much again as making it: that half
      // waits for the next loop iteration, so that what the window has to do goes in between.
      auto hand_over = [reply = std::move(reply), context = std::move(context), value = std::move(value), size] {
        webkit_script_message_reply_return_value(reply.get(), value.get());
        if (size >= kLargeAnswerBytes) release_freed_memory_soon();
      };
      if (size >= kLargeAnswerBytes) {
        post_to_ui(std::move(hand_over));
      } else {
        hand_over();
      }
    });
  }

  // Drops a kept answer the page never fetched (it went away meanwhile), a while after its
  // lifetime ended. UI thread.
  static void forget_unread_answers_later(const std::shared_ptr<AnswerStore>& answers) {
    g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>(kAnswerLifetimeUs / 1000 + 1000),
        [](gpointer data) -> gboolean {
          static_cast<std::shared_ptr<AnswerStore>*>(data)->get()->drop_expired(g_get_monotonic_time());
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<AnswerStore>(answers),
        [](gpointer data) { delete static_cast<std::shared_ptr<AnswerStore>*>(data); });
  }

  ReplyRef m_reply;
  ObjectRef<JSCContext> m_context;
  std::shared_ptr<AnswerStore> m_answers;
  std::atomic<bool> m_done{false};
};

constexpr int64_t kCrashWindowUs = 30'000'000;

// How long the end of the program waits for WebKit's own processes and the cancelled jobs
// to finish.
constexpr int64_t kShutdownWaitUs = 8'000'000;

// The parent pid and state letter of a process, from /proc/<pid>/stat; none when it is gone.
struct ProcState {
  pid_t ppid = 0;
  char state = 0;
};
std::optional<ProcState> proc_state(pid_t pid) {
  // Close-on-exec, as every descriptor the program opens: a child started from another
  // thread meanwhile must not inherit it.
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::string text;
  if (UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); fd) {
    char chunk[512];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        text.append(chunk, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  // The name between the parentheses may hold anything, ")" too: read after the last one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return std::nullopt;
  ProcState st;
  st.state = text[close + 2];
  st.ppid = static_cast<pid_t>(std::atol(text.c_str() + close + 4));
  return st;
}

// WebKit's helpers among our children: its web, network and GPU processes, or the sandbox
// that wraps them. Children the program starts itself (tools, jobs) are not among them.
bool is_webkit_helper(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  const std::string name = exe.filename().string();
  return name.starts_with("WebKit") || name == "bwrap" || name == "xdg-dbus-proxy";
}

std::vector<pid_t> webkit_children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
    const auto st = proc_state(pid);
    if (st && st->ppid == self && st->state != 'Z' && is_webkit_helper(pid)) found.push_back(pid);
  }
  return found;
}

// Whether a helper still runs: not reaped, not a zombie, and still ours.
bool still_running(pid_t pid) {
  const auto st = proc_state(pid);
  return st && st->state != 'Z' && st->ppid == ::getpid();
}

// Runs the main context until every helper in `pids` has ended, or `limit_us` has passed.
// Their last messages (the network process writing local storage out, among them) travel
// through this context, so it must keep running while they finish.
bool wait_for_helpers(const std::vector<pid_t>& pids, int64_t limit_us) {
  const int64_t end = g_get_monotonic_time() + limit_us;
  const auto all_ended = [&pids] {
    for (pid_t pid : pids)
      if (still_running(pid)) return false;
    return true;
  };
  // Wakes the context now and then, to look at the processes again.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ended = all_ended();
  while (!ended && g_get_monotonic_time() < end) {
    g_main_context_iteration(nullptr, TRUE);
    ended = all_ended();
  }
  g_source_remove(tick);
  return ended;
}
constexpr int kMaxCrashReloads = 3;

// How long the page has to answer whether work holds the window open. A page that does not
// answer in time (hung, or not loaded yet) holds nothing: the window closes.
constexpr int64_t kCloseAnswerUs = 3'000'000;
// While the page finishes such work (a multi-rename putting its files under their new names)
// the window waits as long as the page keeps calling the program, as each rename does, but
// closes when it has been quiet this long: a page that stopped answering cannot keep it.
constexpr int64_t kCloseQuietUs = 15'000'000;
// And whatever the page does, the window closes this long after it was asked to.
constexpr int64_t kCloseFinishLimitUs = 600'000'000;

#ifdef NDEBUG
constexpr bool kDebugView = false;
#else
constexpr bool kDebugView = true;
#endif

}  // namespace

// The GObject signal handlers, with access to the shell's insides.
struct ShellSignals {
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<Shell*>(data);
    auto responder = std::make_unique<ScriptReplyResponder>(reply, jsc_value_get_context(value), self->m_answers);
    // The content manager serves every document of the view; only our own page may reach
    // the program.
    const char* uri = self->m_view ? webkit_web_view_get_uri(self->m_view.get()) : nullptr;
    if (uri == nullptr || !is_page_uri(uri)) {
      responder->reject("this page may not call the program");
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      responder->reject("malformed bridge message");
      return TRUE;
    }
    self->m_page_called_us = g_get_monotonic_time();
    char* text = jsc_value_to_string(value);
    handle_bridge_message(self->m_app, *self, text ? text : "", std::move(responder));
    // The message may hold a passphrase (unlock_volume): our copy of it does not outlive
    // the call.
    if (text) explicit_bzero(text, std::strlen(text));
    g_free(text);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // A link, a script or a file dropped from another program must never replace the
        // page: the view shows our own origin and nothing else.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_page_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
      default: return FALSE;
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return kDebugView ? FALSE : TRUE;  // the page draws its own menu
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A page that was to answer, or to finish before closing, is gone: nothing holds the window.
    if (self->m_closing == Shell::Closing::asking || self->m_closing == Shell::Closing::finishing) {
      self->close_now();
      return;
    }
    // Reload, which starts the page again from its stored state; but a page that keeps
    // crashing is not reloaded in a loop.
    const int64_t now = g_get_monotonic_time();
    if (now - self->m_crash_window_start > kCrashWindowUs) {
      self->m_crash_window_start = now;
      self->m_crash_reloads = 0;
    }
    if (++self->m_crash_reloads > kMaxCrashReloads) return;
    webkit_web_view_reload(view);
  }

  static void on_destroy(GtkWidget*, gpointer data) { static_cast<Shell*>(data)->on_destroyed(); }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return static_cast<Shell*>(data)->on_close_requested() ? TRUE : FALSE;
  }

  static void on_close_answer(GObject* view, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue)
        value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool held = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    // Cancelled: the shell is going, or has stopped waiting for the answer.
    if (!cancelled) static_cast<Shell*>(data)->page_answered_close(held);
  }

  static gboolean on_close_tick(gpointer data) {
    return static_cast<Shell*>(data)->close_wait_tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
};

Result<std::unique_ptr<Shell>> Shell::create(const AppHandle& app, PageEventSink& events, ShellConfig config) {
  std::unique_ptr<Shell> shell(new Shell(app, events, std::move(config)));
  if (Status st = shell->build(); !st) return fail(st.error());
  return shell;
}

Shell::Shell(const AppHandle& app, PageEventSink& events, ShellConfig config)
    : m_app(app), m_events(events), m_config(std::move(config)), m_answers(std::make_shared<AnswerStore>()) {}

Status Shell::build() {
  m_loop = MainLoopRef::adopt(g_main_loop_new(nullptr, FALSE));

  WebKitWebsiteDataManager* data = nullptr;
  if (m_config.data_dir) {
    if (m_config.cache_dir) {
      data = webkit_website_data_manager_new("base-data-directory", m_config.data_dir->c_str(), "base-cache-directory",
                                             m_config.cache_dir->c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new("base-data-directory", m_config.data_dir->c_str(), nullptr);
    }
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  m_data = ObjectRef<WebKitWebsiteDataManager>::adopt(data);
  m_context = ObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(m_data.get()));
  if (!m_context) return fail("cannot create the web view's context");
  // The page comes from memory: nothing is worth caching.
  webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(m_context.get(), m_config.audio, m_answers);

  m_content = ObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), kBridgeChannel, nullptr);
  g_signal_connect(m_content.get(), (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(ShellSignals::on_script_message), this);
  const std::string allow = std::string(kPageOrigin) + "/*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  const std::string script(bridge_script());
  g_autoptr(WebKitUserScript)
      user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(m_content.get(), user_script);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, kDebugView);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, kDebugView);
  // The page is a few panels of text, cheap to paint on the CPU, while compositing
  // would keep GPU surfaces and their buffers in the web process for as long as the window is
  // open (about half of its memory at rest). Media and WebAudio do not need compositing.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The view never navigates back or forward: nothing is worth keeping for it.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  g_autoptr(WebKitWebsitePolicies)
      policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  gpointer view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager",
                               m_content.get(), "settings", settings, "website-policies", policies,
                               "is-controlled-by-automation", m_config.automation ? TRUE : FALSE, nullptr);
  if (view == nullptr) return fail("cannot create the web view");
  // The view is born floating: sinking it makes that reference ours.
  m_view = ObjectRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
  g_signal_connect(m_view.get(), "decide-policy", G_CALLBACK(ShellSignals::on_decide_policy), this);
  g_signal_connect(m_view.get(), "create", G_CALLBACK(ShellSignals::on_create), this);
  g_signal_connect(m_view.get(), "context-menu", G_CALLBACK(ShellSignals::on_context_menu), this);
  g_signal_connect(m_view.get(), "web-process-terminated", G_CALLBACK(ShellSignals::on_web_process_terminated), this);

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (m_window == nullptr) return fail("cannot create the window");
  const WindowSpec& w = m_config.window;
  gtk_window_set_title(GTK_WINDOW(m_window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(m_window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_role(GTK_WINDOW(m_window), w.label.c_str());
  // The view is the window's only child; no drag-and-drop handling of our own is connected,
  // so drags and drops reach the page.
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view.get()));
  g_signal_connect(m_window, "destroy", G_CALLBACK(ShellSignals::on_destroy), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(ShellSignals::on_delete_event), this);

  m_events.set_delivery([this](const Event& e) { deliver(e); });
  return {};
}

Shell::~Shell() {
  for (unsigned id : m_stop_signal_sources) g_source_remove(id);
  if (m_close_timer != 0) g_source_remove(m_close_timer);
  if (m_close_question) {
    g_cancellable_cancel(m_close_question.get());
    m_close_question.reset();
  }
  const int64_t end = g_get_monotonic_time() + kShutdownWaitUs;
  // Nothing asks about running or queued jobs: they are cancelled as the window goes, and
  // they clean up while WebKit's processes end. A job stopped by the end of the process
  // instead would leave its half-written file under the final name.
  if (m_app.jobs != nullptr) m_app.jobs->cancel_all();
  m_events.set_delivery({});
  const std::vector<pid_t> helpers = webkit_children();
  if (m_window != nullptr) gtk_widget_destroy(m_window);
  // Dropping the view, the context and the data manager tells WebKit's processes to shut
  // down; the network process then commits the page's local storage and ends. The program
  // must not end first: a program started again at once would read the storage as it was
  // before the last change (or with nothing stored at all), and the write would be lost.
  m_view.reset();
  m_content.reset();
  m_context.reset();
  m_data.reset();
  if (!wait_for_helpers(helpers, end - g_get_monotonic_time())) {
    std::fputs("WebKit's processes were still running when the program ended\n", stderr);
  }
  // Within the same time; a job that started meanwhile is cancelled too.
  if (m_app.jobs != nullptr) {
    const auto left = std::chrono::microseconds(std::max<int64_t>(0, end - g_get_monotonic_time()));
    if (!m_app.jobs->cancel_all_and_wait(std::chrono::steady_clock::now() + left))
      std::fputs("A cancelled job was still ending when the program ended\n", stderr);
  }
}

// The window's icon, in the sizes drawn for docks and task bars. The window system's
// property holds at most a megabyte, which a 512-pixel image alone fills: GDK then leaves
// the property out altogether, and task bars show no icon. The sizes are set on the window
// itself and let go at once (GTK's own setter would keep them for as long as the window is
// open, to set them again on a window never made twice).
void Shell::set_window_icon() {
  if (m_config.icon_pngs.empty() || m_window == nullptr) return;
  g_autolist(GdkPixbuf) icons = nullptr;
  for (const std::span<const uint8_t> png : m_config.icon_pngs) {
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    const bool decoded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && decoded) {
      if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(image));
    }
  }
  if (icons == nullptr) return;
  // Realized first, so that GTK's own realizing (which sets the icons it holds: none) does
  // not undo these.
  gtk_widget_realize(m_window);
  if (GdkWindow* w = gtk_widget_get_window(m_window)) gdk_window_set_icon_list(w, icons);
}

void Shell::run() {
  // A stop signal (logout, kill, Ctrl+C in the terminal that started us) closes the window
  // as F10 does, so running jobs are cancelled and remove their half-written files instead
  // of the process ending under them.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    m_stop_signal_sources.push_back(g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Shell*>(data);
          if (self->m_window != nullptr) gtk_window_close(GTK_WINDOW(self->m_window));
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  set_window_icon();
  gtk_widget_show_all(m_window);
  webkit_web_view_load_uri(m_view.get(), m_config.page_uri.c_str());
  g_main_loop_run(m_loop.get());
}

void Shell::on_destroyed() {
  // From here on a later launch must not hand its command line to us: nothing could show it.
  mark_instance_closing();
  m_window = nullptr;
  m_events.set_delivery({});
  g_main_loop_quit(m_loop.get());
}

void Shell::deliver(const Event& e) {
  if (m_window == nullptr || !m_view) return;
  // The name and the payload travel as arguments of the function, never as script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "e", g_variant_new_string(e.name.c_str()));
  const std::string payload = event_payload_text(e.payload);
  g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(m_view.get(), "window.__dorvaneEmit(e, p);", -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void Shell::raise() {
  if (m_window == nullptr) return;
  GtkWindow* window = GTK_WINDOW(m_window);
  gtk_window_deiconify(window);
  guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // Focus-stealing prevention refuses a present without a recent timestamp.
  GdkWindow* gdk_window = gtk_widget_get_window(m_window);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, timestamp);
}

void Shell::set_title(const std::string& title) {
  if (m_window != nullptr) gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

void Shell::close() {
  // After the current message has been answered: closing destroys the view.
  post_to_ui([this] {
    // While the page was asked, or was finishing, its own close says it is done.
    if (m_closing == Closing::asking || m_closing == Closing::finishing) {
      close_now();
    } else if (m_window != nullptr) {
      gtk_window_close(GTK_WINDOW(m_window));
    }
  });
}

bool Shell::on_close_requested() {
  switch (m_closing) {
    case Closing::go: return false;
    case Closing::asking:
    case Closing::finishing: return true;  // on its way already: a second request changes nothing
    case Closing::open: break;
  }
  if (!m_view) return false;
  m_closing = Closing::asking;
  m_close_asked_us = g_get_monotonic_time();
  m_close_question = ObjectRef<GCancellable>::adopt(g_cancellable_new());
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "e", g_variant_new_string("close-requested"));
  g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string("null"));
  webkit_web_view_call_async_javascript_function(m_view.get(), "return window.__dorvaneEmit(e, p) === true;", -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr, m_close_question.get(),
                                                 ShellSignals::on_close_answer, this);
  m_close_timer = g_timeout_add(100, ShellSignals::on_close_tick, this);
  return true;
}

void Shell::page_answered_close(bool held) {
  if (m_closing != Closing::asking) return;
  if (!held) {
    close_now();
    return;
  }
  m_closing = Closing::finishing;
  m_page_called_us = g_get_monotonic_time();
}

bool Shell::close_wait_tick() {
  const int64_t now = g_get_monotonic_time();
  const char* why = nullptr;
  if (m_closing == Closing::asking && now - m_close_asked_us > kCloseAnswerUs) {
    why = "The page did not answer whether the window may close; closing it\n";
  } else if (m_closing == Closing::finishing &&
             (now - m_page_called_us > kCloseQuietUs || now - m_close_asked_us > kCloseFinishLimitUs)) {
    why = "The page did not finish its work before closing; closing the window\n";
  }
  if (why == nullptr) return m_closing == Closing::asking || m_closing == Closing::finishing;
  std::fputs(why, stderr);
  m_close_timer = 0;  // this check ends with this call
  close_now();
  return false;
}

void Shell::close_now() {
  m_closing = Closing::go;
  if (m_close_timer != 0) {
    g_source_remove(m_close_timer);
    m_close_timer = 0;
  }
  if (m_close_question) g_cancellable_cancel(m_close_question.get());
  if (m_window != nullptr) gtk_window_close(GTK_WINDOW(m_window));
}

Status Shell::set_zoom(double factor) {
  if (!m_view) return fail("the window is closed");
  webkit_web_view_set_zoom_level(m_view.get(), factor);
  return {};
}

}  // namespace dorvane::shell
