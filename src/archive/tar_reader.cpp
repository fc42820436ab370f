/*
 * Reads a tar stream front to back, one member at a time, and turns raw header blocks into
 * entries, contents and listing records. The reader's next() first skips what is left of the
 * previous member, gathers the extended headers that precede the new one, then decides its name,
 * sizes and sparse map. read() then delivers that member's bytes, with the holes of sparse files
 * filled with zeros. Both work on one input stream and share the counters of unread data and
 * padding, so content has to be read before the next call to next(). The listing functions work on
 * a finished entry alone and never touch the stream.
 */
#include "archive/tar_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/utf8.h"

namespace dorvane::archive {
namespace {

constexpr std::uint64_t kMaxExtended = 16 * 1024 * 1024;  // long names and PAX records
// Bounds the memory a sparse map can claim, as the number of runs comes from the archive. Maps
// kept as flat offset and length numbers are held to twice this count.
constexpr std::size_t kMaxSparseRuns = 1 << 20;

// Header text ends at the first NUL, but a value that fills its field has none, so the length
// bounds it as well.
std::string_view field(const char* h, std::size_t at, std::size_t len) {
  std::string_view f(h + at, len);
  auto nul = f.find('\0');
  return nul == std::string_view::npos ? f : f.substr(0, nul);
}

// An octal number padded with spaces or NULs.
std::optional<std::uint64_t> parse_octal(std::string_view f) {
  while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
  while (!f.empty() && (f.front() == ' ' || f.front() == '\0')) f.remove_prefix(1);
  // A blank field is no number rather than zero, so callers can tell a missing value from a stored
  // 0.
  if (f.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return std::nullopt;
    // With the top three bits clear, v is below 2^61, so v * 8 + 7 still fits in 64 bits.
    if (v >> 61) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Octal, or GNU base-256 when the first byte has its high bit set (non-negative only).
std::optional<std::uint64_t> parse_number(const char* h, std::size_t at, std::size_t len) {
  auto u = reinterpret_cast<const unsigned char*>(h + at);
  if (u[0] & 0x80) {
    if (u[0] & 0x40) return std::nullopt;  // negative
    if ((u[0] & 0x3f) != 0) return std::nullopt;
    // The value is taken from the last 8 bytes, so the bytes before them must be zero or it would
    // be cut short. In a 12-byte field these are bytes 1 to 3. For example, 80 followed by six
    // zero bytes, 02 and four zero bytes gives 2 × 2^32, which is 8 GiB.
    for (std::size_t i = 1; i + 8 < len; ++i)
      if (u[i] != 0) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = len - 8; i < len; ++i) v = (v << 8) | u[i];
    return v;
  }
  return parse_octal(std::string_view(h + at, len));
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Makes sure v * 10 + 9 cannot wrap, whatever the next digit is.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string bad(std::string_view what) { return fmt::format("invalid tar archive: {}", what); }

// What the extended headers say about the member that follows them. next() starts with a fresh one
// on each call, so nothing carries over to a later member.
struct Pending {
  std::optional<std::string> long_name, long_link, pax_path, pax_link;
  std::optional<std::uint64_t> pax_size;
  // GNU sparse files written in PAX form
  std::optional<std::string> sparse_name;
  std::optional<std::uint64_t> sparse_realsize;
  std::optional<std::string> sparse_map;    // 0.1: "off,len,off,len"
  std::vector<std::uint64_t> sparse_pairs;  // 0.0: repeated offset/numbytes
  // -1 means that no version record was seen, which keeps a stated major version 0 apart from
  // none.
  int sparse_major = -1, sparse_minor = -1;
};

// PAX records "<len> <key>=<value>\n".
Status apply_pax(std::string_view data, Pending& p) {
  while (!data.empty()) {
    auto sp = data.find(' ');
    if (sp == std::string_view::npos) return fail(bad("invalid PAX header"));
    auto len = parse_decimal(data.substr(0, sp));
    // The length counts the whole record: its own digits, the space and the newline. "12
    // path=a/b\n" is 12 bytes long with the space at 2, so the record text is the 8 bytes from 3.
    // The tests run in this order so that the newline is looked up only within the data, and the
    // subtraction below cannot go under zero.
    if (!len || *len <= sp + 1 || *len > data.size() || data[*len - 1] != '\n') return fail(bad("invalid PAX header"));
    std::string_view rec = data.substr(sp + 1, *len - sp - 2);
    data.remove_prefix(*len);
    auto eq = rec.find('=');
    if (eq == std::string_view::npos) return fail(bad("invalid PAX header"));
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key == "path") {
      p.pax_path = std::string(value);
    } else if (key == "linkpath") {
      p.pax_link = std::string(value);
    } else if (key == "size") {
      auto v = parse_decimal(value);
      if (!v) return fail(bad("invalid PAX size"));
      p.pax_size = v;
    } else if (key == "GNU.sparse.name") {
      p.sparse_name = std::string(value);
    } else if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") {
      auto v = parse_decimal(value);
      if (!v) return fail(bad("invalid sparse size"));
      p.sparse_realsize = v;
    } else if (key == "GNU.sparse.major") {
      p.sparse_major = static_cast<int>(parse_decimal(value).value_or(0));
    } else if (key == "GNU.sparse.minor") {
      p.sparse_minor = static_cast<int>(parse_decimal(value).value_or(0));
    } else if (key == "GNU.sparse.map") {
      p.sparse_map = std::string(value);
    } else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
      auto v = parse_decimal(value);
      if (!v) return fail(bad("invalid sparse map"));
      // Offsets and lengths arrive as separate records and are kept flat in the order met; next()
      // pairs them up.
      if (p.sparse_pairs.size() >= 2 * kMaxSparseRuns) return fail(bad("sparse map too large"));
      p.sparse_pairs.push_back(*v);
    }
  }
  return {};
}

// Runs must be in order, must not overlap and must end within the real size; together they may not
// need more bytes than are stored. read() relies on this: its sums of offset and length cannot
// wrap, and the stored data does not run out inside a run.
Status check_sparse(const TarEntry& e) {
  std::uint64_t end = 0, stored = 0;
  for (auto [off, len] : e.sparse) {
    // Comparing len with the size first keeps the subtraction from wrapping, and no sum is formed
    // that could overflow.
    if (off < end || len > e.size || off > e.size - len) return fail(bad("invalid sparse map"));
    end = off + len;
    stored += len;
  }
  if (stored > e.stored_size) return fail(bad("invalid sparse map"));
  return {};
}

// Reads exactly len bytes of the archive: an early end is the tar reader's own error, a
// decoder's error passes unchanged.
Status read_block(ByteReader& in, char* buf, std::size_t len) {
  auto st = read_exact(in, buf, len, "tar archive");
  // The text compared here is built from the "tar archive" passed above, so the two must change
  // together.
  if (!st && st.error() == "unexpected end of tar archive") return fail(bad("unexpected end of archive"));
  return st;
}

Status skip_bytes(ByteReader& in, std::uint64_t n) {
  auto st = in.skip(n);
  if (!st && st.error() == "unexpected end of data") return fail(bad("unexpected end of archive"));
  return st;
}

std::string trim_nul(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace

// The sum is taken with the checksum field itself counted as eight spaces. Both unsigned and
// signed byte sums are accepted, because some old tar programs added up signed chars; the two
// differ only when the block holds bytes above 127.
bool tar_checksum_ok(const char* block) {
  auto stored = parse_octal(std::string_view(block + 148, 8));
  if (!stored) return false;
  std::uint64_t usum = 0;
  std::int64_t ssum = 0;
  for (int i = 0; i < 512; ++i) {
    bool in_field = i >= 148 && i < 156;
    usum += in_field ? 32u : static_cast<unsigned char>(block[i]);
    ssum += in_field ? 32 : static_cast<signed char>(block[i]);
  }
  return *stored == usum || static_cast<std::int64_t>(*stored) == ssum;
}

// Moves to the next header block, whether the caller read the whole member, part of it or nothing.
// The counters are cleared before the skip.
Status TarReader::skip_rest() {
  std::uint64_t n = m_data_left + m_padding;
  m_data_left = m_padding = 0;
  m_has_content = false;
  if (n == 0) return {};
  return skip_bytes(m_in, n);
}

Result<std::string> TarReader::read_extended(std::uint64_t size) {
  // Tested before the buffer is allocated, since the size is whatever the header claims.
  if (size > kMaxExtended) return fail(bad("extended header too large"));
  std::string data(static_cast<std::size_t>(size), '\0');
  if (auto st = read_block(m_in, data.data(), data.size()); !st) return fail(st.error());
  // Data is padded to whole 512-byte blocks: 700 bytes are followed by 324, while 1024 bytes need
  // none, which is what the outer remainder is for.
  std::uint64_t pad = (512 - size % 512) % 512;
  if (auto st = skip_bytes(m_in, pad); !st) return fail(st.error());
  return data;
}

// Gives the next member, or an empty optional at the end of the archive and on each call after
// that. The loop runs once per header block and leaves only with a real member, the end or an
// error.
Result<std::optional<TarEntry>> TarReader::next() {
  if (m_ended) return std::optional<TarEntry>();
  if (auto st = skip_rest(); !st) return fail(st.error());
  Pending p;
  for (;;) {
    char h[512];
    std::size_t got_total = 0;
    // A read may give fewer bytes than asked. Counting them here tells an input that ends between
    // blocks, accepted as the end of the archive, from one that breaks off inside a header.
    while (got_total < 512) {
      auto got = m_in.read(h + got_total, 512 - got_total);
      if (!got) return fail(got.error());
      if (*got == 0) break;
      got_total += *got;
    }
    if (got_total == 0) {
      m_ended = true;
      return std::optional<TarEntry>();
    }
    if (got_total < 512) return fail(bad("unexpected end of archive"));
    // One zero block is enough to end the archive. This test must precede the checksum, which a
    // zero block fails because its checksum field is blank.
    if (std::all_of(h, h + 512, [](char c) { return c == 0; })) {
      m_ended = true;
      return std::optional<TarEntry>();
    }
    if (!tar_checksum_ok(h)) return fail(bad("header checksum mismatch"));
    char type = h[156];
    auto header_size = parse_number(h, 124, 12);
    if (!header_size) return fail(bad("invalid size field"));

    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      auto data = read_extended(*header_size);
      if (!data) return fail(data.error());
      if (type == 'L') p.long_name = trim_nul(std::move(*data));
      else if (type == 'K') p.long_link = trim_nul(std::move(*data));
      else if (type == 'x') {
        if (auto st = apply_pax(*data, p); !st) return fail(st.error());
      }
      continue;  // global headers are read and dropped
    }

    TarEntry e;
    e.type = type;
    // The NUL is part of the test: GNU headers have a space there and use the prefix area for
    // other data, which must not end up in the path.
    const bool ustar = std::memcmp(h + 257, "ustar\0", 6) == 0;
    if (p.long_name) e.path = *p.long_name;
    else if (p.pax_path) e.path = *p.pax_path;
    else {
      std::string_view prefix = ustar ? field(h, 345, 155) : std::string_view();
      e.path = prefix.empty() ? std::string(field(h, 0, 100)) : fmt::format("{}/{}", prefix, field(h, 0, 100));
    }
    if (p.long_link) e.link = *p.long_link;
    else if (p.pax_link) e.link = *p.pax_link;
    else e.link = std::string(field(h, 157, 100));
    // A mode that does not parse is left unset instead of failing the member; the listing then
    // falls back to 0644.
    if (auto m = parse_octal(std::string_view(h + 100, 8)); m && *m <= 0xffffffffu)
      e.mode = static_cast<std::uint32_t>(*m);
    auto u = reinterpret_cast<const unsigned char*>(h + 136);
    if (u[0] & 0x80) {
      std::uint64_t v = 0;
      // The low 8 bytes are taken as two's complement, so times before 1970 work: all bytes ff
      // give -1. parse_number would refuse such a value.
      for (int i = 4; i < 12; ++i) v = (v << 8) | u[i];
      e.mtime = static_cast<std::int64_t>(v);
    } else if (auto t = parse_octal(std::string_view(h + 136, 12))) {
      e.mtime = static_cast<std::int64_t>(*t);
    }
    // The PAX size wins, as eleven octal digits in the header reach only just under 8 GiB. It
    // applies to the member, not to the extended headers, whose length is their own header's size.
    e.stored_size = p.pax_size.value_or(*header_size);
    e.size = e.stored_size;

    if (type == 'S') {
      // Old GNU sparse header: four runs here, more in extension blocks that follow.
      e.sparse_file = true;
      // Each run takes 24 bytes, a 12-byte offset and a 12-byte length. Four from 386 end at 482
      // and twenty-one from 0 end at 504, which is where the flag for a further block sits. An
      // empty slot ends the table of that block.
      auto add_runs = [&](const char* blk, int at, int count) -> Status {
        for (int i = 0; i < count; ++i) {
          const char* r = blk + at + i * 24;
          if (r[0] == '\0') break;
          auto off = parse_number(r, 0, 12), len = parse_number(r, 12, 12);
          if (!off || !len) return fail(bad("invalid sparse map"));
          if (e.sparse.size() >= kMaxSparseRuns) return fail(bad("sparse map too large"));
          e.sparse.emplace_back(*off, *len);
        }
        return {};
      };
      if (auto st = add_runs(h, 386, 4); !st) return fail(st.error());
      bool more = h[482] != 0;
      auto real = parse_number(h, 483, 12);
      if (!real) return fail(bad("invalid sparse size"));
      e.size = *real;
      // Extension blocks lie between the header and the data and are not part of the stored size,
      // so they are read directly here, before the data counters are set.
      while (more) {
        char x[512];
        if (auto st = read_block(m_in, x, 512); !st) return fail(st.error());
        if (auto st = add_runs(x, 0, 21); !st) return fail(st.error());
        more = x[504] != 0;
      }
    } else if ((type == '0' || type == '\0') && (p.sparse_major >= 0 || p.sparse_map || !p.sparse_pairs.empty())) {
      e.sparse_file = true;
      // Callers see one sparse type for both the old and the PAX form; the local type keeps the
      // header's value.
      e.type = 'S';
      if (p.sparse_name) e.path = *p.sparse_name;
      if (!p.sparse_realsize) return fail(bad("invalid sparse size"));
      e.size = *p.sparse_realsize;
      if (p.sparse_major == 1) {
        // Format 1.0: the map is at the start of the data, in decimal lines padded to a block.
        std::string map;
        // The map's bytes are part of the stored size, so they are counted and taken off it. With
        // 517 bytes stored and the map "1\n0\n5\n", 6 bytes and 506 of padding make 512, leaving 5
        // bytes of data and 507 of padding after them.
        std::uint64_t consumed = 0;
        auto line = [&]() -> Result<std::uint64_t> {
          std::string s;
          for (;;) {
            char c;
            // The stored size bounds the map, so a line without an end cannot run on into the next
            // member; 20 digits are enough for the largest 64-bit number.
            if (consumed >= e.stored_size || s.size() > 20) return fail(bad("invalid sparse map"));
            if (auto st = read_block(m_in, &c, 1); !st) return fail(st.error());
            ++consumed;
            if (c == '\n') break;
            s.push_back(c);
          }
          auto v = parse_decimal(s);
          if (!v) return fail(bad("invalid sparse map"));
          return *v;
        };
        auto count = line();
        if (!count) return fail(count.error());
        if (*count > kMaxSparseRuns) return fail(bad("sparse map too large"));
        for (std::uint64_t i = 0; i < *count; ++i) {
          auto off = line();
          if (!off) return fail(off.error());
          auto len = line();
          if (!len) return fail(len.error());
          e.sparse.emplace_back(*off, *len);
        }
        std::uint64_t pad = (512 - consumed % 512) % 512;
        if (pad > e.stored_size - consumed) return fail(bad("invalid sparse map"));
        if (auto st = skip_bytes(m_in, pad); !st) return fail(st.error());
        consumed += pad;
        e.stored_size -= consumed;
        m_padding = (512 - (e.stored_size + consumed) % 512) % 512;
      } else {
        std::vector<std::uint64_t> nums = p.sparse_pairs;
        if (p.sparse_map) {
          std::string_view s = *p.sparse_map;
          while (!s.empty()) {
            auto comma = s.find(',');
            auto v = parse_decimal(s.substr(0, comma));
            if (!v || nums.size() >= 2 * kMaxSparseRuns) return fail(bad("invalid sparse map"));
            nums.push_back(*v);
            if (comma == std::string_view::npos) break;
            s.remove_prefix(comma + 1);
          }
        }
        // The numbers are taken in pairs: "0,5,512,5" becomes the runs (0, 5) and (512, 5).
        if (nums.size() % 2) return fail(bad("invalid sparse map"));
        for (std::size_t i = 0; i < nums.size(); i += 2) e.sparse.emplace_back(nums[i], nums[i + 1]);
      }
    }
    if (e.sparse_file) {
      if (auto st = check_sparse(e); !st) return fail(st.error());
    }
    // read() needs the sizes and the sparse map after the caller has been given its own entry, so
    // a copy stays here.
    m_cur = e;
    m_data_left = e.stored_size;
    if (!(e.sparse_file && p.sparse_major == 1)) m_padding = (512 - e.stored_size % 512) % 512;
    // Other types read as empty, yet bytes stored with them are still counted above and skipped by
    // the next call.
    m_has_content = type == '0' || type == '\0' || type == '7' || e.sparse_file;
    m_logical = 0;
    m_run = 0;
    return std::optional<TarEntry>(std::move(e));
  }
}

// Gives up to len bytes of the current member and 0 at its end. A sparse read stops at the edge of
// a hole or run, so a short count does not mean the end. With size 1000 and one run (512, 100), a
// large buffer gets 512 zeros, then the 100 stored bytes if the input gives them at once, then 388
// zeros.
Result<std::size_t> TarReader::read(char* buf, std::size_t len) {
  if (!m_has_content || len == 0) return 0;
  if (!m_cur.sparse_file) {
    if (m_data_left == 0) return 0;
    auto got = m_in.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(len, m_data_left)));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(bad("unexpected end of archive"));
    m_data_left -= *got;
    return got;
  }
  // Sparse: zeros up to the next stored run, then the run's bytes, up to the real size.
  if (m_logical >= m_cur.size) return 0;
  while (m_run < m_cur.sparse.size() && m_logical >= m_cur.sparse[m_run].first + m_cur.sparse[m_run].second) ++m_run;
  if (m_run < m_cur.sparse.size() && m_logical >= m_cur.sparse[m_run].first) {
    std::uint64_t run_left = m_cur.sparse[m_run].first + m_cur.sparse[m_run].second - m_logical;
    auto got = m_in.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>({len, run_left, m_data_left})));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(bad("unexpected end of archive"));
    m_data_left -= *got;
    m_logical += *got;
    return got;
  }
  // After the last run the hole reaches to the real size, so trailing zeros are delivered although
  // nothing is stored for them.
  std::uint64_t hole_end = m_run < m_cur.sparse.size() ? m_cur.sparse[m_run].first : m_cur.size;
  auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, hole_end - m_logical));
  std::memset(buf, 0, n);
  m_logical += n;
  return n;
}

