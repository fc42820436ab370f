/*
 * Turns compressed streams into plain ones: decompressing_reader wraps a source in the decoder for
 * the chosen format and returns another ByteReader. The zlib, bzip2, liblzma and zstd readers
 * share one loop: refill an InputBuffer, run the decoder, consume what it took, and repeat until
 * some output exists, since returning 0 would mean the end. Decoder setup is separate from
 * construction so that its failure can be returned, and it must precede the first read. ReadAhead
 * can run such a chain on a worker thread and pass its output through a bounded queue.
 */
#include "archive/codecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "archive/codec_memory.h"

namespace dorvane::archive {
namespace {

// Shared input side: a buffer refilled from the owned reader.
class InputBuffer {
 public:
  InputBuffer(std::unique_ptr<ByteReader> in, std::size_t cap)
      : m_in(std::move(in)), m_buf(std::make_unique<char[]>(cap)), m_cap(cap) {}
  // Makes input available; false at the end of the input.
  Result<bool> fill() {
    // A refill overwrites the buffer from its start, so it waits until everything is consumed.
    // Pointers from data() are good until that refill.
    if (m_pos < m_len) return true;
    if (m_eof) return false;
    auto got = m_in->read(m_buf.get(), m_cap);
    if (!got) return fail(got.error());
    m_pos = 0;
    m_len = *got;
    // Remembers the end, so the source is not read again after it returned 0.
    if (*got == 0) m_eof = true;
    return *got > 0;
  }
  const char* data() const { return m_buf.get() + m_pos; }
  std::size_t avail() const { return m_len - m_pos; }
  // n must not exceed avail(), or the unsigned difference there would wrap.
  void consume(std::size_t n) { m_pos += n; }
  bool eof() const { return m_eof && m_pos == m_len; }

 private:
  std::unique_ptr<ByteReader> m_in;
  std::unique_ptr<char[]> m_buf;
  std::size_t m_cap, m_pos = 0, m_len = 0;
  bool m_eof = false;
};

std::string zlib_error(std::string_view format, const z_stream& s, int code) {
  // zlib's own message is preferred; the bare code serves when it left none.
  if (s.msg != nullptr) return fmt::format("invalid {} data: {}", format, s.msg);
  return fmt::format("invalid {} data (zlib error {})", format, code);
}

// Decodes gzip or raw deflate. The constructor only derives m_gzip from window_bits while init
// configures zlib with it, so both must be given the same value.
class ZlibReader final : public ByteReader {
 public:
  // window_bits 31: gzip members one after another; -15: one raw deflate stream.
  ZlibReader(std::unique_ptr<ByteReader> in, int window_bits, std::size_t in_cap)
      : m_in(std::move(in), in_cap), m_gzip(window_bits > 15) {}
  ~ZlibReader() override {
    // inflateEnd belongs only to a stream that init has set up.
    if (m_init) inflateEnd(&m_s);
  }
  Status init(int window_bits) {
    std::memset(&m_s, 0, sizeof m_s);
    if (inflateInit2(&m_s, window_bits) != Z_OK) return fail("cannot set up the deflate decoder");
    m_init = true;
    return {};
  }
  Result<std::size_t> read(char* out, std::size_t len) override {
    if (m_done || len == 0) return 0;
    m_s.next_out = reinterpret_cast<Bytef*>(out);
    // avail_out is narrower than size_t on 64-bit systems: uncapped, a request of 4 GiB would be
    // cut to 0. A larger request simply gets a short count.
    m_s.avail_out = static_cast<uInt>(std::min<std::size_t>(len, 1u << 30));
    const uInt want = m_s.avail_out;
    while (m_s.avail_out == want) {
      auto more = m_in.fill();
      if (!more) return fail(more.error());
      if (!*more) {
        // Input that stops right after a complete member is the regular end of a gzip file.
        if (m_member_ended) {
          m_done = true;
          break;
        }
        return fail(fmt::format("unexpected end of {} data", name()));
      }
      if (m_member_ended) {
        // The reset waits until input for another member is really there. It leaves next_out and
        // avail_out alone, so output continues in the caller's buffer.
        inflateReset(&m_s);
        m_member_ended = false;
      }
      m_s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_in.data()));
      m_s.avail_in = static_cast<uInt>(m_in.avail());
      int rc = inflate(&m_s, Z_NO_FLUSH);
      // avail_in now holds what zlib left over: if 100 bytes were offered and 30 remain, 70 are
      // consumed and the 30 are offered again, possibly to the next member.
      m_in.consume(m_in.avail() - m_s.avail_in);
      if (rc == Z_STREAM_END) {
        if (!m_gzip) {
          m_done = true;
          break;
        }
        m_member_ended = true;  // another member may follow
        // The loop condition decides what follows: output already written is returned first, while
        // an empty member leads straight on to the next one instead of looking like the end.
        continue;
      }
      // This code says only that the call made no progress, not that the data is damaged.
      if (rc == Z_BUF_ERROR) continue;
      if (rc != Z_OK) return fail(zlib_error(name(), m_s, rc));
    }
    return static_cast<std::size_t>(want - m_s.avail_out);
  }

