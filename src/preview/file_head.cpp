#include "preview/file_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "archive/member.h"
#include "core/io_buffer.h"
#include "core/open_regular.h"
#include "core/prefault.h"
#include "core/syserr.h"
#include "core/unique_fd.h"
#include "preview/base64.h"

namespace dorvane::preview {
namespace {

ssize_t read_retrying(int fd, char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

Result<std::string> read_disk_head(const std::string& path, std::uint64_t limit) {
  auto file = open_regular_file(path, [](mode_t mode) { return not_regular_error(mode); });
  if (!file) return fail(std::move(file.error()));
  const UniqueFd& fd = file->fd;

  // The status size is a hint only: a file may grow meanwhile, and files under /proc say 0
  // and still hold bytes. Reading goes on to the end of the file or the limit.
  const std::uint64_t hint = std::min<std::uint64_t>(limit, file->size);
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

// A multiple of three, so that only the last piece can end in padding; small enough to stay
// in the processor's cache between the read and the encoding.
constexpr std::size_t kEncodeChunk = 3 * 65536;

Status append_disk_base64(std::string& out, const std::string& path, std::uint64_t limit, std::uint64_t expected) {
  auto file = open_regular_file(path, [](mode_t mode) { return not_regular_error(mode); });
  if (!file) return fail(std::move(file.error()));
  const UniqueFd& fd = file->fd;
  const std::size_t start = out.size();
  out.reserve(start + base64_length(static_cast<std::size_t>(std::min(limit, expected))));
  prefault_for_writing(out.data() + start, out.capacity() - start);
  const IoBuffer buf = make_io_buffer(kEncodeChunk);
  std::size_t held = 0;  // bytes read and not yet encoded: fewer than three between reads
  std::uint64_t got = 0;
  while (got < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kEncodeChunk - held, limit - got));
    const ssize_t n = read_retrying(fd.get(), buf.get() + held, want);
    if (n < 0) {
      out.resize(start);
      return fail(sys_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    held += static_cast<std::size_t>(n);
    const std::size_t whole = held / 3 * 3;
    base64_append(out, std::string_view(buf.get(), whole));
    std::copy(buf.get() + whole, buf.get() + held, buf.get());
    held -= whole;
  }
  base64_append(out, std::string_view(buf.get(), held));
  return {};
}

}  // namespace

Status append_file_base64(std::string& out, const std::optional<archive::ArchivePath>& inside, const std::string& path,
                          std::uint64_t limit, std::uint64_t expected) {
  if (!inside) return append_disk_base64(out, path, limit, expected);
  auto bytes = archive::read_archive_member(inside->archive, inside->inner, limit);
  if (!bytes) return fail(std::move(bytes.error()));
  base64_append(out, *bytes);
  return {};
}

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
