#pragma once
// Runs work on the user-interface thread. The window posts onto the GLib main loop;
// headless tools and tests run the work at once on the calling thread.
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
