#pragma once
// Byte sources the archive readers are stacked on: a pull-style stream (ByteReader) for
// tar archives, codecs and member content, and a positioned source (RandomAccess) for zip
// archives. Each object belongs to one thread at a time. Failures are error texts, the
// system's own ("... (os error N)") for file errors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace dorvane::archive {

// An owned file descriptor, closed on destruction.
using FdHandle = UniqueFd;

// Opens an archive file read-only and close-on-exec. Only a regular file is read as an
// archive: the file is opened without waiting (a named pipe would otherwise hold the
// thread until some other program writes to it) and its own status decides, so a pipe,
// socket or device named like an archive is refused at once with kNotRegularArchive (a
// folder with the system's text). Other errors are the system's text.
Result<FdHandle> open_archive_file(const std::string& path);

// The same check without keeping the file open, for archives another program reads.
Status check_archive_file(const std::string& path);

inline constexpr std::string_view kNotRegularArchive = "not a regular file (a named pipe, socket or device)";

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to len bytes into buf; 0 only at the end of the stream.
  virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
  // Passes over n bytes; fails when the stream ends first. Readers over plain files seek.
  virtual Status skip(std::uint64_t n);
};

// Reads until the limit or the end of the stream into one growing buffer.
Result<std::string> read_up_to(ByteReader& in, std::uint64_t limit);
// Reads until the end, counting the bytes.
Result<std::uint64_t> count_to_end(ByteReader& in);
// Reads exactly len bytes; an early end is the error "unexpected end of data".
Status read_exact(ByteReader& in, char* buf, std::size_t len, std::string_view what = "data");

// The read buffer of the buffered readers below: what was filled and how much of it has
// been handed out.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t capacity) : m_data(std::make_unique<char[]>(capacity)), m_cap(capacity) {}
  std::size_t capacity() const { return m_cap; }
  bool empty() const { return m_pos == m_len; }
  // Where a refill goes; filled(n) records that n bytes arrived there.
  char* space() { return m_data.get(); }
  void filled(std::size_t n) { m_pos = 0, m_len = n; }
  // Copies up to len buffered bytes out.
  std::size_t take(char* out, std::size_t len);
  // Drops up to n buffered bytes; gives the part of n the buffer did not hold (and is empty then).
  std::uint64_t drop(std::uint64_t n);

 private:
  std::unique_ptr<char[]> m_data;
  std::size_t m_cap, m_pos = 0, m_len = 0;
};

// A file read through a buffer of 8 KiB (the file descriptor is owned).
class FileReader final : public ByteReader {
 public:
  explicit FileReader(FdHandle fd, std::size_t buffer = 8192);
  Result<std::size_t> read(char* buf, std::size_t len) override;
  Status skip(std::uint64_t n) override;

 private:
  FdHandle m_fd;
  ReadBuffer m_buf;
};

// A view of bytes in memory (tests and fuzzing).
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::string_view data) : m_data(data) {}
  Result<std::size_t> read(char* buf, std::size_t len) override;

 private:
  std::string_view m_data;
};

// At most n bytes of another reader, which is borrowed.
class LimitedReader final : public ByteReader {
 public:
  LimitedReader(ByteReader& in, std::uint64_t n) : m_in(in), m_left(n) {}
  Result<std::size_t> read(char* buf, std::size_t len) override;
  Status skip(std::uint64_t n) override;
  std::uint64_t left() const { return m_left; }

 private:
  ByteReader& m_in;
  std::uint64_t m_left;
};

// Positioned reads for the zip reader.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to len bytes at offset (fewer only at the end of the source).
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) = 0;
};

Status read_exact_at(RandomAccess& src, std::uint64_t offset, char* buf, std::size_t len);

class FileRandomAccess final : public RandomAccess {
 public:
  // Fails with the system's text when the file's size cannot be read.
  static Result<std::unique_ptr<FileRandomAccess>> open(FdHandle fd);
  std::uint64_t size() const override { return m_size; }
  Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) override;

 private:
  FileRandomAccess(FdHandle fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}
  FdHandle m_fd;
  std::uint64_t m_size;
};

class MemoryRandomAccess final : public RandomAccess {
 public:
  explicit MemoryRandomAccess(std::string_view data) : m_data(data) {}
  std::uint64_t size() const override { return m_data.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) override;

 private:
  std::string_view m_data;
};

// A stream over a byte range of a RandomAccess, read through its own buffer.
class RangeReader final : public ByteReader {
 public:
  RangeReader(RandomAccess& src, std::uint64_t offset, std::uint64_t len, std::size_t buffer = 8192);
  Result<std::size_t> read(char* buf, std::size_t len) override;
  Status skip(std::uint64_t n) override;

 private:
  RandomAccess& m_src;
  std::uint64_t m_off, m_left;
  ReadBuffer m_buf;
};

}  // namespace dorvane::archive