 private:
  std::string_view name() const { return m_gzip ? "gzip" : "deflate"; }
  InputBuffer m_in;
  // zlib's internal state points back to this struct, so it must keep its address after init.
  z_stream m_s{};
  bool m_gzip, m_init = false, m_done = false, m_member_ended = false;
};

std::string bz2_error(int rc) {
  switch (rc) {
    case BZ_DATA_ERROR: return "invalid bzip2 data: data integrity error";
    case BZ_DATA_ERROR_MAGIC: return "invalid bzip2 data: not a bzip2 stream";
    case BZ_MEM_ERROR: return "bzip2: out of memory";
    default: return fmt::format("invalid bzip2 data (error {})", rc);
  }
}

// Decodes bzip2 streams laid end to end. The library offers no reset, so each following stream
// needs a newly set up decoder.
class Bzip2Reader final : public ByteReader {
 public:
  explicit Bzip2Reader(std::unique_ptr<ByteReader> in) : m_in(std::move(in), 8192) {}
  ~Bzip2Reader() override {
    if (m_init) BZ2_bzDecompressEnd(&m_s);
  }
  Status init() {
    std::memset(&m_s, 0, sizeof m_s);
    if (BZ2_bzDecompressInit(&m_s, 0, 0) != BZ_OK) return fail("cannot set up the bzip2 decoder");
    m_init = true;
    return {};
  }
  Result<std::size_t> read(char* out, std::size_t len) override {
    if (m_done || len == 0) return 0;
    m_s.next_out = out;
    m_s.avail_out = static_cast<unsigned>(std::min<std::size_t>(len, 1u << 30));
    const unsigned want = m_s.avail_out;
    while (m_s.avail_out == want) {
      auto more = m_in.fill();
      if (!more) return fail(more.error());
      if (!*more) {
        if (m_stream_ended) {
          m_done = true;
          break;
        }
        return fail("unexpected end of bzip2 data");
      }
      if (m_stream_ended) {
        // Concatenated streams: a fresh decoder for the next one, writing on where we are.
        char* next_out = m_s.next_out;
        // init() clears the whole struct, so the output position has to be carried across it by
        // hand.
        unsigned avail_out = m_s.avail_out;
        BZ2_bzDecompressEnd(&m_s);
        // Cleared before init() so that, if setup fails, the destructor does not end the same
        // decoder twice.
        m_init = false;
        if (auto st = init(); !st) return fail(st.error());
        m_s.next_out = next_out;
        m_s.avail_out = avail_out;
        m_stream_ended = false;
      }
      m_s.next_in = const_cast<char*>(m_in.data());
      m_s.avail_in = static_cast<unsigned>(m_in.avail());
      int rc = BZ2_bzDecompress(&m_s);
      m_in.consume(m_in.avail() - m_s.avail_in);
      if (rc == BZ_STREAM_END) {
        m_stream_ended = true;
        continue;
      }
      if (rc != BZ_OK) return fail(bz2_error(rc));
    }
    return static_cast<std::size_t>(want - m_s.avail_out);
  }

 private:
  InputBuffer m_in;
  bz_stream m_s{};
  bool m_init = false, m_done = false, m_stream_ended = false;
};

