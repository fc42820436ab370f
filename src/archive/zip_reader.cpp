/*
 * Opens a zip through its central directory and gives out its members as checked streams of
 * decoded bytes. Opening reads the end records, works out whether the offsets are shifted by bytes
 * in front of the archive, and loads every directory record into memory. That shift is then added
 * to each local header position. To read a member, its local header is located to find where the
 * data starts, a decoder is chosen by method, and the result is wrapped in a reader that checks
 * size and CRC. Listing needs the directory records alone.
 */
#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "archive/codecs.h"
#include "archive/inflate64.h"
#include "archive/zip_directory.h"
#include "archive/zip_format.h"
#include "archive/zip_ppmd.h"
#include "core/utf8.h"

namespace dorvane::archive {
namespace {

using namespace zip;

// Unicode code points for the bytes 0x80 to 0xFF, indexed by the byte minus 0x80; lower bytes are
// kept as ASCII.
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

  // The CRC is compared only by the read that follows the last byte, so a caller must keep reading
  // until it gets 0 to know that the content is intact. An empty member goes straight to that
  // check.
  Result<std::size_t> read(char* buf, std::size_t len) override {
    // A zero-length read must return here, or it would be taken below for a member that ended
    // early.
    if (m_finished || len == 0) return 0;
    if (m_done == m_size) {
      char extra;
      // Asks the decoder for one byte past the declared size; any byte it yields means that the
      // size in the directory is wrong.
      auto more = m_inner->read(&extra, 1);
      if (!more) return fail(more.error());
      if (*more != 0) return fail(invalid_zip(fmt::format("{} is longer than its declared size", m_name)));
      if (m_crc != m_expected_crc) return fail(invalid_zip(fmt::format("CRC mismatch for {}", m_name)));
      m_finished = true;
      return 0;
    }
    // Never asks for more than the declared size still allows, so surplus output cannot reach the
    // caller.
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, m_size - m_done));
    auto got = m_inner->read(buf, len);
    if (!got) return fail(got.error());
    if (*got == 0) return fail(invalid_zip(fmt::format("{} is shorter than its declared size", m_name)));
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
    // Code points below 0x800 take two bytes, the rest three. Byte 0x81 maps to 0x00FC and becomes
    // C3 BC; byte 0x9E maps to 0x20A7 and becomes E2 82 A7.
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

// Tries the Unicode path extra field, then the raw name if it is valid UTF-8, then CP437, in which
// every byte has a meaning, so a name always results.
std::string zip_member_name(const ZipMember& m) {
  std::optional<std::string> unicode;
  each_extra(m.extra, [&](std::uint16_t id, std::string_view data) {
    // The field holds a version byte (1), the CRC-32 of the raw name and then the UTF-8 text, so
    // the text starts at byte 5. The first acceptable field wins.
    if (unicode || id != kExtraUnicodePath || data.size() < 5 || data[0] != 1) return;
    std::uint32_t want = le32(data.data() + 1);
    auto have = static_cast<std::uint32_t>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(m.raw_name.data()), m.raw_name.size()));
    std::string_view text = data.substr(5);
    // The CRC ties the text to this raw name: if the name was changed later without updating the
    // field, the stale text is ignored.
    if (want == have && is_valid_utf8(text)) unicode = std::string(text);
  });
  if (unicode) return *unicode;
  if (is_valid_utf8(m.raw_name)) return m.raw_name;
  return cp437_to_utf8(m.raw_name);
}

std::optional<ArchiveEntry> zip_listing_entry(const ZipMember& m) {
  LocalTimes local;
  return zip_listing_entry(m, local);
}

