/*
 * Moves bytes from descriptors, memory and positioned sources to their consumers under one
 * convention: a read may return less than asked, and 0 for a nonzero request means the end. The
 * free functions loop over read or read_at to turn such short counts into a whole amount or an
 * error. FileReader and RangeReader keep a ReadBuffer in front of their source, so the source's
 * position runs ahead of the caller's by whatever is still buffered. A skip therefore drops
 * buffered bytes first and moves the source only by the remainder.
 */
#include "archive/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/open_regular.h"
#include "core/syserr.h"

namespace dorvane::archive {

Result<FdHandle> open_archive_file(const std::string& path) {
  auto file = open_regular_file(path, [](mode_t) { return std::string(kNotRegularArchive); });
  if (!file) return fail(std::move(file.error()));
  return std::move(file->fd);
}

Status check_archive_file(const std::string& path) {
  // The descriptor closes when fd leaves scope, so the answer describes the file at this moment
  // only.
  auto fd = open_archive_file(path);
  if (!fd) return fail(fd.error());
  return {};
}

// The fallback for readers that cannot jump ahead: bytes are read into a scratch buffer and
// discarded. Skipping 20000 bytes takes at least three reads, of 8192, 8192 and 3616.
Status ByteReader::skip(std::uint64_t n) {
  char buf[8192];
  while (n > 0) {
    auto got = read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buf)));
    if (!got) return fail(got.error());
    if (*got == 0) return fail("unexpected end of data");
    n -= *got;
  }
  return {};
}

Result<std::string> read_up_to(ByteReader& in, std::uint64_t limit) {
  std::string out;
  // Growing in steps keeps a huge limit from reserving memory ahead of the data. With a limit of
  // 100 KiB and full reads, the requests are 64 KiB and then 36 KiB.
  std::size_t chunk = 64 * 1024;
  while (out.size() < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - out.size()));
    std::size_t old = out.size();
    out.resize(old + want);
    auto got = in.read(out.data() + old, want);
    if (!got) return fail(got.error());
    // Cuts the string back to what arrived, so no padding is left after a short read or at the
    // end.
    out.resize(old + *got);
    if (*got == 0) break;
    if (chunk < 1024 * 1024) chunk *= 2;
  }
  return out;
}

Result<std::uint64_t> count_to_end(ByteReader& in) {
  std::uint64_t total = 0;
  auto buf = std::make_unique<char[]>(65536);
  for (;;) {
    auto got = in.read(buf.get(), 65536);
    if (!got) return fail(got.error());
    if (*got == 0) return total;
    total += *got;
  }
}

// On failure the reader has already advanced and buf may hold a partial result. A len of 0
// succeeds without reading.
Status read_exact(ByteReader& in, char* buf, std::size_t len, std::string_view what) {
  std::size_t done = 0;
  while (done < len) {
    auto got = in.read(buf + done, len - done);
    if (!got) return fail(got.error());
    if (*got == 0) return fail(std::string("unexpected end of ") + std::string(what));
    done += *got;
  }
  return {};
}

std::size_t ReadBuffer::take(char* out, std::size_t len) {
  const std::size_t n = std::min(len, m_len - m_pos);
  std::memcpy(out, m_data.get() + m_pos, n);
  m_pos += n;
  return n;
}

// With 100 bytes buffered, dropping 150 empties the buffer and returns 50, which the caller must
// still skip in the source.
std::uint64_t ReadBuffer::drop(std::uint64_t n) {
  const std::uint64_t buffered = m_len - m_pos;
  if (n <= buffered) {
    m_pos += static_cast<std::size_t>(n);
    return 0;
  }
  m_pos = m_len = 0;
  return n - buffered;
}

FileReader::FileReader(FdHandle fd, std::size_t buffer) : m_fd(std::move(fd)), m_buf(buffer) {}

Result<std::size_t> FileReader::read(char* buf, std::size_t len) {
  if (len == 0) return 0;
  // Bytes left in the buffer precede the descriptor's position, so they must go out before any
  // bypass or refill. A request for 100 with 30 buffered returns 30.
  if (m_buf.empty()) {
    // Large reads bypass the buffer; small ones refill it.
    if (len >= m_buf.capacity()) {
      for (;;) {
        ssize_t n = ::read(m_fd.get(), buf, len);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(sys_error_text(errno));
      }
    }
    for (;;) {
      ssize_t n = ::read(m_fd.get(), m_buf.space(), m_buf.capacity());
      if (n >= 0) {
        m_buf.filled(static_cast<std::size_t>(n));
        break;
      }
      if (errno != EINTR) return fail(sys_error_text(errno));
    }
    if (m_buf.empty()) return 0;
  }
  return m_buf.take(buf, len);
}