// LZMA_BUF_ERROR is worded as truncation, and LzmaReader also passes it in itself when the input
// has run out.
std::string lzma_error(std::string_view format, lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return fmt::format("{}: out of memory", format);
    case LZMA_FORMAT_ERROR: return fmt::format("invalid {} data: file format not recognized", format);
    case LZMA_OPTIONS_ERROR: return fmt::format("invalid {} data: unsupported options", format);
    case LZMA_DATA_ERROR: return fmt::format("invalid {} data: compressed data is corrupt", format);
    case LZMA_BUF_ERROR: return fmt::format("unexpected end of {} data", format);
    case LZMA_MEMLIMIT_ERROR: return fmt::format("{}: memory usage limit reached", format);
    default: return fmt::format("invalid {} data (error {})", format, static_cast<int>(rc));
  }
}

// Drives whichever liblzma decoder the creator set up through stream(); the reader knows the
// format only as a name for its error texts.
class LzmaReader final : public ByteReader {
 public:
  LzmaReader(std::unique_ptr<ByteReader> in, std::string_view format, std::size_t in_cap = 8192)
      : m_in(std::move(in), in_cap), m_format(format) {}
  // The destructor body runs before members are destroyed, so the decoder's threads and memory are
  // gone before m_share returns to the budget.
  ~LzmaReader() override { lzma_end(&m_s); }
  lzma_stream& stream() { return m_s; }
  InputBuffer& input() { return m_in; }
  // The budget share of a multi-threaded decoder, held as long as the decoder.
  void hold(std::unique_ptr<CodecMemory> share) { m_share = std::move(share); }
  Result<std::size_t> read(char* out, std::size_t len) override {
    if (m_done || len == 0) return 0;
    m_s.next_out = reinterpret_cast<uint8_t*>(out);
    m_s.avail_out = len;
    while (m_s.avail_out == len) {
      auto more = m_in.fill();
      if (!more) return fail(more.error());
      m_s.next_in = reinterpret_cast<const uint8_t*>(m_in.data());
      m_s.avail_in = m_in.avail();
      // LZMA_FINISH tells liblzma that no input follows. A decoder set up with LZMA_CONCATENATED
      // needs it to report the end, because until then another stream could come.
      lzma_ret rc = lzma_code(&m_s, *more ? LZMA_RUN : LZMA_FINISH);
      m_in.consume(m_in.avail() - m_s.avail_in);
      if (rc == LZMA_STREAM_END) {
        m_done = true;
        break;
      }
      if (rc != LZMA_OK) return fail(lzma_error(m_format, rc));
      // With the input exhausted and still no output, another round could bring nothing new, so
      // the stream is reported as cut short.
      if (!*more && m_s.avail_out == len) return fail(lzma_error(m_format, LZMA_BUF_ERROR));
    }
    return len - m_s.avail_out;
  }

 private:
  InputBuffer m_in;
  std::string m_format;
  lzma_stream m_s = LZMA_STREAM_INIT;
  bool m_done = false;
  std::unique_ptr<CodecMemory> m_share;
};

// A reader that first takes up to n bytes to look at, then hands them out before the rest.
class PeekedReader final : public ByteReader {
 public:
  PeekedReader(std::unique_ptr<ByteReader> in, std::size_t n) : m_in(std::move(in)), m_want(n) {}
  // A failed read is kept for the read that reaches it, as without the look.
  void peek() {
    m_head.resize(m_want);
    std::size_t got = 0;
    // One read may return fewer bytes than wanted, so the look continues until it is full, the
    // input ends or a read fails.
    while (got < m_want) {
      auto n = m_in->read(m_head.data() + got, m_want - got);
      if (!n) {
        m_error = n.error();
        break;
      }
      if (*n == 0) break;
      got += *n;
    }
    // Input of only 10 bytes leaves a head of 10, which callers can tell from a full look by its
    // size.
    m_head.resize(got);
  }
  std::string_view peeked() const { return m_head; }
  Result<std::size_t> read(char* buf, std::size_t len) override {
    // The head is handed out by itself, even if buf has room for more; the source is read again
    // only once the head is used up.
    if (m_pos < m_head.size()) {
      const std::size_t n = std::min(len, m_head.size() - m_pos);
      std::memcpy(buf, m_head.data() + m_pos, n);
      m_pos += n;
      return n;
    }
    if (!m_error.empty()) return fail(m_error);
    return m_in->read(buf, len);
  }

 private:
  std::unique_ptr<ByteReader> m_in;
  std::size_t m_want;
  std::string m_head;
  std::size_t m_pos = 0;
  std::string m_error;
};

