#include "archive/zip_reader.h"

#include <archive.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "archive/codecs.h"
#include "archive/inflate64.h"
#include "archive/zip_format.h"
#include "core/shared_library.h"
#include "core/utf8.h"

namespace dorvane::archive {
namespace {

using namespace zip;

std::uint16_t le16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
std::uint32_t le32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
         (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

std::string invalid(std::string_view what) { return fmt::format("invalid Zip archive: {}", what); }

// Calls fn(id, data) for each well-formed extra field; stops at a malformed one.
template <class Fn>
void each_extra(std::string_view extra, Fn&& fn) {
  while (extra.size() >= 4) {
    std::uint16_t id = le16(extra.data());
    std::uint16_t n = le16(extra.data() + 2);
    if (extra.size() - 4 < n) return;
    fn(id, extra.substr(4, n));
    extra.remove_prefix(4 + std::size_t{n});
  }
}

constexpr std::array<std::uint16_t, 128> kCp437{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Wraps a decoder: stops at the declared size, and at the end checks that nothing more
// comes out and that the CRC-32 matches.
class CheckedMemberReader final : public ByteReader {
 public:
  CheckedMemberReader(std::unique_ptr<ByteReader> inner, std::uint64_t size, std::uint32_t crc, std::string name)
      : m_inner(std::move(inner)), m_size(size), m_expected_crc(crc), m_name(std::move(name)) {}

  Result<std::size_t> read(char* buf, std::size_t len) override {
    if (m_finished || len == 0) return 0;
    if (m_done == m_size) {
      char extra;
      auto more = m_inner->read(&extra, 1);
      if (!more) return fail(more.error());
      if (*more != 0) return fail(invalid(fmt::format("{} is longer than its declared size", m_name)));
      if (m_crc != m_expected_crc) return fail(invalid(fmt::format("CRC mismatch for {}", m_name)));
      m_finished = true;
      return 0;
    }
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, m_size - m_done));
    auto got = m_inner->read(buf, len);
    if (!got) return fail(got.error());
    if (*got == 0) return fail(invalid(fmt::format("{} is shorter than its declared size", m_name)));
    m_crc = static_cast<std::uint32_t>(::crc32_z(m_crc, reinterpret_cast<const Bytef*>(buf), *got));
    m_done += *got;
    return got;
  }

 private:
  std::unique_ptr<ByteReader> m_inner;
  std::uint64_t m_size, m_done = 0;
  std::uint32_t m_expected_crc, m_crc = 0;
  std::string m_name;
  bool m_finished = false;
};

// libarchive, opened on the first PPMd member: no other archive needs it.
struct Libarchive {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_format_zip_streamable) support_zip = nullptr;
  decltype(&archive_read_open) read_open = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
};

Result<Libarchive> load_libarchive() {
  auto lib = SharedLibrary::open("libarchive.so.13");
  if (!lib) return fail(std::move(lib.error()));
  Libarchive a;
  for (Status st : {lib->bind("archive_read_new", a.read_new), lib->bind("archive_read_free", a.read_free),
                    lib->bind("archive_read_support_format_zip_streamable", a.support_zip),
                    lib->bind("archive_read_open", a.read_open), lib->bind("archive_read_next_header", a.next_header),
                    lib->bind("archive_read_data", a.read_data), lib->bind("archive_error_string", a.error_string)}) {
    if (!st) return fail(std::move(st.error()));
  }
  return a;
}

const Result<Libarchive>& libarchive() {
  static const Result<Libarchive> a = load_libarchive();
  return a;
}

// PPMd members: no system codec library but libarchive decodes them, so the raw member is
// handed to its streaming zip reader behind a made-up local header.
class PpmdReader final : public ByteReader {
 public:
  PpmdReader(std::unique_ptr<ByteReader> raw, const ZipMember& m) : m_raw(std::move(raw)) {
    char h[31]{};
    auto put16 = [&](int at, std::uint16_t v) {
      h[at] = static_cast<char>(v & 0xff);
      h[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](int at, std::uint32_t v) {
      put16(at, static_cast<std::uint16_t>(v & 0xffff));
      put16(at + 2, static_cast<std::uint16_t>(v >> 16));
    };
    put32(0, kLocalSig);
    put16(4, 63);
    put16(6, 0);
    put16(8, 98);
    put32(14, m.crc32);
    put32(18, static_cast<std::uint32_t>(std::min<std::uint64_t>(m.compressed_size, 0xffffffffu)));
    put32(22, static_cast<std::uint32_t>(std::min<std::uint64_t>(m.uncompressed_size, 0xffffffffu)));
    put16(26, 1);
    h[30] = 'x';
    m_head.assign(h, sizeof h);
    m_raw_size_too_big = m.compressed_size >= 0xffffffffu || m.uncompressed_size >= 0xffffffffu;
    m_buf = std::make_unique<char[]>(65536);
  }
  ~PpmdReader() override {
    if (m_ar != nullptr) libarchive()->read_free(m_ar);
  }
  Status init() {
    if (m_raw_size_too_big) return fail("unsupported Zip archive: PPMd member too large");
    const Result<Libarchive>& lib = libarchive();
    if (!lib) return fail(fmt::format("cannot set up the PPMd decoder: {}", lib.error()));
    m_ar = lib->read_new();
    if (m_ar == nullptr) return fail("cannot set up the PPMd decoder");
    lib->support_zip(m_ar);
    if (lib->read_open(m_ar, this, nullptr, &PpmdReader::feed, nullptr) != ARCHIVE_OK) return fail(error_text());
    archive_entry* e = nullptr;
    if (lib->next_header(m_ar, &e) != ARCHIVE_OK) return fail(error_text());
    return {};
  }
  Result<std::size_t> read(char* buf, std::size_t len) override {
    la_ssize_t n = libarchive()->read_data(m_ar, buf, len);
    if (n < 0) return fail(error_text());
    return static_cast<std::size_t>(n);
  }

 private:
  std::string error_text() {
    if (!m_feed_error.empty()) return m_feed_error;
    const char* s = m_ar ? libarchive()->error_string(m_ar) : nullptr;
    return fmt::format("invalid PPMd data: {}", s ? s : "decoder error");
  }
  static la_ssize_t feed(struct archive*, void* self_, const void** out) {
    auto* self = static_cast<PpmdReader*>(self_);
    if (!self->m_head_sent) {
      self->m_head_sent = true;
      *out = self->m_head.data();
      return static_cast<la_ssize_t>(self->m_head.size());
    }
    auto got = self->m_raw->read(self->m_buf.get(), 65536);
    if (!got) {
      self->m_feed_error = got.error();
      return -1;
    }
    *out = self->m_buf.get();
    return static_cast<la_ssize_t>(*got);
  }
  std::unique_ptr<ByteReader> m_raw;
  std::string m_head, m_feed_error;
  std::unique_ptr<char[]> m_buf;
  struct archive* m_ar = nullptr;
  bool m_head_sent = false, m_raw_size_too_big = false;
};

bool valid_dos_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int max = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) max = 29;
  return day <= max;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Broken-down fields read as if they were UTC.
std::int64_t fields_as_seconds(const std::tm& tm) {
  return days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 +
         tm.tm_sec;
}

// How far local time is ahead of UTC at t, taken from the fields so that zones counting
// leap seconds are measured as they show.
std::optional<long> utc_offset_at(std::time_t t) {
  std::tm lt{};
  if (::localtime_r(&t, &lt) == nullptr) return std::nullopt;
  return static_cast<long>(fields_as_seconds(lt) - t);
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
      continue;
    }
    std::uint16_t cp = kCp437[b - 0x80];
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string zip_member_name(const ZipMember& m) {
  std::optional<std::string> unicode;
  each_extra(m.extra, [&](std::uint16_t id, std::string_view data) {
    if (unicode || id != 0x7075 || data.size() < 5 || data[0] != 1) return;
    std::uint32_t want = le32(data.data() + 1);
    auto have = static_cast<std::uint32_t>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(m.raw_name.data()), m.raw_name.size()));
    std::string_view text = data.substr(5);
    if (want == have && is_valid_utf8(text)) unicode = std::string(text);
  });
  if (unicode) return *unicode;
  if (is_valid_utf8(m.raw_name)) return m.raw_name;
  return cp437_to_utf8(m.raw_name);
}

