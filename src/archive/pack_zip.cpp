/*
 * Entries go to the sink in one forward pass: the name is checked for duplicates, then come the
 * local header and the data, and last a central record is queued. Central records gather in m_cd
 * and move to a spill file when they grow large; a directory offset counts the spilled bytes first
 * and then those in memory, so it stays valid after a spill, and the name table depends on that.
 * File entries start with provisional sizes and CRC that are patched once the data is out.
 * finish() writes the directory after the last entry, so no entry may follow it.
 */
#include "archive/pack_zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "archive/zip_format.h"
#include "core/syserr.h"

namespace dorvane::archive {
namespace {

using namespace zip;
// The high byte makes readers take the upper half of the external attributes as a Unix mode.
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;  // Unix, format 6.3
// A 32-bit field holding this value says that the real number is in the ZIP64 extra field, so a
// number equal to it already needs ZIP64; 4294967294 is the largest that is written plainly.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kCentralInMemory = 16u << 20;

// Low byte first, as the ZIP format wants, whatever the byte order of the machine: 0x0800 is
// appended as 00 08.
void put16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void set32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set64(char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Without the casts a byte of 0x80 or more could be sign-extended and spoil the high byte; FF 00
// has to read as 255.
std::uint16_t get16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

// Decides on flag 0x0800, which marks a name as UTF-8. Pure ASCII reads the same in either
// encoding and goes without it.
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::uint64_t name_hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // 0 marks a free slot in m_names, so a real hash may not be 0. Sharing 1 with another name does
  // no harm, because equal hashes are settled by comparing the names themselves.
  return h == 0 ? 1 : h;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

std::optional<DosTime> dos_of(const std::tm& tm) {
  int year = tm.tm_year + 1900;
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  const int month = tm.tm_mon + 1;
  // The month is tested before days_in uses it as an index. The day is tested against the clamped
  // year: 29 February 2108 becomes 2107, which has no such day, and gives none.
  if (month < 1 || month > 12 || tm.tm_mday < 1 || tm.tm_mday > days_in(month, year)) return std::nullopt;
  const int sec = tm.tm_sec > 58 ? 58 : tm.tm_sec;
  DosTime d;
  // Seven bits of years since 1980, four of month, five of day: 15 March 2024 is 44 * 512 + 3 * 32
  // + 15 = 22639.
  d.date = static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + tm.tm_mday);
  // Seconds are kept in steps of two, so odd ones round down: 13:45:31 is 13 * 2048 + 45 * 32 + 15
  // = 28079.
  d.time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + sec / 2);
  return d;
}

// Answers 0 at the end of the file. A read may give fewer bytes than asked for, and an interrupted
// one is tried again.
Result<std::size_t> read_some(FileSource& in, char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = in.read(buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(sys_error_text(errno));
  }
}

}  // namespace

std::optional<DosTime> dos_time_of(std::int64_t mtime) {
  const std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return dos_of(tm);
}

DosTime default_dos_time(std::time_t now) {
  std::tm tm{};
  if (::gmtime_r(&now, &tm) != nullptr) {
    // Checked before dos_of, which would clamp: a clock outside the range is to give the fixed
    // date below, not a day in 1980 or 2107.
    const int year = tm.tm_year + 1900;
    if (year >= 1980 && year <= 2107)
      if (auto d = dos_of(tm)) return *d;
  }
  // Month and day count from 1, so an all-zero date would name no day.
  return DosTime{0, static_cast<std::uint16_t>(1 * 32 + 1)};
}

// What a local and a central header share.
struct ZipWriter::Header {
  std::uint16_t version = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  DosTime time;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0;
  std::uint64_t usize = 0;
  // The whole Unix mode, file type bits included.
  std::uint32_t mode = 0;
  // Where the entry's local header begins in the archive; the central record points there and
  // add_file patches relative to it.
  std::uint64_t offset = 0;
};

struct ZipWriter::Deflater {
  z_stream s{};
  // Set once deflateInit2 has succeeded, so that deflateEnd is not run on a stream that was not
  // set up.
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&s);
  }
};

