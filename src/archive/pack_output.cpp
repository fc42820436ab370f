#include "archive/pack_output.h"

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "archive/codec_memory.h"
#include "core/syserr.h"
#include "core/write_all.h"

namespace dorvane::archive {

// --- the archive file ---------------------------------------------------------------------

FileSink::FileSink(int fd, std::size_t buffer) : m_fd(fd), m_buf(std::make_unique<char[]>(buffer)), m_cap(buffer) {}

namespace {

Status pwrite_all(int fd, const char* data, std::size_t len, std::uint64_t at) {
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error_text(errno));
    }
    data += n;
    at += static_cast<std::uint64_t>(n);
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status FileSink::flush() {
  if (m_len == 0) return {};
  auto s = write_all(m_fd, std::string_view(m_buf.get(), m_len));
  if (!s) return s;
  m_flushed += m_len;
  m_len = 0;
  return {};
}

Status FileSink::write(const char* data, std::size_t len) {
  if (m_len + len <= m_cap) {
    std::memcpy(m_buf.get() + m_len, data, len);
    m_len += len;
    return {};
  }
  auto s = flush();
  if (!s) return s;
  // Large pieces go straight to the file instead of through the buffer.
  if (len >= m_cap) {
    s = write_all(m_fd, std::string_view(data, len));
    if (!s) return s;
    m_flushed += len;
    return {};
  }
  std::memcpy(m_buf.get(), data, len);
  m_len = len;
  return {};
}

Status FileSink::finish() { return flush(); }

Status FileSink::patch(std::uint64_t at, const char* data, std::size_t len) {
  if (at >= m_flushed && at + len <= offset()) {
    std::memcpy(m_buf.get() + (at - m_flushed), data, len);
    return {};
  }
  if (at + len > m_flushed) {
    auto s = flush();
    if (!s) return s;
  }
  return pwrite_all(m_fd, data, len, at);
}

Status FileSink::truncate_to(std::uint64_t at) {
  if (at >= m_flushed) {
    m_len = static_cast<std::size_t>(at - m_flushed);
    return {};
  }
  m_len = 0;
  if (::ftruncate(m_fd, static_cast<off_t>(at)) != 0 || ::lseek(m_fd, static_cast<off_t>(at), SEEK_SET) < 0)
    return fail(sys_error_text(errno));
  m_flushed = at;
  return {};
}

// --- encoders -----------------------------------------------------------------------------

namespace {

constexpr std::size_t kEncodedChunk = 256 * 1024;

class GzipSink final : public ByteSink {
 public:
  explicit GzipSink(ByteSink& next) : m_next(next), m_out(std::make_unique<char[]>(kEncodedChunk)) {}
  ~GzipSink() override {
    if (m_init) deflateEnd(&m_s);
  }
  Status init() {
    std::memset(&m_s, 0, sizeof m_s);
    // Window bits 31 asks zlib for the gzip wrapper; the header set below makes it the
    // fixed 1F 8B 08 00 00000000 00 FF, so equal inputs give equal archives.
    if (deflateInit2(&m_s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail("cannot set up the gzip encoder");
    m_init = true;
    std::memset(&m_header, 0, sizeof m_header);
    m_header.os = 255;
    if (deflateSetHeader(&m_s, &m_header) != Z_OK) return fail("cannot set up the gzip encoder");
    return {};
  }
  Status write(const char* data, std::size_t len) override {
    while (len > 0) {
      // avail_in is 32 bits wide.
      const std::size_t piece = len < (1u << 30) ? len : (1u << 30);
      m_s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
      m_s.avail_in = static_cast<uInt>(piece);
      auto s = pump(Z_NO_FLUSH);
      if (!s) return s;
      data += piece;
      len -= piece;
    }
    return {};
  }
  Status finish() override {
    m_s.next_in = nullptr;
    m_s.avail_in = 0;
    auto s = pump(Z_FINISH);
    if (!s) return s;
    return m_next.finish();
  }

 private:
  Status pump(int flush) {
    for (;;) {
      m_s.next_out = reinterpret_cast<Bytef*>(m_out.get());
      m_s.avail_out = kEncodedChunk;
      const int rc = deflate(&m_s, flush);
      if (rc == Z_STREAM_ERROR) return fail("gzip encoder error");
      const std::size_t have = kEncodedChunk - m_s.avail_out;
      if (have > 0) {
        auto s = m_next.write(m_out.get(), have);
        if (!s) return s;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (m_s.avail_in == 0 && m_s.avail_out != 0)) return {};
    }
  }

  ByteSink& m_next;
  std::unique_ptr<char[]> m_out;
  z_stream m_s{};
  gz_header m_header{};
  bool m_init = false;
};

// Blocks of three dictionaries (24 MiB at preset 6) compressed side by side on as many
// threads as the budget share pays for. Every block records its sizes, so multi-threaded
// readers split the work again. The output depends on the block size alone, never on the
// thread count, so equal inputs still give equal archives.
class XzSink final : public ByteSink {
 public:
  explicit XzSink(ByteSink& next) : m_next(next), m_out(std::make_unique<char[]>(kEncodedChunk)) {}
  ~XzSink() override { lzma_end(&m_s); }
  Status init() {
    lzma_mt mt{};
    mt.threads = 1;
    mt.block_size = 0;  // liblzma's choice: 3 x the dictionary
    mt.timeout = 0;
    mt.preset = 6;
    mt.check = LZMA_CHECK_CRC64;
    const std::uint32_t most = codec_threads();
    m_share = std::make_unique<CodecMemory>(codec_memory_budget());
    // One thread always runs, within the share or not: the archive is never refused.
    while (mt.threads < most) {
      ++mt.threads;
      if (lzma_stream_encoder_mt_memusage(&mt) > m_share->bytes()) {
        --mt.threads;
        break;
      }
    }
    m_share->shrink_to(std::min(m_share->bytes(), lzma_stream_encoder_mt_memusage(&mt)));
    const lzma_ret rc = lzma_stream_encoder_mt(&m_s, &mt);
    if (rc == LZMA_MEM_ERROR) return fail("cannot set up the xz encoder: out of memory");
    if (rc != LZMA_OK)
      return fail(fmt::format("cannot set up the xz encoder (liblzma error {})", static_cast<int>(rc)));
    return {};
  }
  Status write(const char* data, std::size_t len) override {
    m_s.next_in = reinterpret_cast<const uint8_t*>(data);
    m_s.avail_in = len;
    return pump(LZMA_RUN);
  }
  Status finish() override {
    m_s.next_in = nullptr;
    m_s.avail_in = 0;
    auto s = pump(LZMA_FINISH);
    if (!s) return s;
    return m_next.finish();
  }

 private:
  Status pump(lzma_action action) {
    for (;;) {
      m_s.next_out = reinterpret_cast<uint8_t*>(m_out.get());
      m_s.avail_out = kEncodedChunk;
      const lzma_ret rc = lzma_code(&m_s, action);
      if (rc != LZMA_OK && rc != LZMA_STREAM_END)
        return fail(rc == LZMA_MEM_ERROR ? std::string("xz encoder: out of memory")
                                         : fmt::format("xz encoder error (liblzma error {})", static_cast<int>(rc)));
      const std::size_t have = kEncodedChunk - m_s.avail_out;
      if (have > 0) {
        auto s = m_next.write(m_out.get(), have);
        if (!s) return s;
      }
      if (action == LZMA_FINISH ? rc == LZMA_STREAM_END : (m_s.avail_in == 0 && m_s.avail_out != 0)) return {};
    }
  }

  ByteSink& m_next;
  std::unique_ptr<char[]> m_out;
  lzma_stream m_s = LZMA_STREAM_INIT;
  std::unique_ptr<CodecMemory> m_share;
};

class ZstdSink final : public ByteSink {
 public:
  explicit ZstdSink(ByteSink& next) : m_next(next), m_out(std::make_unique<char[]>(ZSTD_CStreamOutSize())) {}
  ~ZstdSink() override { ZSTD_freeCCtx(m_ctx); }
  Status init() {
    m_ctx = ZSTD_createCCtx();
    if (m_ctx == nullptr) return fail("cannot set up the zstd encoder: out of memory");
    if (ZSTD_isError(ZSTD_CCtx_setParameter(m_ctx, ZSTD_c_compressionLevel, 3)))
      return fail("cannot set up the zstd encoder");
    // Workers compress jobs side by side, as many as the share pays for, up to
    // kZstdMostWorkers; a library built without threads refuses the parameter and one
    // thread stays.
    const std::uint64_t per_worker = kZstdWorkerMemory;
    const std::uint32_t wanted = std::min(codec_threads(), kZstdMostWorkers);
    m_share = std::make_unique<CodecMemory>(std::uint64_t{wanted} * per_worker);
    const int workers = static_cast<int>(m_share->bytes() / per_worker);
    if (workers > 1 && !ZSTD_isError(ZSTD_CCtx_setParameter(m_ctx, ZSTD_c_nbWorkers, workers))) {
      m_share->shrink_to(static_cast<std::uint64_t>(workers) * per_worker);
      // Jobs of 1 MiB rather than the library's 8: the workers start sooner and stay busy
      // while the files are read, and their buffers are an eighth as large. Each job still
      // sees the end of the one before (the overlap), so the ratio stays that of one thread.
      if (ZSTD_isError(ZSTD_CCtx_setParameter(m_ctx, ZSTD_c_jobSize, kZstdJob)))
        return fail("cannot set up the zstd encoder");
      // Each job first reads the end of the one before again: a thirty-second of the
      // window (64 KiB at level 3) instead of the library's eighth (256 KiB), so a job of
      // 1 MiB costs its worker about 15 % less. Our benchmark's archive came out no larger
      // (a match more than 64 KiB back at the very start of a job is rare).
      if (ZSTD_isError(ZSTD_CCtx_setParameter(m_ctx, ZSTD_c_overlapLog, kZstdOverlapLog)))
        return fail("cannot set up the zstd encoder");
    } else {
      m_share->shrink_to(0);
    }
    return {};
  }
  // Data always goes in with ZSTD_e_continue and the end is an empty ZSTD_e_end: a frame
  // begun with ZSTD_e_end would record its content size, which the format leaves out.
  Status write(const char* data, std::size_t len) override {
    ZSTD_inBuffer in{data, len, 0};
    while (in.pos < in.size) {
      auto s = step(in, ZSTD_e_continue);
      if (!s) return fail(s.error());
    }
    return {};
  }
  Status finish() override {
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;) {
      auto left = step(in, ZSTD_e_end);
      if (!left) return fail(left.error());
      if (*left == 0) break;
    }
    Status s = m_next.finish();
    release_context();
    return s;
  }

 private:
  Result<std::size_t> step(ZSTD_inBuffer& in, ZSTD_EndDirective how) {
    const std::size_t cap = ZSTD_CStreamOutSize();
    // The encoded bytes go straight into the next sink's room when it lends some: copying
    // them over would be this thread's second copy of the stream, and this thread is the
    // one all the workers wait on.
    auto room = m_next.space(kLeastRoom, std::max(cap, kLeastRoom));
    if (!room) return fail(room.error());
    const bool in_place = !room->empty();
    ZSTD_outBuffer out = in_place ? ZSTD_outBuffer{room->data(), room->size(), 0} : ZSTD_outBuffer{m_out.get(), cap, 0};
    const std::size_t rc = ZSTD_compressStream2(m_ctx, &out, &in, how);
    if (ZSTD_isError(rc)) return fail(fmt::format("zstd encoder error: {}", ZSTD_getErrorName(rc)));
    if (out.pos > 0) {
      auto s = in_place ? m_next.commit(out.pos) : m_next.write(m_out.get(), out.pos);
      if (!s) return fail(s.error());
    }
    return rc;
  }

  static constexpr std::size_t kLeastRoom = 64 * 1024;

  // The stream is whole, so the encoder and its workers can go. With workers it holds
  // tens of megabytes in pieces of one or a few, and giving them back to the system one
  // by one takes longer than the last few jobs did (about 15 ms on a machine of ours),
  // so a thread of its own does that while the archive is put in place.
  void release_context() {
    ZSTD_CCtx* ctx = std::exchange(m_ctx, nullptr);
    if (ctx == nullptr) return;
    try {
      std::thread([ctx] { ZSTD_freeCCtx(ctx); }).detach();
    } catch (...) {
      ZSTD_freeCCtx(ctx);
    }
  }

  static constexpr int kZstdJob = 1 << 20;
  // All input reaches the workers through this one thread, which copies a few gigabytes
  // a second; at level 3 a worker compresses text at about a quarter of a gigabyte a
  // second, so eight keep up with it. More only add their buffers and compete for the
  // memory bus: on 15 cores, 15 workers packed a mixed tree 10 % slower than 8 and took
  // 30 MiB more.
  static constexpr std::uint32_t kZstdMostWorkers = 8;
  static constexpr int kZstdOverlapLog = 4;
  // A worker at level 3: its context (the match tables, under 1 MiB), the window it reloads
  // and the input and output of a job of 1 MiB, about 4 MiB in all; rounded up.
  static constexpr std::uint64_t kZstdWorkerMemory = 8 << 20;

  ByteSink& m_next;
  std::unique_ptr<char[]> m_out;
  ZSTD_CCtx* m_ctx = nullptr;
  std::unique_ptr<CodecMemory> m_share;
};

class PipelinedSink final : public ByteSink {
 public:
  explicit PipelinedSink(std::unique_ptr<ByteSink> inner) : m_inner(std::move(inner)) {
    try {
      m_worker = std::thread([this] { work(); });
    } catch (...) {
      m_direct = true;
    }
  }
  ~PipelinedSink() override {
    if (m_worker.joinable()) {
      {
        std::lock_guard lock(m_lock);
        m_stop = true;
      }
      m_changed.notify_all();
      m_worker.join();
    }
  }
  Status write(const char* data, std::size_t len) override {
    if (m_direct) return m_inner->write(data, len);
    while (len > 0) {
      if (!m_cur.data) m_cur = new_piece();
      const std::size_t take = std::min(len, kPiece - m_cur.len);
      std::memcpy(m_cur.data.get() + m_cur.len, data, take);
      m_cur.len += take;
      data += take;
      len -= take;
      if (m_cur.len == kPiece) {
        if (auto s = hand_over(false); !s) return s;
      }
    }
    return {};
  }
  Result<std::span<char>> space(std::size_t least, std::size_t most) override {
    if (m_direct || least > kPiece) return std::span<char>();
    if (m_cur.data && kPiece - m_cur.len < least) {
      if (auto s = hand_over(false); !s) return fail(s.error());
    }
    if (!m_cur.data) m_cur = new_piece();
    return std::span<char>(m_cur.data.get() + m_cur.len, std::min(most, kPiece - m_cur.len));
  }
  Status commit(std::size_t len) override {
    m_cur.len += len;
    if (m_cur.len == kPiece) return hand_over(false);
    return {};
  }
  IoBuffer lend(std::size_t* size) override {
    if (m_direct) {
      *size = 0;
      return nullptr;
    }
    *size = kPiece;
    return new_piece().data;
  }
  Status give(IoBuffer buf, std::size_t len) override {
    if (m_direct) return m_inner->write(buf.get(), len);
    // What was written before goes first, even a part of a piece.
    if (m_cur.data && m_cur.len > 0) {
      if (auto s = hand_over(false); !s) return s;
    }
    return enqueue(Piece{std::move(buf), len}, false);
  }
  Status finish() override {
    if (m_direct) return m_inner->finish();
    if (auto s = hand_over(true); !s) return s;
    m_worker.join();
    return m_error.empty() ? Status{} : fail(m_error);
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  static constexpr std::size_t kWaiting = 4;
  // Pieces kept for use again: the waiting ones and as many as are lent at a time.
  static constexpr std::size_t kSpare = 12;

  // On a page boundary: the files read into a piece are copied out of the page cache at
  // full speed (see io_buffer.h).
  struct Piece {
    IoBuffer data;
    std::size_t len = 0;
  };

  // A used piece when one came back, else a new one: fresh memory for every piece would
  // cost a page fault per page.
  Piece new_piece() {
    {
      std::lock_guard lock(m_lock);
      if (!m_spare.empty()) {
        Piece p = std::move(m_spare.back());
        m_spare.pop_back();
        p.len = 0;
        return p;
      }
    }
    return Piece{make_io_buffer(kPiece), 0};
  }

  Status hand_over(bool last) {
    Piece cur = std::move(m_cur);
    m_cur = Piece();
    return enqueue(std::move(cur), last);
  }

  Status enqueue(Piece piece, bool last) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_failed || m_queue.size() < kWaiting; });
    if (m_failed) return fail(m_error);
    m_queue.push_back(std::move(piece));
    m_last = last;
    lock.unlock();
    m_changed.notify_all();
    return {};
  }

