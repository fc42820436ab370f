#include "shell/paint_environment.h"

#include <dirent.h>

#include <algorithm>

namespace dorvane::shell {

std::vector<EnvSetting> painting_environment(const std::vector<std::string>& render_nodes) {
  std::vector<EnvSetting> env = {
      // GTK 3 on X11 opens GLX at start-up to pick its visuals for GL; the window draws
      // with cairo only, so GL stays off in this process.
      {"GDK_GL", "disable"},
      // The DMA-BUF renderer hands composited frames from the web process to this one; a
      // view that never composites does not need it, and checking for it opens EGL.
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
  };
  // Without this WebKit opens an EGL display here only to ask it which GPU the web process
  // should use, and on a machine with one GPU is told its render node. Naming that node
  // ourselves spares this process the GL driver. Other machines are left to WebKit: with
  // several GPUs the display's own is the one to use, and with none a name that opens
  // nothing would reach the web process as its device, which then no longer follows the
  // desktop's dark preference.
  if (render_nodes.size() == 1) env.push_back({"WEBKIT_WEB_RENDER_DEVICE_FILE", render_nodes.front()});
  return env;
}

std::vector<std::string> render_nodes() {
  std::vector<std::string> nodes;
  DIR* dir = ::opendir("/dev/dri");
  if (dir == nullptr) return nodes;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.starts_with("renderD")) nodes.push_back("/dev/dri/" + name);
  }
  ::closedir(dir);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

void set_painting_environment() { set_own_environment(painting_environment(render_nodes())); }

}  // namespace dorvane::shell
