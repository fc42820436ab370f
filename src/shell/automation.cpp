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
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void enable_automation(Shell& shell) {
  webkit_web_context_set_automation_allowed(shell.context(), TRUE);
  g_signal_connect(shell.context(), "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace dorvane::shell
