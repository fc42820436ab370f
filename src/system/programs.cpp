// The programs started for the user: shell commands, terminals, the editor and the
// desktop's opener.
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/utf8.h"
#include "files/paths.h"
#include "system/launch.h"
#include "system/process.h"
#include "system/text_trim.h"

namespace dorvane::system {

std::optional<std::string> default_terminal_command() {
  for (const auto& schema : kTerminalSchemas) {
    auto run = run_capture({"gsettings", "get", schema, "exec"}, kChildTimeLimit, 64 * 1024);
    if (!run || run->timed_out || run->exit_status != 0) continue;
    const std::string text = lossy_utf8(run->out);
    const std::string_view value = trim_white_space(trim_char(trim_white_space(text), '\''));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

Status open_terminal(std::string_view dir, const std::optional<std::string>& command) {
  const std::string wd = files::normalize_path(dir);
  if (command && !trim_white_space(lossy_utf8(*command)).empty()) return spawn_detached("sh", {"-c", *command}, wd);
  // The configured value is one program name, not split into words: a setting with
  // options counts as not found and the fixed list follows.
  // The desktop's choice is often one of the fixed list (x-terminal-emulator on Debian): it is
  // tried, and named in the error, once.
  std::vector<std::string> terminals;
  if (auto configured = default_terminal_command()) terminals.push_back(std::move(*configured));
  for (const std::string& fallback : kFallbackTerminals)
    if (std::find(terminals.begin(), terminals.end(), fallback) == terminals.end()) terminals.push_back(fallback);
  return spawn_first_available(terminals, std::nullopt, wd);
}

Status run_command(const std::string& command, std::string_view cwd) {
  return spawn_detached("sh", {"-c", command}, files::normalize_path(cwd));
}

Status edit_path(std::string_view path) {
  const std::string p = files::normalize_path(path);
  const std::string wd = files::parent_of(p);
  if (const char* editor = std::getenv("DORVANE_EDITOR")) {
    const std::string_view value(editor);
    if (is_valid_utf8(value) && !trim_white_space(value).empty()) {
      // The path travels as $1, never as part of the script, so no file name can change
      // what the shell runs.
      return spawn_detached("sh", {"-c", std::string(value) + " \"$1\"", "sh", p}, wd);
    }
  }
  return spawn_first_available(kFallbackEditors, p, wd);
}

namespace {

// Why the opener failed, from its exit status as its manual lists them.
std::string opener_failure(const std::string& path, int status) {
  if (!WIFEXITED(status)) return fmt::format("{}: xdg-open was stopped by signal {}", path, WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  const char* why = code == 2   ? "the file does not exist"
                    : code == 3 ? "no application is set up to open it"
                    : code == 4 ? "the application could not open it"
                                : nullptr;
  if (!why) return fmt::format("{}: xdg-open ended with status {}", path, code);
  return fmt::format("{}: {} (xdg-open ended with status {})", path, why, code);
}

}  // namespace

Status open_in_default_app(std::string_view path) {
  const std::string target = files::normalize_path(path);
  auto ran = spawn_and_watch("xdg-open", {target}, files::parent_of(target), kOpenerWait);
  if (!ran) {
    if (ran.error().err == ENOENT) return fail(R"(none of ["xdg-open"] could be started)");
    return fail(std::move(ran.error().text));
  }
  if (*ran && **ran != 0) return fail(opener_failure(lossy_utf8(target), **ran));
  return {};
}

}  // namespace dorvane::system
