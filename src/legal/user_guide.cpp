// The user guide: written out to the cache folder and opened in the desktop's viewer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/config.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "core/write_all.h"
#include "files/paths.h"
#include "legal/embedded.h"
#include "legal/legal.h"
#include "legal/spot.h"
#include "system/launch.h"

namespace dorvane::legal {
namespace {

// Compares in chunks, so the check never holds a second copy of the guide in memory.
bool copy_is_identical(const Spot& spot, int dir_fd, const std::string& name, std::string_view guide) {
  UniqueFd fd(open_in_spot(spot, dir_fd, name, O_RDONLY));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A different size settles it without reading a byte; this also catches a copy cut short by an
  // earlier failed write.
  if (static_cast<uint64_t>(st.st_size) != guide.size()) return false;
  char buf[65536];
  size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The file may have shrunk since fstat, so reaching its end counts as identical only if the
    // whole guide was matched.
    if (n == 0) return at == guide.size();
    // The length is tested before memcmp because the file may have grown since fstat; comparing
    // first could read past the end of the built-in guide.
    if (at + static_cast<size_t>(n) > guide.size() || std::memcmp(buf, guide.data() + at, static_cast<size_t>(n)) != 0)
      return false;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

std::string guide_file_name() { return fmt::format("dorvane-user-guide-{}.pdf", kVersion); }

Result<std::string> write_guide_copy(const Spot& spot) {
  auto dir = open_spot(spot, true);
  if (!dir) return fail(std::move(dir.error()));
  const std::string name = guide_file_name();
  const std::string path = files::join_path(spot.dir, name);
  const std::string_view guide = embedded_user_guide();
  // The name carries only the version, so a file with this name can still hold other bytes; the
  // contents decide whether it is kept.
  if (copy_is_identical(spot, dir->get(), name, guide)) return path;

  UniqueFd fd(open_in_spot(spot, dir->get(), name, O_WRONLY | O_CREAT | O_TRUNC));
  if (!fd) return fail(sys_error_text(errno));
  if (auto written = write_all(fd.get(), guide); !written) return fail(std::move(written.error()));
  // Close can report a write error that came late, so its result counts. release() gives up
  // ownership first, so the destructor does not close the same number again.
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(sys_error_text(errno));
  return path;
}

Status open_user_guide() {
  auto path = write_guide_copy(guide_spot(files::cache_dir()));
  if (!path) return fail(std::move(path.error()));
  // By now the copy is complete and its descriptor closed, so the viewer finds the whole guide.
  return system::open_in_default_app(lossy_utf8(*path));
}

}  // namespace dorvane::legal
