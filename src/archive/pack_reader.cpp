#include "archive/pack_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "archive/codec_memory.h"
#include "core/syserr.h"

namespace dorvane::archive {

ssize_t FdSource::read(char* buf, std::size_t len) { return ::read(m_fd, buf, len); }

int FdSource::rewind() { return ::lseek(m_fd, 0, SEEK_SET) < 0 ? errno : 0; }

namespace {

int fd_with_position(int fd, std::uint64_t* at) {
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  *at = static_cast<std::uint64_t>(pos);
  return fd;
}

}  // namespace

int FdSource::rest_fd(std::uint64_t* at) { return fd_with_position(m_fd, at); }

ssize_t ReadAheadFile::read(char* buf, std::size_t len) {
  if (m_pos < m_head.size()) {
    const std::size_t n = std::min(len, m_head.size() - m_pos);
    std::memcpy(buf, m_head.data() + m_pos, n);
    m_pos += n;
    return static_cast<ssize_t>(n);
  }
  if (m_fd) return ::read(m_fd.get(), buf, len);
  if (m_end == 0) return 0;
  errno = m_end;
  return -1;
}

int ReadAheadFile::rest_fd(std::uint64_t* at) {
  if (m_pos < m_head.size() || !m_fd) return -1;
  return fd_with_position(m_fd.get(), at);
}

int ReadAheadFile::rewind() {
  m_pos = 0;
  if (m_fd) {
    // The file is read again from its start, as a second reading of it would.
    if (::lseek(m_fd.get(), 0, SEEK_SET) < 0) return errno;
    m_head.clear();
  }
  return 0;
}

namespace {

Result<std::string> read_link_at(int dir_fd, const char* name) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name, buf.data(), buf.size());
    if (n < 0) return fail(sys_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// How many items a reader takes at once.
constexpr std::uint64_t kTake = 8;

// A regular file, read-only: never following a link, never waiting on the open, never
// becoming the controlling terminal.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

}  // namespace

PackReadAhead::PackReadAhead(ReadRules rules, unsigned threads) : m_rules(rules) {
  try {
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { reader(); });
  } catch (...) {
    // Fewer readers (none, at worst): the caller reads what none has taken.
  }
}

PackReadAhead::~PackReadAhead() {
  m_stop.store(true);
  m_signal.fetch_add(1);
  m_signal.notify_all();
  { std::lock_guard lock(m_lock); }
  m_fd_free.notify_all();
  for (std::thread& t : m_threads) t.join();
}

unsigned PackReadAhead::default_threads() {
  const std::uint32_t cores = codec_threads();
  return cores > 1 ? std::min<std::uint32_t>(kReaders, cores - 1) : 0;
}

void PackReadAhead::add(const PackItemRef& ref) {
  const std::uint64_t seq = m_end;
  Slot& s = slot(seq);
  ReadItem& it = s.item;
  it.path.assign(ref.path);
  it.name.assign(ref.name);
  s.name_in_dir.assign(ref.name_in_dir);
  s.listed_regular = ref.listed_regular;
  if (ref.dir_fd != AT_FDCWD) {
    const std::string_view parent = std::string_view(ref.path).substr(0, ref.path.rfind('/'));
    if (!m_last_dir || m_last_dir_fd != ref.dir_fd || m_last_parent != parent) {
      // The walk's descriptor is valid only during the visit: the items keep their own.
      FdHandle dup(::fcntl(ref.dir_fd, F_DUPFD_CLOEXEC, 0));
      if (dup) {
        m_last_dir = std::make_shared<FdHandle>(std::move(dup));
        m_last_dir_fd = ref.dir_fd;
        m_last_parent.assign(parent);
      } else {
        m_last_dir.reset();
        it.status_error = errno;  // read_item leaves the item as it is
      }
    }
    s.dir = m_last_dir;
  }
  ++m_end;
  if (!m_threads.empty() && (m_end - m_published >= kBatch || full())) publish();
}

void PackReadAhead::publish() {
  m_published.store(m_end);
  m_signal.fetch_add(1);
  if (m_idle_readers.load() > 0) m_signal.notify_one();
}

ReadItem& PackReadAhead::first() {
  const std::uint64_t seq = m_first;
  Slot& s = slot(seq);
  if (s.done.load(std::memory_order_acquire) != 0) return s.item;
  std::uint64_t untaken = seq;
  if (m_next.compare_exchange_strong(untaken, seq + 1)) {
    // No reader has taken it: the caller reads it rather than wait.
    if (m_published.load() < seq + 1) m_published.store(seq + 1);
    read_item(seq);
    return s.item;
  }
  m_caller_waits.store(seq);
  while (s.done.load() == 0) s.done.wait(0);
  m_caller_waits.store(UINT64_MAX);
  return s.item;
}

