// The zip reader's shortcuts for large listings: local headers checked in blocks must fail
// exactly as one check per member in directory order would, without reading member data;
// local times converted without mktime must equal mktime's, also around clock changes.
#include "archive/zip_reader.h"

#include <unistd.h>

#include <ctime>
#include <functional>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "support/env.h"

namespace dorvane::archive {
namespace {

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xffff));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
void set16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>(v >> 8);
}

struct Item {
  std::string name;
  std::size_t data_size;
};

// A zip of stored members whose data is written in `file_order` while the central directory
// keeps item order. header_at receives each item's local header position.
std::string build_zip(const std::vector<Item>& items, const std::vector<std::size_t>& file_order,
                      std::vector<std::uint64_t>& header_at) {
  std::string z;
  header_at.assign(items.size(), 0);
  for (std::size_t i : file_order) {
    header_at[i] = z.size();
    put32(z, 0x04034b50);
    put16(z, 10);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0x21);
    put32(z, 0);
    put32(z, static_cast<std::uint32_t>(items[i].data_size));
    put32(z, static_cast<std::uint32_t>(items[i].data_size));
    put16(z, static_cast<std::uint16_t>(items[i].name.size()));
    put16(z, 0);
    z += items[i].name;
    z.append(items[i].data_size, 'x');
  }
  const std::size_t cd = z.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    put32(z, 0x02014b50);
    put16(z, 0x031e);
    put16(z, 10);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0x21);
    put32(z, 0);
    put32(z, static_cast<std::uint32_t>(items[i].data_size));
    put32(z, static_cast<std::uint32_t>(items[i].data_size));
    put16(z, static_cast<std::uint16_t>(items[i].name.size()));
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put32(z, 0100644u << 16);
    put32(z, static_cast<std::uint32_t>(header_at[i]));
    z += items[i].name;
  }
  const std::size_t cd_size = z.size() - cd;
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  put16(z, static_cast<std::uint16_t>(items.size()));
  put16(z, static_cast<std::uint16_t>(items.size()));
  put32(z, static_cast<std::uint32_t>(cd_size));
  put32(z, static_cast<std::uint32_t>(cd));
  put16(z, 0);
  return z;
}

// Counts the reads and bytes a reader takes from its source.
class CountingAccess final : public RandomAccess {
 public:
  CountingAccess(std::string_view data, std::uint64_t& reads, std::uint64_t& bytes)
      : m_in(data), m_reads(reads), m_bytes(bytes) {}
  std::uint64_t size() const override { return m_in.size(); }
  Result<std::size_t> read_at(std::uint64_t off, char* buf, std::size_t len) override {
    auto r = m_in.read_at(off, buf, len);
    ++m_reads;
    if (r) m_bytes += *r;
    return r;
  }

 private:
  MemoryRandomAccess m_in;
  std::uint64_t &m_reads, &m_bytes;
};

// The reference: one data_offset per member in directory order, the first failure wins.
Status one_by_one(ZipArchive& zip) {
  for (const auto& m : zip.members())
    if (auto off = zip.data_offset(m); !off) return fail(off.error());
  return {};
}

