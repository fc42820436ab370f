/*
 * Opens a path and lets only a regular file through, judging the opened descriptor rather than the
 * path, so the check holds for the very file returned.
 */
#include "core/open_regular.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/syserr.h"

namespace dorvane {

Result<RegularFile> open_regular_file(const std::string& path,
                                      const std::function<std::string(mode_t mode)>& not_regular) {
  // c_str() would end at an embedded NUL and open a shorter path.
  if (path.find('\0') != std::string::npos) return fail(sys_error_text(EINVAL));
  // Without O_NONBLOCK, opening a FIFO that has no writer would block before fstat could turn it
  // away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail(sys_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sys_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(sys_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
  // Reads of a regular file never wait anyway; the flag goes so that the descriptor is plain.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(sys_error_text(errno));
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace dorvane
