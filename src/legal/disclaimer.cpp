// The marker that records that the user accepted the disclaimer shown at first start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "legal/legal.h"
#include "legal/spot.h"
#include "system/text_trim.h"

namespace dorvane::legal {
namespace {

// The marker holds one number; anything this large is not a marker we wrote, and reading
// it whole on the user-interface thread would only cost time.
constexpr size_t kMarkerMaxBytes = 1 << 20;

}  // namespace

// Example: " +7 " trims to "+7" and reads as 7, while "+" alone, "++1" and "-1" are refused.
bool marker_accepts(std::string_view content) {
  if (!is_valid_utf8(content)) return false;
  std::string_view t = system::trim_white_space(content);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next step and value * 10
    // + 9 fits in 64 bits. Checked only at the end, a long run of digits could wrap round to an
    // accepted number.
    if (value > UINT32_MAX) return false;
  }
  // Leading zeros do no harm: "007" reads as 7 and is accepted, "000" reads as 0 and is not.
  return value != 0;
}

bool disclaimer_accepted_at(const Spot& spot) {
  auto dir = open_spot(spot, false);
  if (!dir) return false;
  UniqueFd fd(open_in_spot(spot, dir->get(), kMarkerName, O_RDONLY));
  struct stat st;
  // The type is asked of the open descriptor, not of the path, so the file checked is the file
  // read.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > kMarkerMaxBytes) return false;
  }
  return marker_accepts(content);
}

Status accept_disclaimer_at(const Spot& spot) {
  auto dir = open_spot(spot, true);
  if (!dir) return fail(std::move(dir.error()));
  // O_TRUNC empties an older marker first; if the write then fails, the empty file reads as not
  // accepted.
  UniqueFd fd(open_in_spot(spot, dir->get(), kMarkerName, O_WRONLY | O_CREAT | O_TRUNC));
  if (!fd) return fail(sys_error_text(errno));
  for (;;) {
    const ssize_t n = ::write(fd.get(), "1", 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as EIO.
    return fail(sys_error_text(n < 0 ? errno : EIO));
  }
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(sys_error_text(errno));
  return {};
}

bool disclaimer_accepted() { return disclaimer_accepted_at(marker_spot(files::config_dir())); }

Status accept_disclaimer() { return accept_disclaimer_at(marker_spot(files::config_dir())); }

}  // namespace dorvane::legal