namespace {

// The type bits of a listed entry type; 0 for the types that are not listed.
std::uint32_t listed_type_bits(char type) {
  switch (type) {
    case '\0':
    case '0':
    case '7':
    case 'S': return 0100000;
    case '1':
    case '2': return 0120000;
    case '5': return 040000;
    // Devices ('3', '4'), named pipes ('6') and every other type are not listed: there is
    // nothing in them to show, open or copy out.
    default: return 0;
  }
}

}  // namespace

// Types that are not listed are not counted as unsafe either, since they would be left out
// whatever their path.
bool tar_entry_unsafe(const TarEntry& t) { return listed_type_bits(t.type) != 0 && climbs_out(t.path); }

// Gives nothing both for unlisted types and for paths that sanitize_entry_path refuses;
// tar_entry_unsafe tells whether a listed type was left out for climbing out. Hard links get the
// symbolic link's type bits, so is_hardlink is what tells the two apart.
std::optional<ArchiveEntry> tar_listing_entry(const TarEntry& t) {
  const std::uint32_t type_bits = listed_type_bits(t.type);
  if (type_bits == 0) return std::nullopt;
  auto path = sanitize_entry_path(t.path);
  if (!path) return std::nullopt;
  ArchiveEntry e;
  e.path = std::move(*path);
  if (t.type == '1' || t.type == '2') e.link = lossy_utf8(t.link);
  e.size = t.size;
  e.mtime = t.mtime.value_or(0);
  e.mode = t.mode.value_or(0644) | type_bits;
  e.is_dir = t.type == '5';
  e.is_hardlink = t.type == '1';
  return e;
}

}  // namespace dorvane::archive
