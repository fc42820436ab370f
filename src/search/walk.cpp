#include "search/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace dorvane::search {
namespace {

unsigned char type_of(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFDIR: return DT_DIR;
    case S_IFREG: return DT_REG;
    case S_IFLNK: return DT_LNK;
    case S_IFIFO: return DT_FIFO;
    case S_IFSOCK: return DT_SOCK;
    case S_IFCHR: return DT_CHR;
    case S_IFBLK: return DT_BLK;
    default: return DT_UNKNOWN;
  }
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

}  // namespace

FolderWalk::FolderWalk(const std::string& root, size_t max_open) : m_max_open(max_open < 2 ? 2 : max_open) {
  m_dents.resize(64 * 1024);
  if (root.find('\0') != std::string::npos) return;  // a cut path would name another folder
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  m_path = root == "/" ? std::string() : root;  // names are appended as "/" + name
  push(fd, m_path.size());
}

FolderWalk::~FolderWalk() = default;  // the owners close what no one else holds

void FolderWalk::read_names(Frame& f) {
  for (;;) {
    const ssize_t n = ::getdents64(f.fd, m_dents.data(), m_dents.size());
    if (n <= 0) return;  // the end, or a folder that cannot be read further: what came stays
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(m_dents.data() + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      f.names.push_back(static_cast<char>(d->d_type));
      f.names.append(name);
      f.names.push_back('\0');
    }
  }
}

bool FolderWalk::push(int fd, size_t path_len) {
  Frame f;
  f.fd = fd;
  f.owner = std::make_shared<const UniqueFd>(fd);
  f.path_len = path_len;
  read_names(f);
  m_stack.push_back(std::move(f));
  ++m_open;
  if (m_open > m_max_open) close_oldest();
  return true;
}

void FolderWalk::close_oldest() {
  for (Frame& f : m_stack) {
    if (f.fd < 0) continue;
    struct stat st;
    if (::fstat(f.fd, &st) == 0) {
      f.dev = st.st_dev;
      f.ino = st.st_ino;
      f.known_id = true;
    }
    f.owner.reset();
    f.fd = -1;
    --m_open;
    return;
  }
}

void FolderWalk::pop() {
  Frame child = std::move(m_stack.back());
  m_stack.pop_back();
  if (!m_stack.empty()) {
    Frame& parent = m_stack.back();
    if (parent.fd < 0 && child.fd >= 0) {
      // Found again through "..", and only if it is still the folder the walk left. Also
      // a folder with nothing left is found again: the way back to its own parent runs
      // through it.
      const int fd = ::openat(child.fd, "..", kDirFlags);
      struct stat st;
      if (fd >= 0 && parent.known_id && ::fstat(fd, &st) == 0 && st.st_dev == parent.dev && st.st_ino == parent.ino) {
        parent.fd = fd;
        parent.owner = std::make_shared<const UniqueFd>(fd);
        ++m_open;
      } else {
        if (fd >= 0) ::close(fd);
        parent.pos = parent.names.size();
      }
    } else if (parent.fd < 0) {
      parent.pos = parent.names.size();
    }
  }
  if (child.fd >= 0) {
    child.owner.reset();
    --m_open;
  }
  m_path.resize(m_stack.empty() ? 0 : m_stack.back().path_len);
}

bool FolderWalk::next(WalkEntry& e) {
  while (!m_stack.empty()) {
    Frame& f = m_stack.back();
    if (f.pos >= f.names.size() || f.fd < 0) {
      pop();
      continue;
    }
    unsigned char type = static_cast<unsigned char>(f.names[f.pos]);
    const char* name = f.names.data() + f.pos + 1;
    const size_t len = std::strlen(name);
    f.pos += len + 2;
    m_path.resize(f.path_len);
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type out of the folder: only then is a status read.
      struct stat st;
      if (::fstatat(f.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = type_of(st.st_mode);
      if (type == DT_UNKNOWN) continue;
    }
    m_last_name = std::string_view(name, len);
    m_last_fd = f.fd;
    e.dir_fd = f.fd;
    e.name = m_last_name;
    e.type = type;
    e.dir_path = &m_path;
    e.dir_owner = &f.owner;
    return true;
  }
  return false;
}

void FolderWalk::descend() {
  if (m_last_fd < 0) return;
  // m_last_name points into the current frame's names, which push() does not touch.
  const int fd = ::openat(m_last_fd, std::string(m_last_name).c_str(), kDirFlags);
  m_last_fd = -1;
  if (fd < 0) return;
  m_path.push_back('/');
  m_path.append(m_last_name);
  push(fd, m_path.size());
}

}  // namespace dorvane::search
