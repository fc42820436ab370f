/*
 * Builds the readable refusal of a path holding a NUL, and spreads an index range over short-lived
 * threads that are joined before a slice's failure is passed on.
 */
#include "files/fs_util.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"

namespace dorvane::files {

std::optional<std::string> nul_path_error(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  std::string shown;
  shown.reserve(path.size() + 4);
  for (char c : path) {
    if (c == '\0') shown.append("\\0");
    else shown.push_back(c);
  }
  return fmt::format("Invalid path \"{}\": a path cannot contain a NUL byte", lossy_utf8(shown));
}

void split_among_threads(size_t count, size_t parts,
                         const std::function<void(size_t k, size_t begin, size_t end)>& work) {
  if (parts == 0) parts = 1;
  // Rounded up so the slices cover the whole range: 5 items in 4 parts gives 2 each, so 0-2, 2-4,
  // 4-5 and, with both ends clamped to count, an empty 5-5.
  const size_t per = (count + parts - 1) / parts;
  // One slot per slice, so threads store failures without a lock; an exception leaving a thread's
  // function would end the program.
  std::vector<std::exception_ptr> failed(parts);
  auto part = [&](size_t k) {
    try {
      work(k, std::min(count, k * per), std::min(count, (k + 1) * per));
    } catch (...) {
      failed[k] = std::current_exception();  // rethrown on the calling thread
    }
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < parts; ++k) {
    try {
      helpers.emplace_back(part, k);
    } catch (const std::system_error&) {
      part(k);  // no thread to be had: done here
    }
  }
  part(0);
  for (std::thread& h : helpers) h.join();
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace dorvane::files