TEST(ZipLocalHeaders, BlockCheckFailsLikeOneCheckPerMemberInDirectoryOrder) {
  // Small members packed closely, a few large ones that split the blocks, data written in
  // reverse, so file order and directory order disagree.
  std::vector<Item> items;
  for (int i = 0; i < 300; ++i) items.push_back({"m" + std::to_string(i), i % 50 == 7 ? 40000u : 700u + i});
  std::vector<std::size_t> reversed(items.size());
  std::iota(reversed.rbegin(), reversed.rend(), 0);
  std::vector<std::uint64_t> at;
  const std::string good = build_zip(items, reversed, at);
  const std::size_t cd = good.size() - 22 - [&] {
    std::size_t s = 0;
    for (const auto& it : items) s += 46 + it.name.size();
    return s;
  }();
  auto cd_record = [&](std::size_t index) {
    std::size_t p = cd;
    for (std::size_t i = 0; i < index; ++i) p += 46 + items[i].name.size();
    return p;
  };

  using Damage = std::function<void(std::string&)>;
  const Damage bad_signature_5 = [&](std::string& z) { z[at[5]] = 'Q'; };
  const Damage bad_signature_200 = [&](std::string& z) { z[at[200]] = 'Q'; };
  const Damage long_name_9 = [&](std::string& z) { set16(z, at[9] + 26, 0xffff); };
  const Damage long_extra_0 = [&](std::string& z) { set16(z, at[0] + 28, 0xffff); };
  const Damage offset_past_end_40 = [&](std::string& z) { set16(z, cd_record(40) + 44, 0x7fff); };
  const Damage offset_at_last_bytes_1 = [&](std::string& z) {
    const std::uint32_t near_end = static_cast<std::uint32_t>(z.size() - 10);
    set16(z, cd_record(1) + 42, static_cast<std::uint16_t>(near_end & 0xffff));
    set16(z, cd_record(1) + 44, static_cast<std::uint16_t>(near_end >> 16));
  };
  struct Case {
    const char* what;
    std::vector<Damage> damage;
    const char* error;  // "" when the archive is sound
  } cases[] = {
      {"sound", {}, ""},
      {"one bad signature", {bad_signature_200}, "invalid Zip archive: invalid local file header"},
      {"data past the end, later bad signature",
       {bad_signature_200, long_name_9},
       "invalid Zip archive: member data out of range"},
      {"bad signature first in directory, last in file",
       {long_name_9, bad_signature_5},
       "invalid Zip archive: invalid local file header"},
      {"header out of range after a bad one",
       {offset_past_end_40, bad_signature_200},
       "invalid Zip archive: local file header out of range"},
      {"header out of range first",
       {offset_past_end_40, long_name_9, offset_at_last_bytes_1},
       "invalid Zip archive: local file header out of range"},
      {"last member's extra field runs past the end", {long_extra_0}, "invalid Zip archive: member data out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string z = good;
    for (const auto& d : c.damage) d(z);
    std::uint64_t reads = 0, bytes = 0;
    auto zip = ZipArchive::open(std::make_unique<CountingAccess>(z, reads, bytes));
    ASSERT_TRUE(zip) << zip.error();
    auto blocks = (*zip)->check_local_headers();
    auto reference = one_by_one(**zip);
    EXPECT_EQ(blocks.has_value(), reference.has_value());
    if (!reference) {
      EXPECT_EQ(blocks.error(), reference.error());
    }
    if (*c.error == '\0') {
      EXPECT_TRUE(blocks) << blocks.error();
    } else {
      ASSERT_FALSE(blocks);
      EXPECT_EQ(blocks.error(), c.error);
    }
  }
}

TEST(ZipLocalHeaders, CloseHeadersShareReadsAndLargeMembersAreNeverRead) {
  std::vector<std::uint64_t> at;
  std::vector<Item> small;
  for (int i = 0; i < 2000; ++i) small.push_back({"dir/file" + std::to_string(i) + ".txt", 300});
  std::vector<std::size_t> order(small.size());
  std::iota(order.begin(), order.end(), 0);
  const std::string dense = build_zip(small, order, at);
  std::uint64_t reads = 0, bytes = 0;
  auto zip = ZipArchive::open(std::make_unique<CountingAccess>(dense, reads, bytes));
  ASSERT_TRUE(zip) << zip.error();
  reads = bytes = 0;
  ASSERT_TRUE((*zip)->check_local_headers());
  // About 660 KB of members: a handful of block reads instead of 2,000.
  EXPECT_LE(reads, 5u);

  std::vector<Item> large;
  for (int i = 0; i < 12; ++i) large.push_back({"big" + std::to_string(i), 1u << 20});
  order.resize(large.size());
  std::iota(order.begin(), order.end(), 0);
  const std::string sparse = build_zip(large, order, at);
  auto zip2 = ZipArchive::open(std::make_unique<CountingAccess>(sparse, reads, bytes));
  ASSERT_TRUE(zip2) << zip2.error();
  reads = bytes = 0;
  ASSERT_TRUE((*zip2)->check_local_headers());
  EXPECT_EQ(reads, 12u);
  EXPECT_EQ(bytes, 12u * 30);
}

std::int64_t mktime_of(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// TZ for one test, the C library's zone included: when the test ends, TZ gets its value back
// and tzset() reads it again, so that what runs after it in the same process (a repeated
// run, or another test) does not keep this test's zone.
class ZoneFor {
 public:
  ZoneFor() = default;
  explicit ZoneFor(const std::string& zone) { set(zone); }
  void set(const std::string& zone) {
    m_env.set("TZ", zone);
    ::tzset();
  }

 private:
  struct ReadAgain {
    ~ReadAgain() { ::tzset(); }
  } m_read_again;  // destroyed after m_env, once TZ is back
  test::EnvGuard m_env;
};

TEST(LocalTimes, EqualMktimeAroundEveryClockChangeFrom1980To2045) {
  // POSIX rules need no zone files: European and American changes, a half-hour change, a
  // change at midnight and a southern zone. The named zones add their history (a day
  // skipped, changes of standard offset) and a zone counting leap seconds.
  const char* zones[] = {"UTC0",
                         "CET-1CEST,M3.5.0,M10.5.0/3",
                         "EST5EDT,M3.2.0,M11.1.0",
                         "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                         "<-03>3<-02>,M10.3.0/0,M2.3.0/0",
                         "Europe/Berlin",
                         "America/Sao_Paulo",
                         "Australia/Lord_Howe",
                         "Pacific/Apia",
                         "Asia/Tehran",
                         "right/Europe/London"};
  ZoneFor zone_for;
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    const bool from_file = std::string_view(zone).find_first_of(",0") == std::string_view::npos;
    if (from_file && ::access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0)
      ADD_FAILURE() << "zone file missing (tzdata is installed by scripts/setup-deps.sh)";
    zone_for.set(zone);
    LocalTimes local;
    int compared = 0, mismatches = 0;
    auto check = [&](int y, int mo, int d, int h, int mi, int s) {
      const std::int64_t want = mktime_of(y, mo, d, h, mi, s);
      const std::int64_t got = local.to_unix(y, mo, d, h, mi, s);
      ++compared;
      if (got != want && ++mismatches <= 5)
        ADD_FAILURE() << y << "-" << mo << "-" << d << " " << h << ":" << mi << ":" << s << " gave " << got
                      << ", mktime " << want;
    };
    for (int y = 1980; y <= 2045; ++y) {
      for (int mo = 1; mo <= 12; ++mo) {
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
        const int days = mo == 2 && !leap ? 28 : kDays[mo - 1];
        for (int d = 1; d <= days; ++d) {
          // Every ten minutes on days whose offset differs from the next day's noon or the
          // last day's; two times on the others.
          std::tm a{}, b{};
          const std::time_t noon = mktime_of(y, mo, d, 12, 0, 0);
          const std::time_t before = noon - 86400, after = noon + 86400;
          ::localtime_r(&before, &a);
          ::localtime_r(&after, &b);
          if (a.tm_gmtoff != b.tm_gmtoff) {
            for (int m = 0; m < 24 * 60; m += 10) check(y, mo, d, m / 60, m % 60, (m / 10) % 2 ? 58 : 0);
          } else {
            check(y, mo, d, 0, 0, 0);
            check(y, mo, d, 17, 31, 58);
          }
        }
      }
    }
    EXPECT_GT(compared, 48000);
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(LocalTimes, DosTimesKeepTheirRules) {
  ZoneFor zone_for("CET-1CEST,M3.5.0,M10.5.0/3");
  auto dos = [](int y, int mo, int d, int h, int mi, int twosec) {
    return std::pair<std::uint16_t, std::uint16_t>(static_cast<std::uint16_t>(((y - 1980) << 9) | (mo << 5) | d),
                                                   static_cast<std::uint16_t>((h << 11) | (mi << 5) | twosec));
  };
  struct Case {
    std::pair<std::uint16_t, std::uint16_t> dos;
    std::int64_t want;
  } cases[] = {
      {dos(2024, 7, 1, 12, 0, 0), mktime_of(2024, 7, 1, 12, 0, 0)},
      {dos(2024, 1, 1, 12, 0, 30), mktime_of(2024, 1, 1, 12, 0, 58)},  // second 60 is 58
      {dos(2024, 2, 29, 0, 0, 0), mktime_of(2024, 2, 29, 0, 0, 0)},
      {dos(2023, 2, 29, 0, 0, 0), 0},  // no such day
      {dos(2024, 13, 1, 0, 0, 0), 0},
      {dos(2024, 1, 1, 24, 0, 0), 0},
      {dos(2024, 1, 1, 0, 60, 0), 0},
      {dos(2024, 1, 1, 0, 0, 31), 0},
      {{0, 0}, 0},
  };
  LocalTimes local;
  for (const auto& c : cases) {
    EXPECT_EQ(dos_time_to_unix(c.dos.first, c.dos.second, local), c.want) << c.dos.first << " " << c.dos.second;
    EXPECT_EQ(dos_time_to_unix(c.dos.first, c.dos.second), c.want);
  }
}

}  // namespace
}  // namespace dorvane::archive
