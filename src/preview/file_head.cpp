#include "preview/file_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/member.h"
#include "core/syserr.h"
#include "core/unique_fd.h"

namespace dorvane::preview {
namespace {

ssize_t read_retrying(int fd, char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

Result<std::string> read_disk_head(const std::string& path, std::uint64_t limit) {
  if (path.find('\0') != std::string::npos) return fail(sys_error_text(EINVAL));
  // O_NONBLOCK lets the open of a named pipe return at once instead of waiting for a
  // writer; the descriptor's own status then decides, so a file swapped for something
  // else after an earlier look cannot slip through.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail(sys_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sys_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(sys_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error(st.st_mode));

  // The status size is a hint only: a file may grow meanwhile, and files under /proc say 0
  // and still hold bytes. Reading goes on to the end of the file or the limit.
  const std::uint64_t hint = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
  std::string out(static_cast<std::size_t>(hint), '\0');
  std::size_t got = 0;
  while (got < limit) {
    if (got == out.size()) {
      // Past the announced size: probe before growing, so that a file that is exactly
      // its announced size costs one small read and no reallocation.
      char probe[65536];
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, limit - got));
      const ssize_t n = read_retrying(fd.get(), probe, want);
      if (n < 0) return fail(sys_error_text(errno));
      if (n == 0) break;
      out.append(probe, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
      continue;
    }
    const ssize_t n = read_retrying(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) return fail(sys_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

std::string not_regular_error(unsigned mode) {
  const char* what = S_ISFIFO(mode)   ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "a special file";
  return std::string("Only regular files can be previewed; this is ") + what + ".";
}

Result<std::string> read_file_head(const std::optional<archive::ArchivePath>& inside, const std::string& path,
                                   std::uint64_t limit) {
  if (inside) return archive::read_archive_member(inside->archive, inside->inner, limit);
  return read_disk_head(path, limit);
}

}  // namespace dorvane::preview