// Returns none when the path is refused. The caller passes in local, so one object can serve a
// whole listing.
std::optional<ArchiveEntry> zip_listing_entry(const ZipMember& m, LocalTimes& local) {
  std::string name = zip_member_name(m);
  auto path = sanitize_entry_path(name);
  if (!path) return std::nullopt;
  ArchiveEntry e;
  e.path = std::move(*path);
  // Judged from the name as stored, before sanitizing: a trailing slash or backslash marks a
  // folder.
  e.is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
  e.size = m.uncompressed_size;
  e.mtime = dos_time_to_unix(m.dos_date, m.dos_time, local);
  const std::uint32_t attrs = m.external_attr;
  // The high byte of version_made_by names the system whose attributes these are: 0 is DOS, 3 is
  // Unix.
  const int host = m.version_made_by >> 8;
  const std::uint32_t upper = attrs >> 16;
  bool used_upper = false;
  if (attrs == 0) {
    e.mode = e.is_dir ? 040755 : 0100644;
  } else if (host == 0) {
    // DOS attributes: 0x10 is the folder bit and 0x01 read-only. The type comes from the bit here,
    // not from the name. A read-only file goes from 0100664 to 0100444.
    e.mode = (attrs & 0x10) ? 040775 : 0100664;
    if (attrs & 0x01) e.mode &= ~0222u;
  } else if (host == 3 || upper != 0) {
    // Unix modes sit in the upper 16 bits. The mask keeps the file type and the rwx bits and drops
    // setuid, setgid and sticky: 0104755 becomes 0100755.
    e.mode = upper & 0170777;
    used_upper = true;
  } else {
    e.mode = e.is_dir ? 040755 : 0100644;
  }
  // A zip stores a symlink's target as the member's data, which a listing does not read, so the
  // link is marked as present but left empty.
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
  auto end = find_end_record(*src);
  if (!end) return fail(end.error());
  // Has to run before the checks below, as it may replace the disk numbers, the sizes and the
  // offset they look at.
  if (auto st = read_zip64_end(*src, *end); !st) return fail(st.error());
  if (end->disk != 0 || end->central_disk != 0)
    return fail("unsupported Zip archive: archives split over several disks");
  auto ar = std::unique_ptr<ZipArchive>(new ZipArchive(std::move(src)));
  const std::uint64_t cd_size = end->central_size, cd_offset = end->central_offset;
  // Comparing by subtraction avoids a wrapping sum of two values taken from the file.
  if (cd_size > end->records_end || cd_offset > end->records_end - cd_size)
    return fail(invalid_zip("central directory out of range"));
  // Bytes prepended to the archive (a self-extracting stub) shift every offset.
  if (!end->zip64 && end->entries > 0) {
    // The directory is expected to end right where the end records begin. With those at 1500, a
    // size of 200 and a stated offset of 300, the shift is 1000.
    std::uint64_t shift = end->records_end - cd_size - cd_offset;
    if (shift > 0) {
      char sig[4];
      // A gap alone does not prove a prefix: if a directory record stands at the stated offset,
      // the offsets are right as they are and no shift is applied.
      bool at_offset = read_exact_at(*ar->m_src, cd_offset, sig, 4).has_value() && le32(sig) == kCentralSig;
      if (!at_offset) ar->m_shift = shift;
    }
  }
  // Never trust the count for the allocation: each record takes at least its fixed part.
  ar->m_members.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end->entries, cd_size / central::kSize)));
  RangeReader cd(*ar->m_src, cd_offset + ar->m_shift, cd_size);
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    // The record is filled in place inside the vector. A count larger than the directory holds
    // ends in a read error when its bytes run out.
    if (auto st = read_central_record(cd, ar->m_members.emplace_back()); !st) return fail(st.error());
  }
  return ar;
}

Result<std::uint64_t> ZipArchive::local_header_at(const ZipMember& m) const {
  // The sum can wrap for a huge offset, which shows as a result smaller than the offset itself.
  // The fixed 30 bytes of the header must also fit in the source.
  const std::uint64_t at = m.local_header_offset + m_shift;
  if (at < m.local_header_offset || at > m_src->size() || m_src->size() - at < local_header::kSize)
    return fail(invalid_zip("local file header out of range"));
  return at;
}

