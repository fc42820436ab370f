/*
 * Mounts a size-limited tmpfs in the constructor and, if that succeeded, takes it off again in the
 * destructor.
 */
#include "support/small_tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace dorvane::test {

SmallTmpfs::SmallTmpfs(std::string at, const std::string& size) : m_at(std::move(at)) {
  const std::string options = "size=" + size;
  m_mounted = ::mount("tmpfs", m_at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!m_mounted) m_why_not = std::string("mounting a small tmpfs is not permitted here: ") + std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH lets the unmount go through while files there are still open.
  if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
}

}  // namespace dorvane::test
