/*
 * Places the window icon's PNG files in the program's read-only data at build time and hands out
 * views of those bytes. Without DORVANE_ICON_DIR the list is empty.
 */
#include "shell/icon.h"

#ifdef DORVANE_ICON_DIR
// The PNGs go in as they are: no generated source, and the build sees a changed file
// through the object's dependency on it.
#define DORVANE_EMBED_ICON(size)                        \
  asm(".pushsection .rodata\n"                          \
      ".balign 16\n"                                    \
      ".global dorvane_shell_icon_" #size               \
      "\n"                                              \
      "dorvane_shell_icon_" #size                       \
      ":\n"                                             \
      ".incbin \"" DORVANE_ICON_DIR "/" #size "x" #size \
      ".png\"\n"                                        \
      ".global dorvane_shell_icon_" #size               \
      "_end\n"                                          \
      "dorvane_shell_icon_" #size                       \
      "_end:\n"                                         \
      ".popsection\n");                                 \
  extern "C" const uint8_t dorvane_shell_icon_##size[]; \
  extern "C" const uint8_t dorvane_shell_icon_##size##_end[];
// Size 256 reads 256x256.png from that directory and puts it between the labels
// dorvane_shell_icon_256 and dorvane_shell_icon_256_end; a missing file stops the build.
DORVANE_EMBED_ICON(256)
DORVANE_EMBED_ICON(128)
DORVANE_EMBED_ICON(64)
DORVANE_EMBED_ICON(48)
DORVANE_EMBED_ICON(32)
DORVANE_EMBED_ICON(16)
#endif

namespace dorvane::shell {

std::vector<std::span<const uint8_t>> window_icon_pngs() {
#ifdef DORVANE_ICON_DIR
// No length is stored: it is the distance between the two labels. The spans point at static data,
// so callers free nothing.
#define DORVANE_ICON_SPAN(size) std::span<const uint8_t>(dorvane_shell_icon_##size, dorvane_shell_icon_##size##_end)
  // A new size needs an embed line above as well as its entry here, in descending order.
  return {DORVANE_ICON_SPAN(256), DORVANE_ICON_SPAN(128), DORVANE_ICON_SPAN(64),
          DORVANE_ICON_SPAN(48),  DORVANE_ICON_SPAN(32),  DORVANE_ICON_SPAN(16)};
#else
  return {};
#endif
}

}  // namespace dorvane::shell
