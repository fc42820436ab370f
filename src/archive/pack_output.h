#pragma once
// Where a new archive's bytes go: a buffered writer over the archive file (which can also
// patch bytes it wrote earlier and cut the file back, for the zip writer), and the three
// stream encoders of the tar formats stacked on it: gzip (fixed 10-byte header, deflate
// level 6), xz (preset 6, CRC64, blocks of 24 MiB compressed on several threads) and zstd
// (level 3, no checksum, no content size, jobs of 1 MiB on worker threads). The threads of
// xz and zstd are sized to a share of the codec memory budget (codec_memory.h). Each sink
// belongs to one thread. Failures are error texts: the system's own for file errors
// ("No space left on device (os error 28)"), a named text for an encoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/io_buffer.h"
#include "core/result.h"

namespace dorvane::archive {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(const char* data, std::size_t len) = 0;
  Status write(std::string_view s) { return write(s.data(), s.size()); }
  // Ends the stream (an encoder writes its end and finishes the sink below it); the sink
  // takes no writes afterwards.
  virtual Status finish() = 0;
  // Room to put the next bytes in place instead of handing them over: a span of at least
  // `least` and at most `most` bytes, which commit(n) then takes as the next n bytes (a
  // write in between forgets it). An empty span when the sink has no room of its own.
  virtual Result<std::span<char>> space(std::size_t least, std::size_t most) {
    (void)least;
    (void)most;
    return std::span<char>();
  }
  virtual Status commit(std::size_t len) {
    (void)len;
    return fail("nothing to commit");
  }
  // A buffer of the sink's own, of *size bytes and starting on a page, that any thread may
  // fill and that comes back whole through give(); null (and *size 0) when the sink takes
  // bytes only through write(). Several may be out at once.
  virtual IoBuffer lend(std::size_t* size) {
    *size = 0;
    return nullptr;
  }
  // Takes back a lent buffer holding len bytes, the stream's next ones.
  virtual Status give(IoBuffer buf, std::size_t len) { return write(buf.get(), len); }
};

// A file written sequentially through a buffer; the descriptor is borrowed.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd, std::size_t buffer = 1 << 20);
  using ByteSink::write;
  Status write(const char* data, std::size_t len) override;
  // Writes out the buffer.
  Status finish() override;
  // Bytes written so far, buffered ones included.
  std::uint64_t offset() const { return m_flushed + m_len; }
  // Overwrites bytes already written (inside the buffer or on disk).
  Status patch(std::uint64_t at, const char* data, std::size_t len);
  // Forgets everything from `at` on and continues writing there.
  Status truncate_to(std::uint64_t at);

 private:
  Status flush();
  int m_fd;
  std::unique_ptr<char[]> m_buf;
  std::size_t m_cap, m_len = 0;
  std::uint64_t m_flushed = 0;
};

// The encoder for a tar format over the next sink (borrowed).
enum class PackCompression { Gzip, Xz, Zstd };
Result<std::unique_ptr<ByteSink>> compressing_sink(ByteSink& next, PackCompression compression);

// Runs another sink (owned) on a thread of its own, so that compressing and writing the
// archive overlap with reading the files: writes are gathered into 1 MiB pieces, at most
// four of which wait at a time, and the pieces are used again. It lends room in its piece
// (space and commit), so that files are read straight into it. A failure of the inner sink
// is returned by a later write or by finish. It also lends whole pieces (lend and give),
// which the tar writer fills with a long file on several threads at once; what it lends
// comes back to it, so the pieces are still used again. Destroying it unfinished stops
// the thread.
// Without a thread to be had, it simply writes on the caller's thread and lends no room.
// A packing stacks two: the tar writer's bytes go to the encoder on one thread, and the
// encoder's output to the archive file on another.
std::unique_ptr<ByteSink> pipelined_sink(std::unique_ptr<ByteSink> inner);

}  // namespace dorvane::archive
