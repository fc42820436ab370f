#pragma once
// Small pieces shared by the listing, the file commands and find files: the refusal of path
// texts that no system call can take (and the owned descriptor they all use), and the split
// of a long run of status reads among a few threads.
// Any thread; nothing here keeps state.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/unique_fd.h"

namespace dorvane::files {

// A path text from the page that holds a NUL byte would be cut short at that byte by
// every system call, so it would name another file than the one the user sees. Such a
// text is refused; this is the refusal text, or none for an acceptable path.
std::optional<std::string> nul_path_error(std::string_view path);

// Runs work(k, begin, end) on `parts` consecutive slices of [0, count) (slice k before
// slice k + 1, some possibly empty): slice 0 on the calling thread, each other one on a
// thread of its own, and returns when all are done. Reading statuses is nearly all the
// work of a large listing and the system serves such calls side by side. A slice whose
// thread cannot start is done on the calling thread; the first exception of a slice is
// rethrown here once every slice has finished.
void split_among_threads(size_t count, size_t parts,
                         const std::function<void(size_t k, size_t begin, size_t end)>& work);

}  // namespace dorvane::files
