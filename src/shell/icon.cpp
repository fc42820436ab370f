#include "shell/icon.h"

#ifdef DORVANE_ICON_PNG
// The PNG goes in as it is: no generated source, and the build sees a changed file through
// the object's dependency on it.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".global dorvane_shell_icon_png\n"
    "dorvane_shell_icon_png:\n"
    ".incbin \"" DORVANE_ICON_PNG
    "\"\n"
    ".global dorvane_shell_icon_png_end\n"
    "dorvane_shell_icon_png_end:\n"
    ".popsection\n");
extern "C" const uint8_t dorvane_shell_icon_png[];
extern "C" const uint8_t dorvane_shell_icon_png_end[];
#endif

namespace dorvane::shell {

std::span<const uint8_t> window_icon_png() {
#ifdef DORVANE_ICON_PNG
  return {dorvane_shell_icon_png, dorvane_shell_icon_png_end};
#else
  return {};
#endif
}

}  // namespace dorvane::shell
