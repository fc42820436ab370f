#pragma once
// The script bridge between the page and the program: the user script that gives the page
// its one frozen global `window.__dorvane`, and the handling of each message the page posts
// through it. Every message is answered exactly once, through a Responder, with either a
// JSON value or an error text; the transport wraps them as {"ok":value} or {"err":"text"}.
//
// handle_bridge_message and WindowOps run on the user-interface thread; a task command's
// answer comes later from a task thread, through the Responder. Every failure is an error
// text in the answer (a malformed message, an unknown command, a refused argument).
#include <memory>
#include <string>
#include <string_view>

#include "commands/envelope.h"
#include "commands/request.h"
#include "core/app_handle.h"
#include "core/result.h"

namespace dorvane::shell {

// The window calls granted to the page besides the commands. UI thread only.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void set_title(const std::string& title) = 0;
  // Closes the window after the current message has been answered.
  virtual void close() = 0;
  // factor is finite and above 0 (the bridge refuses anything else before this).
  virtual Status set_zoom(double factor) = 0;
};

// The user script injected at document start into the top frame of the page only.
std::string_view bridge_script();

// The name of the script-message channel the user script posts to.
inline constexpr const char* kBridgeChannel = "dorvane";

// The reply envelopes handed back to the user script (see commands/envelope.h). A big
// envelope is not handed back itself: the reply then says where the page fetches it, as
// {"at":"address"}.
using commands::ascii_json;
using commands::err_envelope;
using commands::fetch_envelope;
using commands::ok_envelope;

// "dorvane-shell 0.16.1 (WebKitGTK 2.50.6)".
std::string shell_version();

// Handles one message posted by the page (its JSON text) on the UI thread. Commands go to
// the dispatcher (task commands answer later, from another thread); an unknown command is
// refused with "Command {name} not found"; window calls and queries answer at once.
void handle_bridge_message(const AppHandle& app, WindowOps& window, std::string_view message,
                           std::unique_ptr<commands::Responder> responder);

}  // namespace dorvane::shell