Status FileReader::skip(std::uint64_t n) {
  // After 8192 bytes were fetched and 100 taken, skipping 10000 drops 8092 here and leaves 1908 to
  // seek over.
  n = m_buf.drop(n);
  if (n == 0) return {};
  // A plain file is passed over by seeking, checking that the file really holds the bytes.
  struct stat st {};
  if (::fstat(m_fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    off_t cur = ::lseek(m_fd.get(), 0, SEEK_CUR);
    if (cur >= 0) {
      // The first test keeps the subtraction from wrapping when the position is already past the
      // end. Seeking beyond the end would succeed, so the size has to be compared beforehand.
      if (static_cast<std::uint64_t>(st.st_size) < static_cast<std::uint64_t>(cur) ||
          static_cast<std::uint64_t>(st.st_size) - static_cast<std::uint64_t>(cur) < n)
        return fail("unexpected end of data");
      if (::lseek(m_fd.get(), static_cast<off_t>(n), SEEK_CUR) >= 0) return {};
    }
  }
  return ByteReader::skip(n);
}

Result<std::size_t> MemoryReader::read(char* buf, std::size_t len) {
  std::size_t n = std::min(len, m_data.size());
  std::memcpy(buf, m_data.data(), n);
  m_data.remove_prefix(n);
  return n;
}

Result<std::size_t> LimitedReader::read(char* buf, std::size_t len) {
  if (m_left == 0) return 0;
  len = static_cast<std::size_t>(std::min<std::uint64_t>(len, m_left));
  auto got = m_in.read(buf, len);
  if (!got) return got;
  // The limit promises m_left more bytes, so an early end of the inner reader is an error and not
  // a normal end.
  if (*got == 0) return fail("unexpected end of data");
  m_left -= *got;
  return got;
}

Status LimitedReader::skip(std::uint64_t n) {
  if (n > m_left) return fail("unexpected end of data");
  auto st = m_in.skip(n);
  // The count falls only once the inner skip has succeeded.
  if (st) m_left -= n;
  return st;
}

Status read_exact_at(RandomAccess& src, std::uint64_t offset, char* buf, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    auto got = src.read_at(offset + done, buf + done, len - done);
    if (!got) return fail(got.error());
    if (*got == 0) return fail("unexpected end of file");
    done += *got;
  }
  return {};
}

Result<std::unique_ptr<FileRandomAccess>> FileRandomAccess::open(FdHandle fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sys_error_text(errno));
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) {
    // For anything but a regular file st_size is not relied on; the end offset gives the size.
    // Moving the position does not disturb read_at, since pread takes its own offset.
    off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return fail(sys_error_text(errno));
    size = static_cast<std::uint64_t>(end);
  }
  return std::unique_ptr<FileRandomAccess>(new FileRandomAccess(std::move(fd), size));
}

Result<std::size_t> FileRandomAccess::read_at(std::uint64_t offset, char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::pread(m_fd.get(), buf, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(sys_error_text(errno));
  }
}

Result<std::size_t> MemoryRandomAccess::read_at(std::uint64_t offset, char* buf, std::size_t len) {
  if (offset >= m_data.size()) return 0;
  std::size_t n = std::min<std::size_t>(len, m_data.size() - static_cast<std::size_t>(offset));
  std::memcpy(buf, m_data.data() + offset, n);
  return n;
}

RangeReader::RangeReader(RandomAccess& src, std::uint64_t offset, std::uint64_t len, std::size_t buffer)
    : m_src(src), m_off(offset), m_left(len), m_buf(buffer) {}

Result<std::size_t> RangeReader::read(char* buf, std::size_t len) {
  if (len == 0) return 0;
  if (m_buf.empty()) {
    if (m_left == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_buf.capacity(), m_left));
    auto got = m_src.read_at(m_off, m_buf.space(), want);
    if (!got) return got;
    if (*got == 0) return fail("unexpected end of file");
    m_buf.filled(*got);
    // m_off and m_left describe what is still to be fetched from the source, not what the caller
    // has still to read; the difference sits in m_buf.
    m_off += *got;
    m_left -= *got;
  }
  return m_buf.take(buf, len);
}

Status RangeReader::skip(std::uint64_t n) {
  n = m_buf.drop(n);
  if (n == 0) return {};
  if (n > m_left) return fail("unexpected end of file");
  m_off += n;
  m_left -= n;
  return {};
}

}  // namespace dorvane::archive