ZipWriter::ZipWriter(FileSink& out, int spill_dir_fd)
    : m_out(out), m_spill_dir(spill_dir_fd), m_default_time(default_dos_time(std::time(nullptr))) {}

ZipWriter::~ZipWriter() {
  // The descriptor of the spill folder is the caller's and stays open.
  if (m_spill >= 0) ::close(m_spill);
}

Result<bool> ZipWriter::name_taken(std::string_view name, std::uint64_t hash) {
  if (m_names.empty()) return false;
  const std::size_t mask = m_names.size() - 1;
  // Linear probing with wrap-around. remember_name keeps at least half of the slots free, so the
  // walk for an unknown name ends at a free one.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const auto& [h, off] = m_names[i];
    if (h == 0) return false;
    if (h != hash) continue;
    // Same hash: compare with the name stored in that entry's central record.
    char fixed[46];
    std::string stored;
    // Spilling moves m_cd as a whole, so a record lies entirely in the file or entirely in memory.
    // With 1000 bytes spilled, offset 1100 is byte 100 of m_cd.
    if (off >= m_cd_spilled) {
      const char* rec = m_cd.data() + (off - m_cd_spilled);
      // The fixed part of a central record is 46 bytes long, with the name's length at byte 28 and
      // the name right behind it.
      stored.assign(rec + 46, get16(rec + 28));
    } else {
      if (::pread(m_spill, fixed, 46, static_cast<off_t>(off)) != 46) return fail(sys_error_text(errno ? errno : EIO));
      stored.resize(get16(fixed + 28));
      if (::pread(m_spill, stored.data(), stored.size(), static_cast<off_t>(off + 46)) !=
          static_cast<ssize_t>(stored.size()))
        return fail(sys_error_text(errno ? errno : EIO));
    }
    if (stored == name) return true;
  }
}

// Does not look for duplicates itself; begin_entry has done so before the entry was written.
void ZipWriter::remember_name(std::uint64_t hash, std::uint64_t cd_offset) {
  // The table grows before it would be more than half full: with 1024 slots the 513th name doubles
  // it. Sizes stay powers of two, which the mask needs.
  if ((m_names_used + 1) * 2 > m_names.size()) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> old(m_names.empty() ? 1024 : m_names.size() * 2);
    old.swap(m_names);
    const std::size_t mask = m_names.size() - 1;
    // The full hash is stored in the slot, so entries can be placed anew without reading their
    // names back.
    for (const auto& e : old) {
      if (e.first == 0) continue;
      std::size_t i = e.first & mask;
      while (m_names[i].first != 0) i = (i + 1) & mask;
      m_names[i] = e;
    }
  }
  const std::size_t mask = m_names.size() - 1;
  std::size_t i = hash & mask;
  while (m_names[i].first != 0) i = (i + 1) & mask;
  m_names[i] = {hash, cd_offset};
  ++m_names_used;
}

// Runs before the entry's first byte is written, so a refused name leaves the archive as it was.
// The length limit is that of the 16-bit length field.
Status ZipWriter::begin_entry(std::string_view name) {
  auto taken = name_taken(name, name_hash(name));
  if (!taken) return fail(taken.error());
  if (*taken) return fail(fmt::format("invalid Zip archive: Duplicate filename: {}", name));
  if (name.size() > 0xFFFF) return fail(fmt::format("{}: name too long for a Zip archive", name));
  return {};
}

Status ZipWriter::write_local(const Header& h, std::string_view name, bool zip64) {
  std::string b;
  b.reserve(30 + name.size() + 20);
  put32(b, kLocalSig);
  put16(b, zip64 ? 45 : h.version);
  put16(b, h.flags);
  put16(b, h.method);
  put16(b, h.time.time);
  put16(b, h.time.date);
  put32(b, h.crc);
  // In a ZIP64 local header both sizes move to the extra field together, even if one of them is
  // small.
  put32(b, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(h.csize));
  put32(b, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(h.usize));
  put16(b, static_cast<std::uint16_t>(name.size()));
  put16(b, zip64 ? 20 : 0);
  b.append(name);
  if (zip64) {
    put16(b, 0x0001);
    put16(b, 16);
    // The uncompressed size comes first here, the reverse of the fixed header above; add_file
    // patches the two in this same order.
    put64(b, h.usize);
    put64(b, h.csize);
  }
  return m_out.write(b);
}

