#pragma once
// The one entry point of the page's commands. Names match exactly; a UI command reads its
// arguments and runs at once on the calling (user-interface) thread; a task command is
// moved whole onto the task pool before any argument is read. Every request of a known
// command is answered exactly once.
#include <span>
#include <string_view>

#include "commands/request.h"
#include "core/app_handle.h"

namespace dorvane::commands {

// False for an unknown name: the request is left untouched and unanswered, and the
// caller answers "Command {name} not found".
bool dispatch_command(const AppHandle& app, Request& request);

// The refusal for a name no command has.
std::string unknown_command_text(std::string_view name);

struct CommandInfo {
  std::string_view name;
  bool task;
};
std::span<const CommandInfo> command_table();

}  // namespace dorvane::commands
