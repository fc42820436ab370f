#include "archive/pack_tar.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/syserr.h"

namespace dorvane::archive {
namespace {

// Progress is reported for every 8 KiB; the file is read in pieces of many of them.
constexpr std::size_t kRead = 8192;
constexpr std::size_t kPiece = 32 * kRead;

// A rest this long is read on several threads: copying a file out of the page cache is the
// one step of packing a big file that one thread cannot keep up with.
constexpr std::uint64_t kLongRest = 4 << 20;
// Reads of the rest under way at once, each of one lent piece, and the threads doing them.
constexpr std::size_t kRestAhead = 8;
constexpr unsigned kRestThreads = 4;

// Octal with a terminating NUL when the value fits, else GNU base-256 (big-endian two's
// complement over the whole field, the top bit of the first byte set).
void put_number(char* field, std::size_t width, std::int64_t value) {
  const bool negative = value < 0;
  const std::uint64_t v = static_cast<std::uint64_t>(value);
  const int digits = static_cast<int>(width) - 1;
  if (!negative && (digits >= 22 || v < (std::uint64_t{1} << (3 * digits)))) {
    for (int i = digits - 1; i >= 0; --i) field[digits - 1 - i] = static_cast<char>('0' + ((v >> (3 * i)) & 7));
    field[digits] = '\0';
    return;
  }
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (width - 1 - i);
    field[i] = shift >= 64 ? static_cast<char>(negative ? 0xFF : 0) : static_cast<char>((v >> shift) & 0xFF);
  }
  field[0] = static_cast<char>(static_cast<unsigned char>(field[0]) | 0x80);
}

void put_unsigned(char* field, std::size_t width, std::uint64_t value) {
  // Values beyond the signed range never come from a stat; clamp rather than wrap.
  put_number(field, width, static_cast<std::int64_t>(value > INT64_MAX ? INT64_MAX : value));
}

Status write_padded(ByteSink& out, std::string_view data) {
  if (auto s = out.write(data); !s) return s;
  static const char kZeros[512] = {};
  const std::size_t pad = (512 - data.size() % 512) % 512;
  return out.write(kZeros, pad);
}

}  // namespace

// Threads that fill lent pieces from a file with pread, in any order; the writer takes the
// pieces back in the file's order.
class RestReaders {
 public:
  struct Read {
    int fd = -1;
    std::uint64_t at = 0;
    IoBuffer buf;
    std::size_t want = 0;
    std::size_t got = 0;
    int error = 0;  // errno of a failed read; got then holds what came before it
    bool done = false;
  };

