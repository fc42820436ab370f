#pragma once
// The window "main" and its web view: the page origin, the bridge, the event delivery and
// the navigation lock. Everything here runs on the UI thread, after GTK is initialised.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"
#include "shell/bridge.h"
#include "shell/event_pump.h"
#include "shell/glib_ref.h"
#include "shell/schemes.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace dorvane::shell {

class AnswerStore;

struct WindowSpec {
  std::string label = "main";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct ShellConfig {
  WindowSpec window;
  std::string page_uri;
  // Where the web view keeps local storage and its caches (each already ending in the app
  // id). Without a data folder the view's storage lives in memory only.
  std::optional<std::string> data_dir;
  std::optional<std::string> cache_dir;
  std::vector<std::span<const uint8_t>> icon_pngs;  // PNG bytes of each size; empty: no icon
  bool automation = false;                          // the view is created for a WebDriver session
  AudioServer audio;                                // empty: "audio" answers that it is unavailable
};

class Shell final : public WindowOps {
 public:
  static Result<std::unique_ptr<Shell>> create(const AppHandle& app, PageEventSink& events, ShellConfig config);
  // Cancels every job, drops the window and the view, then runs the main loop until
  // WebKit's processes have ended (local storage written) and waits until the jobs have
  // removed what they were writing, for 8 s at most in all.
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Shows the window, loads the page and runs the loop until the window has closed.
  void run();

  // Un-minimises the window and gives it the input focus; nothing when it is gone.
  void raise();

  WebKitWebContext* context() const { return m_context.get(); }
  WebKitWebView* view() const { return m_view.get(); }
  const std::string& label() const { return m_config.window.label; }

  void set_title(const std::string& title) override;
  void close() override;
  Status set_zoom(double factor) override;

 private:
  Shell(const AppHandle& app, PageEventSink& events, ShellConfig config);
  Status build();
  void set_window_icon();
  void deliver(const Event& e);
  void on_destroyed();
  // Closing, whoever asks (the page, the window's close button, a stop signal), first asks the
  // page whether work that must not be cut short holds the window open. True: the window
  // stays for now.
  bool on_close_requested();
  void page_answered_close(bool held);
  bool close_wait_tick();
  void close_now();

  friend struct ShellSignals;

  AppHandle m_app;
  PageEventSink& m_events;
  ShellConfig m_config;
  // The big answers waiting for the page to fetch them; shared with the page scheme and
  // with replies still on their way when the window goes.
  std::shared_ptr<AnswerStore> m_answers;
  MainLoopRef m_loop;
  ObjectRef<WebKitWebsiteDataManager> m_data;
  ObjectRef<WebKitWebContext> m_context;
  ObjectRef<WebKitUserContentManager> m_content;
  ObjectRef<WebKitWebView> m_view;  // our own reference, beside the window's
  GtkWidget* m_window = nullptr;    // null once destroyed
  int64_t m_crash_window_start = 0;
  int m_crash_reloads = 0;
  std::vector<unsigned> m_stop_signal_sources;  // GLib source ids
  // open: nothing asked to close; asking: the page was asked whether it holds the close;
  // finishing: it does, and closes the window itself when done; go: the window closes.
  enum class Closing { open, asking, finishing, go };
  Closing m_closing = Closing::open;
  ObjectRef<GCancellable> m_close_question;  // the question to the page while it is out
  unsigned m_close_timer = 0;                // GLib source id of the closing wait's check
  int64_t m_close_asked_us = 0;              // monotonic time of the request to close
  int64_t m_page_called_us = 0;              // monotonic time of the page's last message
};

}  // namespace dorvane::shell
