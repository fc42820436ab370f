#include "files/startup.h"

#include <sys/stat.h>

#include <utility>

#include "core/event_sink.h"
#include "core/ui_invoker.h"
#include "core/utf8.h"
#include "files/paths.h"

namespace dorvane::files {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<StartupLocation> location_from_args(const std::vector<std::string>& argv, std::string_view cwd) {
  // The first argument that is not an option names the location, even when it is empty;
  // the lone "-" counts as an option too.
  const std::string* found = nullptr;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (!argv[i].empty() && argv[i][0] == '-') continue;
    found = &argv[i];
    break;
  }
  if (found == nullptr) return std::nullopt;

  // Both roads hand over text: invalid UTF-8 becomes U+FFFD before anything is looked up.
  std::string arg = lossy_utf8(*found);
  constexpr std::string_view kScheme = "file://";
  if (arg.size() >= kScheme.size() && arg.starts_with(kScheme))
    arg = decode_percent_escapes(arg.substr(kScheme.size()));

  std::string path;
  if (arg.starts_with('/') || arg.starts_with('~')) path = normalize_path(arg);
  else path = normalize_path(lossy_utf8(cwd) + "/" + arg);

  if (is_folder(path)) return StartupLocation{path, std::nullopt};
  const std::string dir = parent_of(path);
  if (!is_folder(dir)) return std::nullopt;
  return StartupLocation{dir, std::string(last_name(path))};
}

Json to_json(const StartupLocation& loc) {
  Json j = Json::object();
  j["dir"] = loc.dir;
  j["focus"] = loc.focus ? Json(*loc.focus) : Json(nullptr);
  return j;
}

void handle_second_instance(const AppHandle& app, const std::vector<std::string>& argv, std::string_view cwd,
                            std::function<void()> raise_window) {
  // Runs on the thread that received the forwarded call: nothing may escape it.
  try {
    if (raise_window && app.ui != nullptr) app.ui->post(std::move(raise_window));
    const auto loc = location_from_args(argv, cwd);
    if (loc && app.events != nullptr) app.events->emit("open-path", to_json(*loc));
  } catch (...) {
    // A failure to raise the window or to send the event is ignored.
  }
}

}  // namespace dorvane::files
