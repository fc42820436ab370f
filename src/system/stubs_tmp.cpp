// Temporary: replaced by the real implementations.
#include "system/launch.h"
namespace dorvane::system {
// Each Status function here ignores its arguments, starts nothing and returns the same error text,
// so a caller meets an ordinary failure.
Status spawn_detached(const std::string&, const std::vector<std::string>&, const std::string&) { return fail("unimplemented"); }
Status spawn_first_available(const std::vector<std::string>&, const std::optional<std::string>&, const std::string&) { return fail("unimplemented"); }
Status open_in_default_app(std::string_view) { return fail("unimplemented"); }
// No value is also the answer for a desktop without a usable terminal setting, so callers need no
// extra case.
std::optional<std::string> default_terminal_command() { return std::nullopt; }
Status open_terminal(std::string_view, const std::optional<std::string>&) { return fail("unimplemented"); }
Status run_command(const std::string&, std::string_view) { return fail("unimplemented"); }
Status edit_path(std::string_view) { return fail("unimplemented"); }
Status open_path(std::string_view) { return fail("unimplemented"); }
}
