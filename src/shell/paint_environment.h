#pragma once
// The environment the web view's processes start with. The view paints on the CPU (see
// Shell::build), yet GTK and WebKit would each open a GL display in the program's own
// process at start-up, only to learn what the view never uses: that loads the system's GL
// driver (with Mesa, all of LLVM: about 50 MiB resident) and delays the first paint by
// about 80 ms. Main thread, at the very start of the program, before any other thread;
// never fails.
#include <string>
#include <vector>

#include "core/own_environment.h"

namespace dorvane::shell {

// The variables that turn off GL in GTK and WebKit's DMA-BUF renderer.
std::vector<EnvSetting> painting_environment();

// Whether this process may hide the GL drivers from its own EGL: only when both painting
// variables are ours (the user has not put GL back) and the user has chosen neither the
// web process's GPU nor the EGL drivers. `own` are the names set_own_environment set;
// `user_set` tells whether the user's environment holds a variable.
bool may_hide_egl_drivers(const std::vector<std::string>& own, bool (*user_set)(const char* name));

// Sets what painting_environment gives, each variable only where the user has not set it
// (the programs started for the user do not inherit them), then, where may_hide_egl_drivers
// allows, keeps EGL's drivers out of this process.
void set_painting_environment();

}  // namespace dorvane::shell
