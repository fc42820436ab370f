#include <fmt/format.h>

#include "core/utf8.h"
#include "legal/embedded.h"
#include "legal/legal.h"

namespace dorvane::legal {
namespace {

// The gathered licence files are text from other packages; the page needs valid UTF-8.
std::string as_text(std::string s) { return is_valid_utf8(s) ? s : lossy_utf8(s); }

}  // namespace

Result<std::string> legal_text(std::string_view which) {
  if (which == "license") return as_text(std::string(embedded_licence()));
  if (which == "licences") {
    std::string text(embedded_notices());
    text += "\n\n";
    text += embedded_library_licences();
    return as_text(std::move(text));
  }
  if (which == "disclaimer") return as_text(std::string(embedded_disclaimer()));
  return fail(fmt::format("unknown text {}", which));
}

}  // namespace dorvane::legal
