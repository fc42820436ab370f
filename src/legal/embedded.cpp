#include "legal/embedded.h"

// The files are pulled in by the assembler, so a 100 KB text or a PDF costs nothing at
// compile time. The build names the files (see CMakeLists.txt) and rebuilds this file when
// one of them changes.
#define DORVANE_EMBED(sym, file)         \
  __asm__(".pushsection .rodata." #sym   \
          ",\"a\",@progbits\n"           \
          ".balign 16\n"                 \
          ".globl " #sym "_begin\n" #sym \
          "_begin:\n"                    \
          ".incbin \"" file              \
          "\"\n"                         \
          ".globl " #sym "_end\n" #sym   \
          "_end:\n"                      \
          ".byte 0\n"                    \
          ".popsection\n");              \
  extern "C" const char sym##_begin[];   \
  extern "C" const char sym##_end[];

DORVANE_EMBED(dorvane_legal_licence, DORVANE_LICENSE_FILE)
DORVANE_EMBED(dorvane_legal_notices, DORVANE_NOTICES_FILE)
DORVANE_EMBED(dorvane_legal_disclaimer, DORVANE_DISCLAIMER_FILE)
DORVANE_EMBED(dorvane_legal_library_licences, DORVANE_LIBRARY_LICENCES_FILE)
DORVANE_EMBED(dorvane_legal_user_guide, DORVANE_USER_GUIDE_FILE)

namespace dorvane::legal {
namespace {

std::string_view span(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// Text files end with a line break; the texts are joined and shown without it.
std::string_view text(const char* begin, const char* end) {
  std::string_view s = span(begin, end);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view embedded_licence() { return text(dorvane_legal_licence_begin, dorvane_legal_licence_end); }
std::string_view embedded_notices() { return text(dorvane_legal_notices_begin, dorvane_legal_notices_end); }
std::string_view embedded_library_licences() {
  return text(dorvane_legal_library_licences_begin, dorvane_legal_library_licences_end);
}
std::string_view embedded_disclaimer() { return text(dorvane_legal_disclaimer_begin, dorvane_legal_disclaimer_end); }
std::string_view embedded_user_guide() { return span(dorvane_legal_user_guide_begin, dorvane_legal_user_guide_end); }

}  // namespace dorvane::legal
