#pragma once
// The texts and the document built into the program, fixed when it is built.
// Constant data; any thread.
#include <string_view>

namespace dorvane::legal {

std::string_view embedded_licence();           // the program's own licence (LICENSE)
std::string_view embedded_notices();           // colour themes and fonts made by others
std::string_view embedded_library_licences();  // gathered from the linked libraries' packages
std::string_view embedded_disclaimer();        // Markdown: "# " title, "## " sections
std::string_view embedded_user_guide();        // the PDF

}  // namespace dorvane::legal
