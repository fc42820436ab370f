/*
 * Walks a tree with an explicit stack of frames, one for each folder from the start down to the
 * current one, and hands out one step for each call of next(). A folder is reported first and
 * entered only on the following call; once its names run out, its frame is popped and reported as
 * done. Names come from an open stream or, for a frame that was closed to save descriptors, from
 * its buffered list. The views in a step point into members that the next call overwrites.
 */
#include "files/dir_walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvane::files {
namespace {

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Only whether an entry is a folder matters to the walk.
unsigned char type_of(mode_t m) { return S_ISDIR(m) ? DT_DIR : DT_REG; }

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

DirWalker::DirWalker(int start_fd, size_t max_open) : m_max_open(max_open < 2 ? 2 : max_open) {
  Frame f;
  struct stat st {};
  if (::fstat(start_fd, &st) == 0) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
  }
  f.dir = ::fdopendir(start_fd);
  if (f.dir == nullptr) {
    // A constructor cannot return the failure, so it waits in the frame: the first next() finds no
    // names and reports it, and the second ends the walk.
    f.read_error = errno;
    ::close(start_fd);
  } else {
    f.fd = start_fd;
    ++m_open;
  }
  m_stack.push_back(std::move(f));
}

DirWalker::~DirWalker() { abort_walk(); }

void DirWalker::close_frame(Frame& f) {
  if (f.dir != nullptr) {
    ::closedir(f.dir);  // closes f.fd too
    --m_open;
  } else if (f.fd >= 0) {
    ::close(f.fd);
    --m_open;
  }
  f.dir = nullptr;
  f.fd = -1;
}

void DirWalker::abort_walk() {
  for (Frame& f : m_stack) close_frame(f);
  m_stack.clear();
  m_enter_pending = false;
}

// Reads the remaining names of the oldest folder that still has an open stream (never the
// innermost one, whose descriptor the next open needs) and closes it.
void DirWalker::close_oldest() {
  // Frames are stacked from the start folder down, so the first one with a descriptor is the
  // oldest.
  for (size_t i = 0; i + 1 < m_stack.size(); ++i) {
    Frame& f = m_stack[i];
    if (f.fd < 0) continue;
    if (f.dir != nullptr) {
      std::vector<Buffered> rest;
      for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* de = ::readdir(f.dir);
        if (de == nullptr) {
          if (errno != 0) f.read_error = errno;
          break;
        }
        if (is_dot_or_dotdot(de->d_name)) continue;
        rest.push_back({de->d_name, de->d_type});
      }
      // Names buffered earlier (a frame reopened through "..") were all read already.
      f.rest = std::move(rest);
      f.pos = 0;
    }
    close_frame(f);
    return;
  }
}

std::optional<WalkStep> DirWalker::enter_pending() {
  Frame& parent = m_stack.back();
  // With a bound of 2 and start/a/b, entering b buffers and closes start, leaving a and b open.
  // Returning from a to start reopens start through "..", then closes a.
  if (m_open >= m_max_open) close_oldest();
  const int fd = ::openat(parent.fd, m_pending.c_str(), kDirOpenFlags);
  int err = errno;
  Frame f;
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      f.dev = st.st_dev;
      f.ino = st.st_ino;
      f.dir = ::fdopendir(fd);
    }
    if (f.dir == nullptr) {
      err = errno;
      ::close(fd);
    }
  }
  if (f.dir == nullptr) {
    // The step's name is a view, so the text moves to the member that outlives this call. The
    // parent's frame is untouched, and the walk goes on with its next name.
    m_name = std::move(m_pending);
    WalkStep s;
    s.kind = WalkKind::OpenError;
    s.dir_fd = parent.fd;
    s.name = m_name;
    s.error = err;
    return s;
  }
  f.fd = fd;
  f.name = std::move(m_pending);
  ++m_open;
  m_stack.push_back(std::move(f));
  return std::nullopt;
}

std::optional<WalkStep> DirWalker::leave_top() {
  // The start folder has no parent frame and is not reported; emptying the stack makes later calls
  // return none.
  if (m_stack.size() == 1) {
    abort_walk();
    return std::nullopt;
  }
  Frame& top = m_stack.back();
  Frame& parent = m_stack[m_stack.size() - 2];
  // This must happen while the child is still open, since its descriptor is the only way back to
  // the parent.
  if (parent.fd < 0) {
    // The parent was closed to stay within the bound; find it again through "..", and
    // make sure it is still the same folder before anything is done in it.
    const int fd = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    int err = errno;
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino)) {
      err = ESTALE;
      ::close(fd);
    } else if (fd >= 0) {
      parent.fd = fd;
      ++m_open;
    }
    if (parent.fd < 0) {
      abort_walk();
      WalkStep s;
      s.kind = WalkKind::Error;
      s.error = err;
      return s;
    }
  }
  // Taken before the pop, which destroys the frame holding it.
  m_name = std::move(top.name);
  close_frame(top);
  m_stack.pop_back();
  WalkStep s;
  s.kind = WalkKind::DirDone;
  s.dir_fd = m_stack.back().fd;
  s.name = m_name;
  return s;
}

std::optional<WalkStep> DirWalker::next() {
  // Entering was put off until now so that skip_dir could cancel it by clearing the flag.
  if (m_enter_pending) {
    m_enter_pending = false;
    if (auto failed = enter_pending()) return failed;
  }
  for (;;) {
    if (m_stack.empty()) return std::nullopt;
    Frame& f = m_stack.back();
    if (f.done) {
      if (auto s = leave_top()) return s;
      if (m_stack.empty()) return std::nullopt;
      continue;
    }

    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    if (f.dir != nullptr) {
      errno = 0;
      const dirent* de = ::readdir(f.dir);
      if (de == nullptr) {
        if (errno != 0) f.read_error = errno;
      } else {
        name = de->d_name;
        type = de->d_type;
      }
    } else if (f.pos < f.rest.size()) {
      name = f.rest[f.pos].name.c_str();
      type = f.rest[f.pos].type;
      ++f.pos;
    }
    if (name == nullptr) {
      // Set before a read error is reported, so the following call leaves the folder instead of
      // reading it again.
      f.done = true;
      if (f.read_error != 0) {
        WalkStep s;
        s.kind = WalkKind::Error;
        s.dir_fd = f.fd;
        s.error = f.read_error;
        f.read_error = 0;
        m_name.clear();
        s.name = m_name;
        return s;
      }
      continue;
    }
    if (is_dot_or_dotdot(name)) continue;

    m_name.assign(name);
    WalkStep s;
    s.dir_fd = f.fd;
    if (type == DT_UNKNOWN) {
      // Some file systems do not tell the type in the folder itself.
      if (::fstatat(f.fd, m_name.c_str(), &m_status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the folder was read
        s.kind = WalkKind::Error;
        s.error = errno;
        s.name = m_name;
        // Only this entry is given up; the next call carries on with the name after it.
        return s;
      }
      type = type_of(m_status.st_mode);
      s.status = &m_status;
    }
    s.name = m_name;
    s.type = type;
    if (type == DT_DIR) {
      s.kind = WalkKind::Dir;
      // Kept apart from m_name because the folder is opened in a later call, by this name relative
      // to the parent.
      m_pending = m_name;
      m_enter_pending = true;
    } else {
      s.kind = WalkKind::Entry;
    }
    return s;
  }
}

}  // namespace dorvane::files