// An xz stream made of blocks that record their sizes (what multi-threaded xz writes) is
// decoded on as many threads as the budget share allows; liblzma decodes a stream of one
// block, or of blocks without sizes, on the calling thread as the plain decoder would.
// No memory limit stops the decoding, as before.
Result<std::unique_ptr<ByteReader>> xz_reader(std::unique_ptr<ByteReader> in) {
  const std::uint32_t threads = codec_threads();
  // The first block's header says whether the blocks record their sizes (flag bits 0x40
  // and 0x80, in the byte after the header's size, which follows the 12-byte stream
  // header). Single-threaded xz leaves them out: such a stream gets the plain decoder,
  // which is a little faster than the threaded one working alone.
  bool sized_blocks = false;
  // With a single processor the choice of decoder is already settled, so nothing is peeked.
  if (threads > 1) {
    auto head = std::make_unique<PeekedReader>(std::move(in), 14);
    head->peek();
    const std::string_view h = head->peeked();
    static constexpr char kMagic[] = {'\xFD', '7', 'z', 'X', 'Z', '\0'};
    // The size test comes first because it guards h[12] and h[13]. A zero at h[12] marks the
    // stream's index rather than a block header, so such a stream has no first block to judge by.
    sized_blocks = h.size() == 14 && h.substr(0, 6) == std::string_view(kMagic, 6) && h[12] != 0 &&
                   (h[13] & 0xC0) == 0xC0;
    in = std::move(head);
  }
  if (!sized_blocks) {
    auto r = std::make_unique<LzmaReader>(std::move(in), "xz");
    lzma_ret rc = lzma_stream_decoder(&r->stream(), UINT64_MAX, LZMA_CONCATENATED);
    if (rc != LZMA_OK) return fail(lzma_error("xz", rc));
    return r;
  }
  // Large input reads: the threads take whole blocks, megabytes at a time.
  auto r = std::make_unique<LzmaReader>(std::move(in), "xz", 1 << 20);
  // Asks for the whole budget and gets what is left of it, so a second threaded decoder opened
  // while this one lives may get 0 bytes.
  auto share = std::make_unique<CodecMemory>(codec_memory_budget());
  lzma_mt mt{};
  mt.flags = LZMA_CONCATENATED;
  mt.threads = threads;
  mt.timeout = 0;
  // 0 would mean no limit to liblzma; 1 byte keeps it to one thread when nothing is left.
  mt.memlimit_threading = std::max<std::uint64_t>(share->bytes(), 1);
  mt.memlimit_stop = UINT64_MAX;
  lzma_ret rc = lzma_stream_decoder_mt(&r->stream(), &mt);
  if (rc != LZMA_OK) return fail(lzma_error("xz", rc));
  r->hold(std::move(share));
  return r;
}

// Decodes zstd frames laid end to end; ZSTD_decompressStream begins the next frame by itself, so
// no reset is needed between them.
class ZstdReader final : public ByteReader {
 public:
  explicit ZstdReader(std::unique_ptr<ByteReader> in) : m_in(std::move(in), ZSTD_DStreamInSize()) {}
  ~ZstdReader() override { ZSTD_freeDCtx(m_ctx); }
  Status init() {
    m_ctx = ZSTD_createDCtx();
    if (m_ctx == nullptr) return fail("cannot set up the zstd decoder");
    return {};
  }
  Result<std::size_t> read(char* out, std::size_t len) override {
    if (m_done || len == 0) return 0;
    ZSTD_outBuffer ob{out, len, 0};
    while (ob.pos == 0) {
      auto more = m_in.fill();
      if (!more) return fail(more.error());
      if (!*more) {
        // The end of the input is valid only between frames. Empty input therefore reads as an
        // empty stream here, whereas the gzip and bzip2 readers report an unexpected end.
        if (m_frame_open) return fail("unexpected end of zstd data");
        m_done = true;
        break;
      }
      ZSTD_inBuffer ib{m_in.data(), m_in.avail(), 0};
      std::size_t rc = ZSTD_decompressStream(m_ctx, &ob, &ib);
      m_in.consume(ib.pos);
      if (ZSTD_isError(rc)) return fail(fmt::format("invalid zstd data: {}", ZSTD_getErrorName(rc)));
      // A result of 0 means the frame is fully decoded and its output handed over; other non-error
      // values mean that more is to come.
      m_frame_open = rc != 0;
    }
    return ob.pos;
  }