  void work() noexcept {
    for (;;) {
      Piece piece;
      bool last = false;
      {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        piece = std::move(m_queue.front());
        m_queue.pop_front();
        last = m_queue.empty() && m_last;
      }
      m_changed.notify_all();
      Status s;
      try {
        if (piece.len > 0) s = m_inner->write(piece.data.get(), piece.len);
        if (s && last) s = m_inner->finish();
      } catch (const std::exception& e) {
        s = fail(e.what());
      } catch (...) {
        s = fail("archive writer failed");
      }
      {
        std::lock_guard lock(m_lock);
        if (!s) {
          m_error = s.error();
          m_failed = true;
        } else if (!last && piece.data && m_spare.size() < kSpare) {
          m_spare.push_back(std::move(piece));
        }
      }
      if (!s) {
        m_changed.notify_all();
        return;
      }
      if (last) return;
    }
  }

  std::unique_ptr<ByteSink> m_inner;
  Piece m_cur;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Piece> m_queue;
  std::vector<Piece> m_spare;
  bool m_last = false, m_stop = false, m_failed = false, m_direct = false;
  std::string m_error;
  std::thread m_worker;
};

}  // namespace

std::unique_ptr<ByteSink> pipelined_sink(std::unique_ptr<ByteSink> inner) {
  return std::make_unique<PipelinedSink>(std::move(inner));
}

Result<std::unique_ptr<ByteSink>> compressing_sink(ByteSink& next, PackCompression compression) {
  switch (compression) {
    case PackCompression::Gzip: {
      auto s = std::make_unique<GzipSink>(next);
      if (auto ok = s->init(); !ok) return fail(ok.error());
      return std::unique_ptr<ByteSink>(std::move(s));
    }
    case PackCompression::Xz: {
      auto s = std::make_unique<XzSink>(next);
      if (auto ok = s->init(); !ok) return fail(ok.error());
      return std::unique_ptr<ByteSink>(std::move(s));
    }
    case PackCompression::Zstd: {
      auto s = std::make_unique<ZstdSink>(next);
      if (auto ok = s->init(); !ok) return fail(ok.error());
      return std::unique_ptr<ByteSink>(std::move(s));
    }
  }
  return fail("unknown compression");
}

}  // namespace dorvane::archive
