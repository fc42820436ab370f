#include "shell/paint_environment.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

namespace dorvane::shell {
namespace {

constexpr const char* kGdkGl = "GDK_GL";
constexpr const char* kNoDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
// The EGL dispatcher's list of driver descriptions, read once, when EGL is first used.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

bool in_environment(const char* name) { return std::getenv(name) != nullptr; }

// Even with GL off in GTK and no DMA-BUF renderer, WebKit opens an EGL display in this
// process once, when it starts the web process, only to tell it which GPU's render node to
// use. That loads the whole GL driver here for a question the web process answers as well
// by itself (it opens its own display in any case). So EGL here is made to find no driver:
// the dispatcher reads its driver list from the environment once, so the list is empty
// while it does and the variable is gone again before anything else runs, the web process
// and every program started later included. WebKit then finds no display and leaves the
// choice to the web process. An EGL that is not the dispatcher ignores the variable and
// this changes nothing.
void hide_egl_drivers() {
  if (::setenv(kEglVendors, "", 1) != 0) return;
  if (void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
    using QueryString = const char* (*)(void* display, int name);
    constexpr int kEglExtensions = 0x3055;
    if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) query(nullptr, kEglExtensions);
    // Kept loaded: unloading would let the next user read the list again.
  }
  ::unsetenv(kEglVendors);
}

}  // namespace

std::vector<EnvSetting> painting_environment() {
  return {
      // GTK 3 on X11 opens GLX at start-up to pick its visuals for GL; the window draws
      // with cairo only, so GL stays off in this process.
      {kGdkGl, "disable"},
      // The DMA-BUF renderer hands composited frames from the web process to this one; a
      // view that never composites does not need it, and checking for it opens EGL.
      {kNoDmabuf, "1"},
  };
}

bool may_hide_egl_drivers(const std::vector<std::string>& own, bool (*user_set)(const char* name)) {
  const auto ours = [&](const char* name) { return std::find(own.begin(), own.end(), name) != own.end(); };
  if (!ours(kGdkGl) || !ours(kNoDmabuf)) return false;
  for (const char* chosen : {"WEBKIT_WEB_RENDER_DEVICE_FILE", kEglVendors, "__EGL_VENDOR_LIBRARY_DIRS"})
    if (user_set(chosen)) return false;
  return true;
}

void set_painting_environment() {
  const auto own = set_own_environment(painting_environment());
  if (may_hide_egl_drivers(own, in_environment)) hide_egl_drivers();
}

}  // namespace dorvane::shell
