/*
 * Turns path texts into absolute paths by editing the text alone, and finds the user's base
 * folders from the environment. Both the "~" expansion and the base folders without a usable
 * variable rest on the home folder lookup, which falls back to the user database. Nothing is
 * cached, so a changed variable counts from the next call.
 */
#include "files/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/utf8.h"

namespace dorvane::files {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// An empty or relative value counts as unset; without a home folder to put the fallback under, the
// answer is none.
std::optional<std::string> xdg_dir(const char* var, std::string_view fallback) {
  if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return v;
  if (auto home = home_dir()) return join_path(*home, fallback);
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Links are not resolved, so ".." drops the preceding name even if that is a link. Relative text
// is taken from the root: "a/./b//../c" becomes "/a/c". Only a leading "~" or "~/" is expanded;
// "~bob" stays a plain name.
std::string normalize_path(std::string_view text) {
  std::string expanded;
  if (text == "~" || text.starts_with("~/")) {
    const std::string home = home_dir().value_or("/");
    if (text == "~") {
      expanded = home;
    } else {
      std::string_view rest = text.substr(2);
      // Joining an absolute rest discards the home folder, so "~//srv" is "/srv".
      expanded = rest.starts_with("/") ? std::string(rest) : join_path(home, rest);
    }
  } else {
    expanded = text;
  }

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < expanded.size()) {
    while (i < expanded.size() && expanded[i] == '/') ++i;
    size_t j = i;
    while (j < expanded.size() && expanded[j] != '/') ++j;
    // A view into expanded, which must stay unchanged until the parts are joined below.
    std::string_view comp(expanded.data() + i, j - i);
    i = j;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();  // never above "/"
      continue;
    }
    parts.push_back(comp);
  }
  if (parts.empty()) return "/";
  std::string out;
  out.reserve(expanded.size() + 1);
  for (std::string_view comp : parts) {
    out.push_back('/');
    out.append(comp);
  }
  return out;
}

std::string decode_percent_escapes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the percent sign; otherwise the sign is copied as it
    // stands, so "%4" and "%zz" survive.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Repaired only once all bytes are decoded, since one character may span several escapes, as in
  // "%C3%A9".
  return lossy_utf8(bytes);
}

std::optional<std::string> home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit, hence the starting size; the buffer doubles while
  // the record does not fit. pw_dir points into it, so the result is copied out.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

std::optional<std::string> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::string temp_dir() { return env("TMPDIR").value_or("/tmp"); }

// Expects no trailing slash: "/a/b" gives "/a", while "/a" and "/" both give "/".
std::string parent_of(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(p.substr(0, slash));
}

std::string_view last_name(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return p;
  return p.substr(slash + 1);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace dorvane::files
