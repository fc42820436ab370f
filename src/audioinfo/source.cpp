/*
 * Gives the audio readers one interface over two kinds of storage: a regular file read with pread,
 * and a string already in memory. open_audio_source takes the memory kind whenever member is
 * non-null and then ignores path. Each source keeps its own position, which starts at 0 and moves
 * only by seek and by reads that succeed.
 */
#include "audioinfo/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/syserr.h"

namespace dorvane::audioinfo {
namespace {

class FileSource final : public AudioSource {
 public:
  explicit FileSource(RegularFile f) : m_file(std::move(f)) {}

  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::size_t got = 0;
    while (got < len) {
      // The offset is passed explicitly, so the descriptor's own offset plays no part. m_pos moves
      // only after the loop: a failed read leaves the position unchanged, though buf may be partly
      // filled.
      const ssize_t n = ::pread(m_file.fd.get(), buf + got, len - got, static_cast<off_t>(m_pos + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sys_error_text(errno));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    m_pos += got;
    return got;
  }
  Status seek(std::uint64_t pos) override {
    // off_t is signed, so a larger position would turn negative in read's cast.
    if (pos > static_cast<std::uint64_t>(INT64_MAX)) return fail(sys_error_text(EINVAL));
    m_pos = pos;
    return {};
  }
  std::uint64_t position() const override { return m_pos; }
  std::uint64_t size() const override { return m_file.size; }

 private:
  RegularFile m_file;
  std::uint64_t m_pos = 0;
};

class MemorySource final : public AudioSource {
 public:
  explicit MemorySource(MemberBytes bytes) : m_bytes(std::move(bytes)) {}

  Result<std::size_t> read(char* buf, std::size_t len) override {
    const std::uint64_t size = m_bytes->size();
    // Must precede the unsigned subtraction below, which would wrap after a seek past the end.
    // With 10 bytes, position 8 and len 4, n is 2.
    if (m_pos >= size || len == 0) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - m_pos));
    std::memcpy(buf, m_bytes->data() + m_pos, n);
    m_pos += n;
    return n;
  }
  Status seek(std::uint64_t pos) override {
    m_pos = pos;
    return {};
  }
  std::uint64_t position() const override { return m_pos; }
  std::uint64_t size() const override { return m_bytes->size(); }

 private:
  MemberBytes m_bytes;
  std::uint64_t m_pos = 0;
};

}  // namespace

Result<RegularFile> open_regular_file(const std::string& path) {
  return dorvane::open_regular_file(path, [](mode_t) { return sys_error_text(EINVAL); });
}

Result<std::unique_ptr<AudioSource>> open_audio_source(const std::string& path, const MemberBytes& member) {
  if (member) return std::unique_ptr<AudioSource>(new MemorySource(member));
  auto f = open_regular_file(path);
  if (!f) return fail(std::move(f.error()));
  return std::unique_ptr<AudioSource>(new FileSource(std::move(*f)));
}

}  // namespace dorvane::audioinfo