// Called after the entry's data is written, so an entry that failed on the way is not listed in
// the directory.
Status ZipWriter::add_central(const Header& h, std::string_view name) {
  const bool big_u = h.usize >= kMax32, big_c = h.csize >= kMax32, big_o = h.offset >= kMax32;
  // Four bytes of id and length, then eight for each number that does not fit: 12 when just the
  // offset is too large, 28 when all three are.
  const std::uint16_t extra = (big_u || big_c || big_o) ? static_cast<std::uint16_t>(4 + 8 * (big_u + big_c + big_o))
                                                        : 0;
  const std::uint64_t at = m_cd_spilled + m_cd.size();
  put32(m_cd, kCentralSig);
  put16(m_cd, kMadeBy);
  put16(m_cd, extra ? 45 : h.version);
  put16(m_cd, h.flags);
  put16(m_cd, h.method);
  put16(m_cd, h.time.time);
  put16(m_cd, h.time.date);
  put32(m_cd, h.crc);
  put32(m_cd, big_c ? 0xFFFFFFFFu : static_cast<std::uint32_t>(h.csize));
  put32(m_cd, big_u ? 0xFFFFFFFFu : static_cast<std::uint32_t>(h.usize));
  put16(m_cd, static_cast<std::uint16_t>(name.size()));
  put16(m_cd, extra);
  put16(m_cd, 0);  // comment
  put16(m_cd, 0);  // disk
  put16(m_cd, 0);  // internal attributes
  put32(m_cd, h.mode << 16);
  put32(m_cd, big_o ? 0xFFFFFFFFu : static_cast<std::uint32_t>(h.offset));
  m_cd.append(name);
  if (extra) {
    put16(m_cd, 0x0001);
    put16(m_cd, static_cast<std::uint16_t>(extra - 4));
    // The extra field does not say which numbers it holds. Readers infer that from the all-ones
    // fields and expect this order.
    if (big_u) put64(m_cd, h.usize);
    if (big_c) put64(m_cd, h.csize);
    if (big_o) put64(m_cd, h.offset);
  }
  remember_name(name_hash(name), at);
  ++m_entries;
  if (m_cd.size() >= kCentralInMemory) return spill_central();
  return {};
}

