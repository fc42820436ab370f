#pragma once
// The built-in legal texts, the first-start disclaimer marker and the user guide.
#include <string>
#include <string_view>

#include "core/result.h"

namespace dorvane::legal {

// "license", "licences" or "disclaimer"; "unknown text {which}" otherwise.
Result<std::string> legal_text(std::string_view which);

bool disclaimer_accepted();
Status accept_disclaimer();

// Writes the built-in guide to the cache folder when its copy differs, then opens it.
Status open_user_guide();

}  // namespace dorvane::legal
