#pragma once
// Work for the user-interface thread, i.e. the thread that runs the GLib default main
// context (the GTK loop). Every GTK, WebKit and JavaScriptCore object is touched there only.
// post_to_ui and invoke_on_ui may be called from any thread and never fail.
#include <functional>

#include "core/ui_invoker.h"

namespace dorvane::shell {

// Queues fn behind whatever the loop has pending, even when called on the UI thread, so
// that posted work never runs inside the caller. An exception escaping fn is dropped.
void post_to_ui(std::function<void()> fn);

// Runs fn at once when called from the UI thread while it owns the loop, otherwise queues
// it like post_to_ui. Used for answers: a UI command is then answered inside its handler.
void invoke_on_ui(std::function<void()> fn);

// The UiInvoker the commands see: post_to_ui.
class MainLoopInvoker final : public UiInvoker {
 public:
  void post(std::function<void()> fn) override { post_to_ui(std::move(fn)); }
};

}  // namespace dorvane::shell