  RestReaders() {
    try {
      for (unsigned i = 0; i < kRestThreads; ++i) m_threads.emplace_back([this] { work(); });
    } catch (...) {
      // Fewer threads, or none: reads then happen on the writer's thread in wait().
    }
  }
  ~RestReaders() {
    {
      std::lock_guard lock(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads) t.join();
  }

  void start(Read* r) {
    if (m_threads.empty()) return;  // read in wait()
    {
      std::lock_guard lock(m_lock);
      m_todo.push_back(r);
    }
    m_changed.notify_all();
  }

  // Waits until r is read; reads it here when no thread took it.
  void wait(Read* r) {
    if (m_threads.empty()) {
      if (!r->done) fill(*r);
      r->done = true;
      return;
    }
    std::unique_lock lock(m_lock);
    for (auto it = m_todo.begin(); it != m_todo.end(); ++it) {
      if (*it == r) {
        m_todo.erase(it);
        lock.unlock();
        fill(*r);
        return;
      }
    }
    m_changed.wait(lock, [&] { return r->done; });
  }

 private:
  static void fill(Read& r) {
    while (r.got < r.want) {
      const ssize_t n = ::pread(r.fd, r.buf.get() + r.got, r.want - r.got, static_cast<off_t>(r.at + r.got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = errno;
        break;
      }
      if (n == 0) break;  // the file ends here now
      r.got += static_cast<std::size_t>(n);
    }
  }

  void work() noexcept {
    std::unique_lock lock(m_lock);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || !m_todo.empty(); });
      if (m_stop) return;
      Read* r = m_todo.front();
      m_todo.pop_front();
      lock.unlock();
      fill(*r);
      lock.lock();
      r->done = true;
      m_changed.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Read*> m_todo;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

TarWriter::TarWriter(ByteSink& out) : m_out(out) {}
TarWriter::~TarWriter() = default;

std::array<char, 512> tar_header(const TarFields& f) {
  std::array<char, 512> h{};
  // copy_n, not memcpy: an empty field may be a view of no data at all (a null pointer),
  // which memcpy must never be given, even for no bytes.
  std::copy_n(f.name.data(), std::min<std::size_t>(f.name.size(), 100), h.data());
  put_unsigned(h.data() + 100, 8, f.mode);
  put_unsigned(h.data() + 108, 8, f.uid);
  put_unsigned(h.data() + 116, 8, f.gid);
  put_unsigned(h.data() + 124, 12, f.size);
  put_number(h.data() + 136, 12, f.mtime);
  h[156] = f.type;
  std::copy_n(f.link.data(), std::min<std::size_t>(f.link.size(), 100), h.data() + 157);
  std::memcpy(h.data() + 257, "ustar ", 6);
  std::memcpy(h.data() + 263, " ", 2);  // blank and NUL
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum & 0777777);  // six digits and a NUL
  h[155] = ' ';
  return h;
}

Status TarWriter::write_headers(const TarFields& f) {
  auto long_record = [&](char type, std::string_view text) -> Status {
    TarFields l;
    l.name = "././@LongLink";
    l.mode = 0644;
    l.size = text.size() + 1;
    l.type = type;
    const auto h = tar_header(l);
    if (auto s = m_out.write(h.data(), h.size()); !s) return s;
    std::string data(text);
    data.push_back('\0');
    return write_padded(m_out, data);
  };
  if (f.link.size() > 100)
    if (auto s = long_record('K', f.link); !s) return s;
  if (f.name.size() > 100)
    if (auto s = long_record('L', f.name); !s) return s;
  const auto h = tar_header(f);
  return m_out.write(h.data(), h.size());
}

Status TarWriter::add_entry(const TarFields& f) { return write_headers(f); }

Status TarWriter::add_file(const TarFields& f, FileSource& in, const std::function<bool(std::uint64_t)>& progress) {
  if (auto s = write_headers(f); !s) return s;
  std::uint64_t done = 0;
  while (done < f.size) {
    std::uint64_t at = 0;
    if (f.size - done >= kLongRest) {
      if (const int fd = in.rest_fd(&at); fd >= 0) {
        std::size_t piece = 0;
        if (auto first = m_out.lend(&piece); first && piece >= kRead) {
          if (auto s = read_rest(f, fd, at, done, std::move(first), piece, progress); !s) return s;
          break;  // the whole file is read
        }
      }
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, f.size - done));
    // Read straight into the sink's own room when it has some, whole report steps at a time.
    auto room = m_out.space(std::min(want, kRead), want);
    if (!room) return fail(room.error());
    char* buf = room->data();
    std::size_t len = room->size();
    if (len < want) len = len / kRead * kRead;
    if (len == 0) {
      if (!m_buf) m_buf = make_io_buffer(kPiece);
      buf = m_buf.get();
      len = want;
    }
    const ssize_t n = in.read(buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error_text(errno));
    }
    if (n == 0) return fail(fmt::format("{}: the file became shorter while it was packed", f.name));
    for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += kRead) {
      const std::size_t step = std::min(kRead, static_cast<std::size_t>(n) - at);
      done += step;
      if (!progress(done)) return fail_cancelled();
      if (auto s = buf == m_buf.get() ? m_out.write(buf + at, step) : m_out.commit(step); !s) return s;
    }
  }
  // The report of the read that meets the end of the file (the only one of an empty file).
  if (!progress(done)) return fail_cancelled();
  static const char kZeros[512] = {};
  return m_out.write(kZeros, (512 - f.size % 512) % 512);
}

Status TarWriter::read_rest(const TarFields& f, int fd, std::uint64_t at, std::uint64_t& done, IoBuffer first,
                            std::size_t piece, const std::function<bool(std::uint64_t)>& progress) {
  if (!m_readers) m_readers = std::make_unique<RestReaders>();

  // The reads under way, in the file's order; each holds a lent piece until it is given
  // back or, when the packing stops early, dropped once no thread writes into it.
  std::deque<std::unique_ptr<RestReaders::Read>> ahead;
  struct Drain {
    RestReaders& readers;
    std::deque<std::unique_ptr<RestReaders::Read>>& reads;
    ~Drain() {
      for (auto& r : reads) readers.wait(r.get());
    }
  } drain{*m_readers, ahead};
  std::uint64_t next = done;  // the first byte no read was started for
  while (done < f.size) {
    while (ahead.size() < kRestAhead && next < f.size) {
      auto r = std::make_unique<RestReaders::Read>();
      r->buf = first ? std::move(first) : m_out.lend(&piece);
      if (!r->buf) return fail("cannot read the file ahead: out of memory");
      r->fd = fd;
      r->at = at + (next - done);
      r->want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, f.size - next));
      next += r->want;
      m_readers->start(r.get());
      ahead.push_back(std::move(r));
    }
    std::unique_ptr<RestReaders::Read> r = std::move(ahead.front());
    ahead.pop_front();
    m_readers->wait(r.get());
    // Reported in steps of 8 KiB, as the bytes arrived.
    for (std::size_t step_at = 0; step_at < r->got; step_at += kRead) {
      done += std::min(kRead, r->got - step_at);
      if (!progress(done)) return fail_cancelled();
    }
    if (r->error != 0) return fail(sys_error_text(r->error));
    if (r->got < r->want) return fail(fmt::format("{}: the file became shorter while it was packed", f.name));
    at += r->got;
    if (auto s = m_out.give(std::move(r->buf), r->got); !s) return s;
  }
  // The source stands after what was read, as if read() had read it.
  ::lseek(fd, static_cast<off_t>(at), SEEK_SET);
  return {};
}

Status TarWriter::finish() {
  static const char kZeros[1024] = {};
  if (auto s = m_out.write(kZeros, sizeof kZeros); !s) return s;
  return m_out.finish();
}

}  // namespace dorvane::archive
