#include "files/trash.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"

namespace dorvane::files {
namespace {

std::unexpected<std::string> trash_error(std::string_view reason) {
  return fail(fmt::format("Error during a `trash` operation: {}", reason));
}

}  // namespace

Status trash_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> resolved;
  resolved.reserve(paths.size());
  for (const std::string& p : paths) {
    if (p == "/") return trash_error("the root folder \"/\" cannot be moved to the Trash");
    const std::string parent = parent_of(p);
    std::unique_ptr<char, decltype(&::free)> real(::realpath(parent.c_str(), nullptr), &::free);
    if (!real) return trash_error(path_error_text(parent, errno));
    resolved.push_back(join_path(real.get(), last_name(p)));
  }
  for (const std::string& p : resolved) {
    GFile* file = g_file_new_for_path(p.c_str());
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) {
      std::string reason = error != nullptr ? lossy_utf8(error->message) : path_error_text(p, EIO);
      if (error != nullptr) g_error_free(error);
      return trash_error(reason);
    }
  }
  return {};
}

}  // namespace dorvane::files