 private:
  InputBuffer m_in;
  ZSTD_DCtx* m_ctx = nullptr;
  bool m_done = false, m_frame_open = false;
};

// Runs another reader (owned) on its own thread, one piece ahead of the caller.
class ReadAhead final : public ByteReader {
 public:
  explicit ReadAhead(std::unique_ptr<ByteReader> inner) : m_inner(std::move(inner)) {
    try {
      m_worker = std::thread([this] { work(); });
    } catch (...) {
      // If no thread can be started, reads and skips go straight to the inner reader on the
      // caller's thread.
      m_direct = true;
    }
  }
  ~ReadAhead() override {
    if (!m_worker.joinable()) return;
    {
      std::lock_guard lock(m_lock);
      // Set under the lock so that a worker about to wait cannot miss it. The worker checks it
      // only after filling a piece, so the join may last that long.
      m_stop = true;
    }
    m_changed.notify_all();
    m_worker.join();
  }
  Result<std::size_t> read(char* buf, std::size_t len) override {
    if (m_direct) return m_inner->read(buf, len);
    if (len == 0) return 0;
    if (auto s = ensure_piece(); !s) return fail(s.error());
    if (m_pos == m_piece.data.size()) return 0;
    const std::size_t n = std::min(len, m_piece.data.size() - m_pos);
    std::memcpy(buf, m_piece.data.data() + m_pos, n);
    m_pos += n;
    return n;
  }
  Status skip(std::uint64_t n) override {
    if (m_direct) return m_inner->skip(n);
    while (n > 0) {
      if (auto s = ensure_piece(); !s) return s;
      if (m_pos == m_piece.data.size()) return fail("unexpected end of data");
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_piece.data.size() - m_pos));
      m_pos += step;
      n -= step;
    }
    return {};
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  // Bounds the memory: four queued pieces, one being filled and one held by the caller come to
  // about 6 MiB.
  static constexpr std::size_t kWaiting = 4;

  // A piece of bytes; the last one also carries the end (and the error that ended it).
  struct Piece {
    std::string data;
    bool last = false;
    std::string error;
  };

  // Makes the current piece hold unread bytes unless the stream has ended; its error
  // once the bytes before it are used up.
  Status ensure_piece() {
    // A loop, because the last piece can be empty: a stream of exactly 2 MiB arrives as two full
    // pieces and an empty one carrying the end. The initial empty piece is not marked last, so the
    // first call waits for the queue.
    while (m_pos == m_piece.data.size()) {
      if (m_piece.last) {
        // The finished piece stays in place, so later calls report the same end or error without
        // waiting on a worker that has stopped.
        if (!m_piece.error.empty()) return fail(m_piece.error);
        return {};
      }
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [&] { return !m_queue.empty(); });
      m_piece = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      // The worker may be waiting for room in the queue. Both sides share one condition variable,
      // each checking its own predicate.
      m_changed.notify_all();
      m_pos = 0;
    }
    return {};
  }

  // Once started, this thread is the only user of m_inner. m_piece and m_pos belong to the caller,
  // so only m_queue and m_stop need the lock.
  void work() noexcept {
    for (;;) {
      Piece p;
      try {
        p.data.resize(kPiece);
        std::size_t filled = 0;
        // Decoders may return small amounts; filling a whole piece keeps lock handovers to about
        // one per mebibyte.
        while (filled < kPiece) {
          auto got = m_inner->read(p.data.data() + filled, kPiece - filled);
          if (!got) {
            // Bytes decoded before the error stay in the piece, and the caller receives them
            // before the failure.
            p.error = got.error();
            p.last = true;
            break;
          }
          if (*got == 0) {
            p.last = true;
            break;
          }
          filled += *got;
        }
        p.data.resize(filled);
      } catch (const std::exception& e) {
        // An exception must not leave the thread, so it travels as the error of a last piece
        // without data.
        p.data.clear();
        p.error = e.what();
        p.last = true;
      }
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [&] { return m_stop || m_queue.size() < kWaiting; });
      if (m_stop) return;
      const bool last = p.last;
      m_queue.push_back(std::move(p));
      lock.unlock();
      m_changed.notify_all();
      if (last) return;
    }
  }

  std::unique_ptr<ByteReader> m_inner;
  Piece m_piece;
  std::size_t m_pos = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Piece> m_queue;
  bool m_stop = false, m_direct = false;
  std::thread m_worker;
};

}  // namespace

