/*
 * Connects a WebDriver session to the shell's existing web view and plants a page script that
 * times the first painted rows. enable_automation allows automation on the context and listens for
 * its start; that handler describes the application and connects the signal that asks for a view.
 * The Shell pointer travels through both signals as plain user data, so the shell must outlive
 * them.
 */
#include "shell/automation.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "core/config.h"
#include "shell/shell.h"

#ifndef DORVANE_AUTOMATION
#error "automation.cpp belongs only in builds made with DORVANE_AUTOMATION"
#endif

namespace dorvane::shell {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the one view the program has: it was made for automation.
  return static_cast<Shell*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  // The zeros stand for parts sscanf does not reach: a version text of "1.2" would give 1.2.0.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

// The observer rechecks on DOM changes until both panes hold a row, then disconnects, so the time
// is set once per document. Adding timeOrigin makes it epoch time: an origin of 1,000,000 and a
// now() of 250 give 1,000,250.
void probe_first_rows(Shell& shell) {
  // A frame's paint follows its animation-frame callbacks; a message posted from one is
  // handled once that frame is done.
  static constexpr const char* kProbe = R"((() => {
    const shown = () => ['left', 'right'].every((side) => document.querySelector('#pane-' + side + ' .rows .row'));
    const watch = new MutationObserver(() => {
      if (!shown()) return;
      watch.disconnect();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => { window.__firstRowsPainted = performance.timeOrigin + performance.now(); };
        channel.port2.postMessage(null);
      });
    });
    watch.observe(document, { childList: true, subtree: true });
  })();)";
  // Document start puts the observer in place before the page can add rows.
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The manager takes its own reference, so the autoptr may drop ours on return.
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(shell.view()), script);
}

void enable_automation(Shell& shell) {
  webkit_web_context_set_automation_allowed(shell.context(), TRUE);
  g_signal_connect(shell.context(), "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace dorvane::shell
