// Temporary: replaced by the real implementations.
#include "legal/legal.h"
namespace dorvane::legal {
Result<std::string> legal_text(std::string_view) { return fail("unimplemented"); }
// Answers false without looking for a marker, so a caller sees the disclaimer as not yet accepted.
bool disclaimer_accepted() { return false; }
Status accept_disclaimer() { return fail("unimplemented"); }
Status open_user_guide() { return fail("unimplemented"); }
}
