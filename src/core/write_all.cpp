/*
 * Drops what each write took from the front of the view until it is empty; an empty buffer
 * succeeds without a call.
 */
#include "core/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "core/syserr.h"

namespace dorvane {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(sys_error_text(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace dorvane