Status ZipWriter::spill_central() {
  if (m_spill_dir < 0) return {};
  if (m_spill < 0) {
    // O_TMPFILE takes a folder, so "." makes the file in the spill folder itself.
    m_spill = ::openat(m_spill_dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // File systems without unnamed files: a named one, unlinked at once.
    if (m_spill < 0) {
      for (int attempt = 0; attempt < 16 && m_spill < 0; ++attempt) {
        const std::string n = fmt::format(".dorvane-zipdir-{:08x}", static_cast<unsigned>(std::rand()) ^ ::getpid());
        m_spill = ::openat(m_spill_dir, n.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (m_spill >= 0) ::unlinkat(m_spill_dir, n.c_str(), 0);
        else if (errno != EEXIST) break;
      }
    }
    // Without a temporary file the directory simply stays in memory.
    if (m_spill < 0) {
      // From here on m_cd stays above the bound, so add_central calls this for each new entry; -1
      // makes those calls return at once.
      m_spill_dir = -1;
      return {};
    }
  }
  std::size_t done = 0;
  while (done < m_cd.size()) {
    const ssize_t n = ::pwrite(m_spill, m_cd.data() + done, m_cd.size() - done,
                               static_cast<off_t>(m_cd_spilled + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // Counted and cleared after the last byte is written, so that the offsets in the name table keep
  // pointing at the right records.
  m_cd_spilled += m_cd.size();
  m_cd.clear();
  return {};
}

Status ZipWriter::add_dir(std::string_view name, std::uint32_t mode, std::int64_t mtime) {
  std::string n(name);
  // The slash is added before the duplicate check, so "a" and "a/" count as the same folder.
  if (!n.ends_with('/') && !n.ends_with('\\')) n += '/';
  if (auto s = begin_entry(n); !s) return s;
  Header h;
  h.version = 20;
  h.flags = is_ascii(n) ? 0 : 0x0800;
  h.time = dos_time_of(mtime).value_or(m_default_time);
  // Set-id and sticky bits are dropped: 02755 is stored as 040755.
  h.mode = (mode & 0777) | 040000;
  h.offset = m_out.offset();
  if (auto s = write_local(h, n, false); !s) return s;
  return add_central(h, n);
}

Status ZipWriter::add_symlink(std::string_view name, std::string_view target, std::uint32_t mode, std::int64_t mtime) {
  if (auto s = begin_entry(name); !s) return s;
  Header h;
  h.version = 10;
  h.flags = is_ascii(name) ? 0 : 0x0800;
  h.time = dos_time_of(mtime).value_or(m_default_time);
  h.mode = (mode & 0777) | 0120000;
  h.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(target.data()), static_cast<uInt>(target.size())));
  // The target is stored as it is and its length is known beforehand, so this local header is
  // final and needs no patch.
  h.csize = h.usize = target.size();
  h.offset = m_out.offset();
  if (auto s = write_local(h, name, false); !s) return s;
  if (auto s = m_out.write(target); !s) return s;
  return add_central(h, name);
}

Status ZipWriter::add_file(std::string_view name, FileSource& in, std::uint64_t stat_size, std::uint32_t mode,
                           std::int64_t mtime, const std::function<bool(std::uint64_t)>& progress) {
  if (auto s = begin_entry(name); !s) return s;
  // The encoder and both buffers are made for the first file and used again for later ones.
  if (!m_deflate) {
    m_deflate = std::make_unique<Deflater>();
    // Negative window bits give raw deflate data without the zlib header and checksum, which is
    // what a ZIP entry holds.
    if (deflateInit2(&m_deflate->s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail("cannot set up the deflate encoder");
    m_deflate->ready = true;
    m_in = std::make_unique<char[]>(kChunk);
    m_zout = std::make_unique<char[]>(kChunk);
  }
  Header h;
  h.version = 20;
  h.method = 8;
  h.flags = is_ascii(name) ? 0 : 0x0800;
  h.time = dos_time_of(mtime).value_or(m_default_time);
  h.mode = (mode & 0777) | 0100000;
  h.offset = m_out.offset();
  bool zip64 = stat_size > 0xFFFFFFFEull;

  // Runs at most twice: the second pass has zip64 set and cannot come back to the rewrite.
  for (;;) {
    if (auto s = write_local(h, name, zip64); !s) return s;
    z_stream& z = m_deflate->s;
    deflateReset(&z);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t usize = 0, csize = 0;
    bool eof = false;
    while (!eof) {
      auto got = read_some(in, m_in.get(), kChunk);
      if (!got) return fail(got.error());
      // The empty read at the end still goes through deflate with Z_FINISH, which flushes what the
      // encoder holds and gives an empty file a valid stream.
      eof = *got == 0;
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(m_in.get()), static_cast<uInt>(*got)));
      usize += *got;
      z.next_in = reinterpret_cast<Bytef*>(m_in.get());
      z.avail_in = static_cast<uInt>(*got);
      const int flush = eof ? Z_FINISH : Z_NO_FLUSH;
      for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(m_zout.get());
        z.avail_out = kChunk;
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) return fail("deflate encoder error");
        const std::size_t have = kChunk - z.avail_out;
        if (have > 0) {
          if (auto s = m_out.write(m_zout.get(), have); !s) return s;
          csize += have;
        }
        // A full output buffer may mean that more is waiting, so before the end the loop goes on
        // until the input is used up and room is left over. At the end only Z_STREAM_END counts.
        if (eof ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
      }
      // On a second pass the count starts again from 0, so the reports can go backwards.
      if (*got > 0 && !progress(usize)) return fail_cancelled();
    }
    // Fewer bytes than the file had when it was opened: what was read is no whole state of
    // the file (a first part read before it shrank, then what was left), so no entry is made.
    if (usize < stat_size) return fail(fmt::format("{}: the file became shorter while it was packed", name));
    if (!zip64 && (usize >= kMax32 || csize >= kMax32)) {
      // The file outgrew the header written for it (it grew while it was read, or did not
      // compress): write the entry again, this time with ZIP64 sizes.
      if (auto s = m_out.truncate_to(h.offset); !s) return s;
      // CRC and sizes are counted anew, so the source has to be back at its first byte.
      if (const int err = in.rewind(); err != 0) return fail(sys_error_text(err));
      zip64 = true;
      continue;
    }
    h.crc = crc;
    h.usize = usize;
    h.csize = csize;
    char fix[12];
    set32(fix, crc);
    if (zip64) {
      // The CRC is at byte 14 of the local header, followed by the compressed and the uncompressed
      // size.
      if (auto s = m_out.patch(h.offset + 14, fix, 4); !s) return s;
      char sizes[16];
      set64(sizes, usize);
      set64(sizes + 8, csize);
      // Past the 30 fixed bytes, the name and the extra field's id and length: byte 39 of the
      // entry for a name of 5 bytes.
      if (auto s = m_out.patch(h.offset + 30 + name.size() + 4, sizes, 16); !s) return s;
    } else {
      set32(fix + 4, static_cast<std::uint32_t>(csize));
      set32(fix + 8, static_cast<std::uint32_t>(usize));
      if (auto s = m_out.patch(h.offset + 14, fix, 12); !s) return s;
    }
    return add_central(h, name);
  }
}

Status ZipWriter::finish() {
  // Taken before the directory is written, since the end records need the place where it starts.
  const std::uint64_t cd_offset = m_out.offset();
  const std::uint64_t cd_size = m_cd_spilled + m_cd.size();
  if (m_cd_spilled > 0) {
    std::string buf(1 << 20, '\0');
    for (std::uint64_t at = 0; at < m_cd_spilled;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), m_cd_spilled - at));
      const ssize_t n = ::pread(m_spill, buf.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      // No bytes before m_cd_spilled is reached means that the spill file is shorter than what was
      // written to it, so this is an error, not an end.
      if (n <= 0) return fail(sys_error_text(n < 0 ? errno : EIO));
      if (auto s = m_out.write(buf.data(), static_cast<std::size_t>(n)); !s) return s;
      at += static_cast<std::uint64_t>(n);
    }
  }
  if (auto s = m_out.write(m_cd); !s) return s;
  std::string e;
  const bool big = m_entries >= 0xFFFF || cd_size >= kMax32 || cd_offset >= kMax32;
  if (big) {
    const std::uint64_t e64_at = m_out.offset();
    put32(e, kEnd64Sig);
    // The length of the record without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(e, 44);
    put16(e, kMadeBy);
    put16(e, 45);
    put32(e, 0);
    put32(e, 0);
    put64(e, m_entries);
    put64(e, m_entries);
    put64(e, cd_size);
    put64(e, cd_offset);
    put32(e, kEnd64LocatorSig);
    put32(e, 0);
    // The locator tells readers where the ZIP64 end record starts, so that position was taken
    // before writing e.
    put64(e, e64_at);
    put32(e, 1);
  }
  put32(e, kEndSig);
  put16(e, 0);
  put16(e, 0);
  // The classic end record is written in either case; 70000 entries show here as 65535, and the
  // true count is in the ZIP64 record.
  const std::uint16_t n16 = m_entries >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(m_entries);
  put16(e, n16);
  put16(e, n16);
  put32(e, cd_size >= kMax32 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size));
  put32(e, cd_offset >= kMax32 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_offset));
  put16(e, 0);
  if (auto s = m_out.write(e); !s) return s;
  return m_out.finish();
}

}  // namespace dorvane::archive
