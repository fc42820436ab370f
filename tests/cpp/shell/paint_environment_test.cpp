// The variables that keep GL out of the program's own process: the web process is pointed at
// the render node of a machine with one GPU; a machine with none or several is left to WebKit.
#include "shell/paint_environment.h"

#include <gtest/gtest.h>

namespace dorvane::shell {
namespace {

std::string value_of(const std::vector<EnvSetting>& env, const std::string& name) {
  for (const auto& e : env)
    if (e.name == name) return e.value;
  return "(not set)";
}

TEST(PaintEnvironment, RenderNodeOnlyWhenThereIsExactlyOne) {
  struct Case {
    std::vector<std::string> nodes;
    std::string device;
  };
  for (const Case& c : {Case{{}, "(not set)"}, Case{{"/dev/dri/renderD128"}, "/dev/dri/renderD128"},
                        Case{{"/dev/dri/renderD128", "/dev/dri/renderD129"}, "(not set)"}}) {
    const auto env = painting_environment(c.nodes);
    EXPECT_EQ(value_of(env, "WEBKIT_WEB_RENDER_DEVICE_FILE"), c.device);
    EXPECT_EQ(value_of(env, "GDK_GL"), "disable");
    EXPECT_EQ(value_of(env, "WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  }
}

}  // namespace
}  // namespace dorvane::shell
