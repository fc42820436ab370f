#pragma once
// Runs work on the user-interface thread. The window posts onto the GLib main loop;
// headless tools and tests run the work at once on the calling thread.
// post may be called from any thread (a second launch is handled on the session bus's
// thread). The window's never fails and drops an exception escaping the work; the inline
// one lets it through to the caller.
#include <functional>

namespace dorvane {

class UiInvoker {
 public:
  virtual ~UiInvoker() = default;
  virtual void post(std::function<void()> fn) = 0;
};

class InlineUiInvoker final : public UiInvoker {
 public:
  void post(std::function<void()> fn) override { fn(); }
};

}  // namespace dorvane
