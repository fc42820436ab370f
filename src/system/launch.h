#pragma once
// Starting programs for the user: openers, terminals, the editor and shell commands. A
// started program keeps this program's standard streams; a detached thread waits for it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dorvane::system {

// Starts program (looked up in PATH) with args in cwd; a start failure is returned at once.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// Starts the first program of the list that is installed, with the optional argument;
// "none of [\"a\", \"b\"] could be started" when none is found.
Status spawn_first_available(const std::vector<std::string>& programs, const std::optional<std::string>& arg,
                             const std::string& cwd);

// Opens a path with the desktop's default application.
Status open_in_default_app(std::string_view path);

// The desktop's default terminal from its settings, or none.
std::optional<std::string> default_terminal_command();

Status open_terminal(std::string_view dir, const std::optional<std::string>& command);
Status run_command(const std::string& command, std::string_view cwd);
Status edit_path(std::string_view path);
Status open_path(std::string_view path);

}  // namespace dorvane::system