LocalTimes::LocalTimes() {
  // One look at the zone for the whole batch; localtime_r keeps to what this found.
  ::tzset();
  const std::time_t now = std::time(nullptr);
  if (auto off = utc_offset_at(now)) m_guess = *off;
}

std::optional<long> LocalTimes::steady_offset(std::int64_t day) {
  if (auto it = m_days.find(day); it != m_days.end()) return it->second;
  // Samples every three hours from a day before to a day after: no zone moves its clocks
  // twice within three hours, so equal samples mean one offset over the whole stretch.
  const std::int64_t start = day * 86400 - m_guess;
  std::optional<long> steady = utc_offset_at(start - 86400);
  for (std::int64_t at = start - 86400 + 10800; steady && at <= start + 2 * 86400; at += 10800)
    if (utc_offset_at(at) != steady) steady.reset();
  if (steady) m_guess = *steady;
  m_days.emplace(day, steady);
  return steady;
}

std::int64_t LocalTimes::to_unix(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t wanted = days * 86400 + hour * 3600 + minute * 60 + second;
  if (auto off = steady_offset(days)) {
    const std::time_t t = wanted - *off;
    std::tm lt{};
    if (::localtime_r(&t, &lt) != nullptr && fields_as_seconds(lt) == wanted) return t;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t dos_time_to_unix(std::uint16_t date, std::uint16_t time, LocalTimes& local) {
  int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63, twosec = time & 31;
  if (!valid_dos_date(year, month, day) || hour >= 24 || minute >= 60 || twosec > 30) return 0;
  return local.to_unix(year, month, day, hour, minute, std::min(2 * twosec, 58));
}

std::int64_t dos_time_to_unix(std::uint16_t date, std::uint16_t time) {
  LocalTimes local;
  return dos_time_to_unix(date, time, local);
}

std::optional<ArchiveEntry> zip_listing_entry(const ZipMember& m) {
  LocalTimes local;
  return zip_listing_entry(m, local);
}

std::optional<ArchiveEntry> zip_listing_entry(const ZipMember& m, LocalTimes& local) {
  std::string name = zip_member_name(m);
  auto path = sanitize_entry_path(name);
  if (!path) return std::nullopt;
  ArchiveEntry e;
  e.path = std::move(*path);
  e.is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
  e.size = m.uncompressed_size;
  e.mtime = dos_time_to_unix(m.dos_date, m.dos_time, local);
  const std::uint32_t attrs = m.external_attr;
  const int host = m.version_made_by >> 8;
  const std::uint32_t upper = attrs >> 16;
  bool used_upper = false;
  if (attrs == 0) {
    e.mode = e.is_dir ? 040755 : 0100644;
  } else if (host == 0) {
    e.mode = (attrs & 0x10) ? 040775 : 0100664;
    if (attrs & 0x01) e.mode &= ~0222u;
  } else if (host == 3 || upper != 0) {
    e.mode = upper & 0170777;
    used_upper = true;
  } else {
    e.mode = e.is_dir ? 040755 : 0100644;
  }
  if (used_upper && (e.mode & 0120000) == 0120000) e.link = std::string();
  return e;
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_file(const std::string& path) {
  auto fd = open_archive_file(path);
  if (!fd) return fail(fd.error());
  auto src = FileRandomAccess::open(std::move(*fd));
  if (!src) return fail(src.error());
  return open(std::move(*src));
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(std::unique_ptr<RandomAccess> src) {
  const std::uint64_t size = src->size();
  if (size < 22) return fail(invalid("could not find central directory end"));
  // The end record sits in the last 22 bytes plus at most a 65,535-byte comment.
  const std::uint64_t window = std::min<std::uint64_t>(size, 22 + 65535);
  std::string tail(static_cast<std::size_t>(window), '\0');
  if (auto st = read_exact_at(*src, size - window, tail.data(), tail.size()); !st) return fail(st.error());
  std::optional<std::size_t> at;
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (le32(tail.data() + i) == kEndSig && tail.size() - i - 22 >= le16(tail.data() + i + 20)) {
      at = i;
      break;
    }
  }
  if (!at) return fail(invalid("could not find central directory end"));
  const char* e = tail.data() + *at;
  const std::uint64_t end_pos = size - window + *at;
  std::uint64_t disk = le16(e + 4), cd_disk = le16(e + 6);
  std::uint64_t entries = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12);
  std::uint64_t cd_offset = le32(e + 16);
  bool zip64 = false;
  std::uint64_t records_end = end_pos;
  if (end_pos >= 20) {
    char loc[20];
    if (auto st = read_exact_at(*src, end_pos - 20, loc, 20); !st) return fail(st.error());
    if (le32(loc) == kEnd64LocatorSig) {
      std::uint64_t e64_off = le64(loc + 8);
      char e64[56];
      if (e64_off > size || size - e64_off < 56) return fail(invalid("ZIP64 end record out of range"));
      if (auto st = read_exact_at(*src, e64_off, e64, 56); !st) return fail(st.error());
      if (le32(e64) != kEnd64Sig) return fail(invalid("invalid ZIP64 end record"));
      disk = le32(e64 + 16);
      cd_disk = le32(e64 + 20);
      entries = le64(e64 + 32);
      cd_size = le64(e64 + 40);
      cd_offset = le64(e64 + 48);
      zip64 = true;
      records_end = e64_off;
    }
  }
  if (disk != 0 || cd_disk != 0) return fail("unsupported Zip archive: archives split over several disks");
  auto ar = std::unique_ptr<ZipArchive>(new ZipArchive(std::move(src)));
  if (cd_size > records_end || cd_offset > records_end - cd_size)
    return fail(invalid("central directory out of range"));
  // Bytes prepended to the archive (a self-extracting stub) shift every offset.
  if (!zip64 && entries > 0) {
    std::uint64_t shift = records_end - cd_size - cd_offset;
    if (shift > 0) {
      char sig[4];
      bool at_offset = read_exact_at(*ar->m_src, cd_offset, sig, 4).has_value() && le32(sig) == kCentralSig;
      if (!at_offset) ar->m_shift = shift;
    }
  }
  // A record is at least 46 bytes; never trust the count for the allocation.
  ar->m_members.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entries, cd_size / 46)));
  RangeReader cd(*ar->m_src, cd_offset + ar->m_shift, cd_size);
  for (std::uint64_t i = 0; i < entries; ++i) {
    char h[46];
    if (auto st = read_exact(cd, h, 46, "central directory"); !st) return fail(invalid(st.error()));
    if (le32(h) != kCentralSig) return fail(invalid("invalid central directory header"));
    ZipMember m;
    m.version_made_by = le16(h + 4);
    m.flags = le16(h + 8);
    m.method = le16(h + 10);
    m.dos_time = le16(h + 12);
    m.dos_date = le16(h + 14);
    m.crc32 = le32(h + 16);
    m.compressed_size = le32(h + 20);
    m.uncompressed_size = le32(h + 24);
    std::uint16_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    std::uint32_t disk_start = le16(h + 34);
    m.external_attr = le32(h + 38);
    m.local_header_offset = le32(h + 42);
    m.raw_name.resize(name_len);
    m.extra.resize(extra_len);
    if (auto st = read_exact(cd, m.raw_name.data(), name_len, "central directory"); !st)
      return fail(invalid(st.error()));
    if (auto st = read_exact(cd, m.extra.data(), extra_len, "central directory"); !st) return fail(invalid(st.error()));
    if (auto st = cd.skip(comment_len); !st) return fail(invalid("unexpected end of central directory"));
    // ZIP64: the fields set to all ones follow in this order in extra field 1.
    bool bad64 = false;
    bool need64 = m.uncompressed_size == 0xffffffffu || m.compressed_size == 0xffffffffu ||
                  m.local_header_offset == 0xffffffffu || disk_start == 0xffffu;
    if (need64) {
      bool seen = false;
      each_extra(m.extra, [&](std::uint16_t id, std::string_view d) {
        if (id != 1 || seen) return;
        seen = true;
        auto take = [&](std::uint64_t& field) {
          if (field != 0xffffffffu) return;
          if (d.size() < 8) {
            bad64 = true;
            return;
          }
          field = le64(d.data());
          d.remove_prefix(8);
        };
        take(m.uncompressed_size);
        take(m.compressed_size);
        take(m.local_header_offset);
      });
      if (!seen)
        bad64 = m.uncompressed_size == 0xffffffffu || m.compressed_size == 0xffffffffu ||
                m.local_header_offset == 0xffffffffu;
    }
    if (bad64) return fail(invalid("invalid ZIP64 extra field"));
    ar->m_members.push_back(std::move(m));
  }
  return ar;
}