Result<std::unique_ptr<ByteReader>> decompressing_reader(std::unique_ptr<ByteReader> in,
                                                         StreamCompression compression) {
  switch (compression) {
    case StreamCompression::Uncompressed: return in;
    case StreamCompression::Gzip: {
      auto r = std::make_unique<ZlibReader>(std::move(in), 31, 32 * 1024);
      if (auto st = r->init(31); !st) return fail(st.error());
      return r;
    }
    case StreamCompression::Bzip2: {
      auto r = std::make_unique<Bzip2Reader>(std::move(in));
      if (auto st = r->init(); !st) return fail(st.error());
      return r;
    }
    case StreamCompression::Xz: return xz_reader(std::move(in));
    case StreamCompression::Zstd: {
      auto r = std::make_unique<ZstdReader>(std::move(in));
      if (auto st = r->init(); !st) return fail(st.error());
      return r;
    }
  }
  return fail("unknown compression");
}

Result<std::unique_ptr<ByteReader>> open_decompressor(FdHandle file, StreamCompression compression) {
  return decompressing_reader(std::make_unique<FileReader>(std::move(file)), compression);
}

Result<std::unique_ptr<ByteReader>> open_decompressor_ahead(FdHandle file, StreamCompression compression) {
  auto r = open_decompressor(std::move(file), compression);
  // Plain files involve no decoding to move off the caller's thread, so they are returned without
  // a worker.
  if (!r || compression == StreamCompression::Uncompressed) return r;
  return std::unique_ptr<ByteReader>(std::make_unique<ReadAhead>(std::move(*r)));
}

Result<std::unique_ptr<ByteReader>> raw_deflate_reader(std::unique_ptr<ByteReader> in) {
  // Negative window bits select raw deflate, whose reader stops at the first stream end and does
  // not look for another.
  auto r = std::make_unique<ZlibReader>(std::move(in), -15, 8192);
  if (auto st = r->init(-15); !st) return fail(st.error());
  return r;
}

Result<std::unique_ptr<ByteReader>> zip_lzma_reader(std::unique_ptr<ByteReader> in, std::uint64_t uncompressed_size) {
  unsigned char head[4];
  if (auto st = read_exact(*in, reinterpret_cast<char*>(head), 4, "LZMA data"); !st) return fail(st.error());
  // The size is stored low byte first: 5 followed by 0 gives 5, the only size accepted.
  unsigned props_size = head[2] | (head[3] << 8);
  if (props_size != 5) return fail("invalid LZMA data: unsupported properties");
  unsigned char props[5];
  // These reads take the 9 header bytes from the source before it moves into the LzmaReader, so
  // the decoder starts exactly at the compressed data.
  if (auto st = read_exact(*in, reinterpret_cast<char*>(props), 5, "LZMA data"); !st) return fail(st.error());

  lzma_filter filters[2]{};
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  // Marks the end of the filter chain.
  filters[1].id = LZMA_VLI_UNKNOWN;
  lzma_ret rc = lzma_properties_decode(&filters[0], nullptr, props, 5);
  if (rc != LZMA_OK) return fail(lzma_error("LZMA", rc));
  auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
  // The member's size is known from the directory; an end marker may still close the
  // stream earlier, which the zip writers flag but do not always rely on.
  opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // The 64-bit size is passed in two halves: 5 GiB becomes 1 in the high half and 0x40000000 in
  // the low one.
  opt->ext_size_low = static_cast<uint32_t>(uncompressed_size);
  opt->ext_size_high = static_cast<uint32_t>(uncompressed_size >> 32);
  auto r = std::make_unique<LzmaReader>(std::move(in), "LZMA");
  rc = lzma_raw_decoder(&r->stream(), filters);
  // lzma_properties_decode allocated the options with malloc and the decoder keeps no pointer to
  // them. Freeing before the result is checked covers both outcomes.
  free(filters[0].options);
  if (rc != LZMA_OK) return fail(lzma_error("LZMA", rc));
  return r;
}

}  // namespace dorvane::archive
