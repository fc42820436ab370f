#pragma once
// Starting programs for the user: openers, terminals, the editor and shell commands. A
// started program keeps this program's standard streams and environment; one detached
// thread per child waits for its end so that it leaves no zombie; nothing else ever waits
// for it or looks at its exit status.
//
// Threads: open_in_default_app runs on a task thread, the rest on the user-interface thread.
// default_terminal_command (and open_terminal without a command) waits for "gsettings",
// at most kChildTimeLimit per run. Every error is the finished text for the page.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "system/process.h"

namespace dorvane::system {

// How long the user-interface thread waits for a child whose output it reads.
inline constexpr std::chrono::milliseconds kChildTimeLimit{10'000};

inline const std::vector<std::string> kFallbackTerminals = {"x-terminal-emulator", "gnome-terminal", "xfce4-terminal",
                                                            "konsole", "xterm"};
inline const std::vector<std::string> kFallbackEditors = {"xed", "gnome-text-editor", "gedit", "xdg-open"};
inline const std::vector<std::string> kTerminalSchemas = {"org.cinnamon.desktop.default-applications.terminal",
                                                          "org.gnome.desktop.default-applications.terminal"};

// Starts program (looked up in PATH when it holds no "/") with args (not counting the
// program name itself) in cwd; a start failure is returned at once as its system error text.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

// Starts the first program of the list that is installed, with the optional argument.
// "Not found" (also a missing cwd) moves on; any other start failure ends the call with its
// text; "none of [\"a\", \"b\"] could be started" when none was found.
Status spawn_first_available(const std::vector<std::string>& programs, const std::optional<std::string>& arg,
                             const std::string& cwd);

// How long opening a file waits for the opener to fail before it counts as started. An
// opener that finds no application, or a file gone, ends well within it.
inline constexpr std::chrono::milliseconds kOpenerWait{2'000};

// Starts program like spawn_detached and waits up to `wait` for it to end: answers its wait
// status when it ended by then, nothing when it runs on (its reaper thread waits for it).
std::expected<std::optional<int>, StartError> spawn_and_watch(const std::string& program,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, std::chrono::milliseconds wait);

// Opens a path on disk with the desktop's default application ("xdg-open", started in
// the file's folder). Answers once the opener has run for kOpenerWait or ended: an opener
// that ends in failure by then (no application for the file, the file gone) is an error
// naming the path and why; one still running has started what the user asked for (the
// generic opener waits for the application it started). Blocks the calling thread for up to
// kOpenerWait, so it runs as a task. Members of archives are not on disk: the archive layer
// extracts them first and opens the copy through this.
Status open_in_default_app(std::string_view path);

// The desktop's default terminal from its settings, or none. Never fails.
std::optional<std::string> default_terminal_command();

// A non-blank command runs through "sh -c" in dir; otherwise the default terminal, then
// the fallback terminals, start in dir.
Status open_terminal(std::string_view dir, const std::optional<std::string>& command);
// "sh -c command" in cwd; the shell's outcome is never looked at.
Status run_command(const std::string& command, std::string_view cwd);
// DORVANE_EDITOR through "sh" (the path as $1), else the first editor installed. The
// path is taken as a path on disk; the command layer refuses members of archives first.
Status edit_path(std::string_view path);

}  // namespace dorvane::system