void PackReadAhead::pop() {
  Slot& s = slot(m_first);
  const bool held = s.holds_open_file;
  ReadItem& it = s.item;
  it.status_error = 0;
  it.is_self = false;
  it.link_target = std::string();
  it.open_error = 0;
  it.has_content = false;
  it.content.m_head.clear();
  it.content.m_pos = 0;
  it.content.m_fd = FdHandle();
  it.content.m_end = 0;
  s.dir.reset();
  s.holds_open_file = false;
  s.done.store(0, std::memory_order_relaxed);
  ++m_first;
  m_first_shared.store(m_first);
  // A reader waiting for a descriptor may go on: one was freed, or its item is now first.
  if (held || m_fd_waiters.load() > 0) {
    {
      std::lock_guard lock(m_lock);
      if (held) --m_open_files;
    }
    m_fd_free.notify_all();
  }
}

void PackReadAhead::reader() noexcept {
  for (;;) {
    if (m_stop.load()) return;
    const std::uint32_t signal = m_signal.load();
    std::uint64_t from = m_next.load();
    const std::uint64_t published = m_published.load();
    if (from < published) {
      const std::uint64_t to = std::min(published, from + kTake);
      if (!m_next.compare_exchange_weak(from, to)) continue;
      // More items wait than this reader took: another reader may help.
      if (to < published && m_idle_readers.load() > 0) {
        m_signal.fetch_add(1);
        m_signal.notify_one();
      }
      for (std::uint64_t seq = from; seq < to; ++seq) read_item(seq);
      continue;
    }
    m_idle_readers.fetch_add(1);
    // Looked at again after saying so: a publication in between moved the signal on.
    if (!m_stop.load() && m_next.load() >= m_published.load()) m_signal.wait(signal);
    m_idle_readers.fetch_sub(1);
  }
}

void PackReadAhead::finish(std::uint64_t seq) {
  Slot& s = slot(seq);
  s.done.store(1);
  if (m_caller_waits.load() == seq) s.done.notify_one();
}

void PackReadAhead::read_item(std::uint64_t seq) noexcept {
  Slot& s = slot(seq);
  ReadItem& it = s.item;
  if (it.status_error != 0) return finish(seq);
  try {
    const int dir_fd = s.dir ? s.dir->get() : AT_FDCWD;
    const char* name = s.name_in_dir.c_str();
    if (s.listed_regular && read_listed_file(seq, dir_fd, name)) return finish(seq);
    if (::fstatat(dir_fd, name, &it.status, AT_SYMLINK_NOFOLLOW) != 0) {
      it.status_error = errno;
    } else if (it.status.st_dev == m_rules.self_dev && it.status.st_ino == m_rules.self_ino) {
      it.is_self = true;
    } else if (S_ISLNK(it.status.st_mode)) {
      it.link_target = read_link_at(dir_fd, name);
    } else if (S_ISREG(it.status.st_mode)) {
      FdHandle fd(::openat(dir_fd, name, kOpenFlags));
      if (!fd) {
        it.open_error = errno;
        // A file that is no longer a regular one by now is left out.
      } else if (::fstat(fd.get(), &it.opened_status) == 0 && S_ISREG(it.opened_status.st_mode)) {
        read_head(seq, std::move(fd));
      }
    }
  } catch (const std::bad_alloc&) {
    it.has_content = false;
    it.status_error = ENOMEM;
  }
  finish(seq);
}

bool PackReadAhead::read_listed_file(std::uint64_t seq, int dir_fd, const char* name) {
  ReadItem& it = slot(seq).item;
  FdHandle fd(::openat(dir_fd, name, kOpenFlags));
  // Not opened, no longer a regular file, or the archive being written: the item is read
  // from its status after all, which also gives the failure its usual form.
  if (!fd || ::fstat(fd.get(), &it.opened_status) != 0 || !S_ISREG(it.opened_status.st_mode) ||
      (it.opened_status.st_dev == m_rules.self_dev && it.opened_status.st_ino == m_rules.self_ino)) {
    it.opened_status = {};
    return false;
  }
  it.status = it.opened_status;
  read_head(seq, std::move(fd));
  return true;
}

void PackReadAhead::read_head(std::uint64_t seq, FdHandle fd) {
  Slot& s = slot(seq);
  ReadItem& it = s.item;
  const auto size = static_cast<std::uint64_t>(it.opened_status.st_size);
  // One byte past the size finds the end of a file read to its end without another call.
  const std::size_t cap = static_cast<std::size_t>(
      std::min<std::uint64_t>(m_rules.stop_at_size ? size : size + 1, kHead));
  std::string& head = it.content.m_head;
  std::size_t have = 0;
  int end = -1;  // -1: the file goes on past the head
  head.resize_and_overwrite(cap, [&](char* buf, std::size_t n) {
    while (have < n) {
      const ssize_t got = ::read(fd.get(), buf + have, n - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        end = errno;
        break;
      }
      if (got == 0) {
        end = 0;
        break;
      }
      have += static_cast<std::size_t>(got);
    }
    return have;
  });
  if (end < 0 && m_rules.stop_at_size && have == size) end = 0;
  if (end < 0) {
    std::unique_lock lock(m_lock);
    ++m_fd_waiters;
    m_fd_free.wait(lock, [&] { return m_stop.load() || m_open_files < kOpenFiles || seq == m_first_shared.load(); });
    --m_fd_waiters;
    ++m_open_files;
    s.holds_open_file = true;
    it.content.m_fd = std::move(fd);
  } else {
    it.content.m_end = end;
  }
  it.has_content = true;
}

}  // namespace dorvane::archive