// Expects h to hold the fixed part of the header at position at, already range-checked by
// local_header_at.
Result<std::uint64_t> ZipArchive::data_offset_from(const ZipMember& m, std::uint64_t at, const char* h) const {
  if (le32(h) != kLocalSig) return fail(invalid_zip("invalid local file header"));
  // The name and extra lengths must come from the local header, as they may differ from the
  // directory's. At 1000, with an 8-byte name and 28 extra bytes, the data starts at 1066. The
  // compressed size is the directory's.
  std::uint64_t data = at + local_header::kSize + le16(h + local_header::kNameLength) +
                       le16(h + local_header::kExtraLength);
  if (data > m_src->size() || m_src->size() - data < m.compressed_size)
    return fail(invalid_zip("member data out of range"));
  return data;
}

Result<std::uint64_t> ZipArchive::data_offset(const ZipMember& m) {
  auto at = local_header_at(m);
  if (!at) return fail(at.error());
  char h[local_header::kSize];
  if (auto st = read_exact_at(*m_src, *at, h, sizeof h); !st) return fail(invalid_zip(st.error()));
  return data_offset_from(m, *at, h);
}

// Validates every member's local header without opening any of them. Headers are visited in file
// order to save reads, yet the error reported is that of the first bad member in directory order.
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
  // Directory order need not follow file order; sorting by position puts neighbouring headers next
  // to each other so that they can share a read.
  std::sort(order.begin(), order.end());
  auto block = std::make_unique<char[]>(kBlock);
  for (std::size_t k = 0; k < order.size();) {
    const std::uint64_t start = order[k].first;
    std::size_t end = k + 1;
    // Grows the group while the next header starts within 16 KiB of the previous one and still
    // ends inside the 256 KiB block. Headers at 0, 5000 and 40000 give one read of 5030 bytes for
    // the first two and a separate one for the third.
    while (end < order.size() && order[end].first - order[end - 1].first <= kMaxGap &&
           order[end].first + local_header::kSize - start <= kBlock)
      ++end;
    const std::size_t len = static_cast<std::size_t>(order[end - 1].first + local_header::kSize - start);
    if (auto st = read_exact_at(*m_src, start, block.get(), len); !st) {
      // One failed read leaves every header of the group unchecked, so all of them count as
      // failed.
      for (std::size_t j = k; j < end; ++j) failed(order[j].second, invalid_zip(st.error()));
    } else {
      for (std::size_t j = k; j < end; ++j) {
        const auto [at, index] = order[j];
        // A member after the lowest failure so far cannot change the result.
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

// The returned reader draws on the archive's source, so the archive must outlive it.
Result<std::unique_ptr<ByteReader>> ZipArchive::open_member(const ZipMember& m) {
  std::string name = zip_member_name(m);
  if (m.flags & kFlagEncrypted) return fail(fmt::format("unsupported Zip archive: {} is encrypted", name));
  auto off = data_offset(m);
  if (!off) return fail(off.error());
  // Limits the decoder's input to this member's compressed bytes, so it cannot run on into the
  // next header.
  auto raw = std::make_unique<RangeReader>(*m_src, *off, m.compressed_size);
  // A placeholder: each case below either assigns dec or returns.
  Result<std::unique_ptr<ByteReader>> dec = fail("");
  switch (m.method) {
    case method::kStored: dec = std::unique_ptr<ByteReader>(std::move(raw)); break;
    case method::kDeflate: dec = raw_deflate_reader(std::move(raw)); break;
    case method::kDeflate64: dec = deflate64_reader(std::move(raw)); break;
    case method::kBzip2: dec = decompressing_reader(std::move(raw), StreamCompression::Bzip2); break;
    case method::kLzma: dec = zip_lzma_reader(std::move(raw), m.uncompressed_size); break;
    case method::kZstd: dec = decompressing_reader(std::move(raw), StreamCompression::Zstd); break;
    case method::kXz: dec = decompressing_reader(std::move(raw), StreamCompression::Xz); break;
    case method::kPpmd: dec = ppmd_member_reader(std::move(raw), m); break;
    default: return fail(fmt::format("unsupported Zip archive: compression method {} ({})", m.method, name));
  }
  if (!dec) return fail(dec.error());
  // Stored members are wrapped as well, so size and CRC are checked whatever the method.
  return std::unique_ptr<ByteReader>(
      std::make_unique<CheckedMemberReader>(std::move(*dec), m.uncompressed_size, m.crc32, std::move(name)));
}

}  // namespace dorvane::archive
