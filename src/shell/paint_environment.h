#pragma once
// The environment the web view's processes start with. The view paints on the CPU (see
// Shell::build), yet GTK and WebKit would each open a GL display in the program's own
// process at start-up, only to learn what the view never uses: that loads the system's GL
// driver (with Mesa, all of LLVM: about 50 MiB resident) and delays the first paint by
// about 80 ms. On a machine with one GPU none is opened; elsewhere WebKit still opens EGL
// once to look for the GPU. Main thread, at the very start of the program, before any
// other thread; never fails.
#include <string>
#include <vector>

#include "core/own_environment.h"

namespace dorvane::shell {

// The variables, given the render nodes found under /dev/dri (their full paths, sorted).
std::vector<EnvSetting> painting_environment(const std::vector<std::string>& render_nodes);

// The render nodes of the machine's GPUs (full paths), sorted; empty when there are none.
std::vector<std::string> render_nodes();

// Sets what painting_environment gives for this machine, each variable only where the user
// has not set it; the programs started for the user do not inherit them.
void set_painting_environment();

}  // namespace dorvane::shell