Result<std::uint64_t> ZipArchive::local_header_at(const ZipMember& m) const {
  const std::uint64_t at = m.local_header_offset + m_shift;
  if (at < m.local_header_offset || at > m_src->size() || m_src->size() - at < 30)
    return fail(invalid("local file header out of range"));
  return at;
}

Result<std::uint64_t> ZipArchive::data_offset_from(const ZipMember& m, std::uint64_t at, const char* h) const {
  if (le32(h) != kLocalSig) return fail(invalid("invalid local file header"));
  std::uint64_t data = at + 30 + le16(h + 26) + le16(h + 28);
  if (data > m_src->size() || m_src->size() - data < m.compressed_size)
    return fail(invalid("member data out of range"));
  return data;
}

Result<std::uint64_t> ZipArchive::data_offset(const ZipMember& m) {
  auto at = local_header_at(m);
  if (!at) return fail(at.error());
  char h[30];
  if (auto st = read_exact_at(*m_src, *at, h, 30); !st) return fail(invalid(st.error()));
  return data_offset_from(m, *at, h);
}

Status ZipArchive::check_local_headers() {
  // Headers closer together than this share one read; farther apart, each is read alone,
  // so an archive of large members never has their data read.
  constexpr std::uint64_t kBlock = 256 * 1024, kMaxGap = 16 * 1024;
  const std::size_t n = m_members.size();
  if (n == 0) return {};
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;  // header position, member index
  order.reserve(n);
  // The first failure in directory order wins, so only the lowest failing index is kept.
  std::size_t first_bad = n;
  std::string first_error;
  auto failed = [&](std::size_t index, std::string error) {
    if (index < first_bad) {
      first_bad = index;
      first_error = std::move(error);
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    auto at = local_header_at(m_members[i]);
    if (!at) {
      failed(i, std::move(at.error()));
      continue;
    }
    order.emplace_back(*at, static_cast<std::uint32_t>(i));
  }
  std::sort(order.begin(), order.end());
  auto block = std::make_unique<char[]>(kBlock);
  for (std::size_t k = 0; k < order.size();) {
    const std::uint64_t start = order[k].first;
    std::size_t end = k + 1;
    while (end < order.size() && order[end].first - order[end - 1].first <= kMaxGap &&
           order[end].first + 30 - start <= kBlock)
      ++end;
    const std::size_t len = static_cast<std::size_t>(order[end - 1].first + 30 - start);
    if (auto st = read_exact_at(*m_src, start, block.get(), len); !st) {
      for (std::size_t j = k; j < end; ++j) failed(order[j].second, invalid(st.error()));
    } else {
      for (std::size_t j = k; j < end; ++j) {
        const auto [at, index] = order[j];
        if (index >= first_bad) continue;
        if (auto data = data_offset_from(m_members[index], at, block.get() + (at - start)); !data)
          failed(index, std::move(data.error()));
      }
    }
    k = end;
  }
  if (first_bad < n) return fail(std::move(first_error));
  return {};
}

Result<std::unique_ptr<ByteReader>> ZipArchive::open_member(const ZipMember& m) {
  std::string name = zip_member_name(m);
  if (m.flags & 1) return fail(fmt::format("unsupported Zip archive: {} is encrypted", name));
  auto off = data_offset(m);
  if (!off) return fail(off.error());
  auto raw = std::make_unique<RangeReader>(*m_src, *off, m.compressed_size);
  Result<std::unique_ptr<ByteReader>> dec = fail("");
  switch (m.method) {
    case 0: dec = std::unique_ptr<ByteReader>(std::move(raw)); break;
    case 8: dec = raw_deflate_reader(std::move(raw)); break;
    case 9: dec = deflate64_reader(std::move(raw)); break;
    case 12: dec = decompressing_reader(std::move(raw), StreamCompression::Bzip2); break;
    case 14: dec = zip_lzma_reader(std::move(raw), m.uncompressed_size); break;
    case 93: dec = decompressing_reader(std::move(raw), StreamCompression::Zstd); break;
    case 95: dec = decompressing_reader(std::move(raw), StreamCompression::Xz); break;
    case 98: {
      auto p = std::make_unique<PpmdReader>(std::move(raw), m);
      if (auto st = p->init(); !st) return fail(st.error());
      dec = std::unique_ptr<ByteReader>(std::move(p));
      break;
    }
    default: return fail(fmt::format("unsupported Zip archive: compression method {} ({})", m.method, name));
  }
  if (!dec) return fail(dec.error());
  return std::unique_ptr<ByteReader>(
      std::make_unique<CheckedMemberReader>(std::move(*dec), m.uncompressed_size, m.crc32, std::move(name)));
}

}  // namespace dorvane::archive
