// The variables that keep GL out of the program's own process, and when the program may also
// hide EGL's drivers from itself: only while GL is off by its own settings and the user has
// chosen neither a GPU for the web process nor EGL's drivers.
#include "shell/paint_environment.h"

#include <cstring>

#include <gtest/gtest.h>

namespace dorvane::shell {
namespace {

std::string value_of(const std::vector<EnvSetting>& env, const std::string& name) {
  for (const auto& e : env)
    if (e.name == name) return e.value;
  return "(not set)";
}

TEST(PaintEnvironment, TurnsOffGlInGtkAndTheDmabufRenderer) {
  const auto env = painting_environment();
  EXPECT_EQ(value_of(env, "GDK_GL"), "disable");
  EXPECT_EQ(value_of(env, "WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_EQ(value_of(env, "WEBKIT_WEB_RENDER_DEVICE_FILE"), "(not set)");
}

// The user's environment of each case, read by may_hide_egl_drivers through a plain function.
const char* g_user_variable = nullptr;
bool user_set(const char* name) { return g_user_variable != nullptr && std::strcmp(name, g_user_variable) == 0; }

TEST(PaintEnvironment, HidesEglDriversOnlyWhileGlIsOffByItsOwnSettings) {
  const std::vector<std::string> both = {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"};
  struct Case {
    std::vector<std::string> own;
    const char* user_variable;
    bool hide;
  };
  for (const Case& c : {
           Case{both, nullptr, true},
           // The user put GL back in GTK, or the DMA-BUF renderer: EGL must work here.
           Case{{"WEBKIT_DISABLE_DMABUF_RENDERER"}, "GDK_GL", false},
           Case{{"GDK_GL"}, "WEBKIT_DISABLE_DMABUF_RENDERER", false},
           Case{{}, nullptr, false},
           // The user chose the web process's GPU, or EGL's drivers.
           Case{both, "WEBKIT_WEB_RENDER_DEVICE_FILE", false},
           Case{both, "__EGL_VENDOR_LIBRARY_FILENAMES", false},
           Case{both, "__EGL_VENDOR_LIBRARY_DIRS", false},
           // Unrelated variables change nothing.
           Case{both, "DISPLAY", true},
       }) {
    g_user_variable = c.user_variable;
    EXPECT_EQ(may_hide_egl_drivers(c.own, user_set), c.hide)
        << (c.user_variable ? c.user_variable : "(none)") << " set by the user, " << c.own.size() << " of ours";
  }
  g_user_variable = nullptr;
}

}  // namespace
}  // namespace dorvane::shell
