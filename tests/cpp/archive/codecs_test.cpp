// Decoders on their own: concatenated streams, damaged and truncated data, and our
// Deflate64 inflater against 7-Zip's output, cut and damaged at every few bytes.
#include "archive/codecs.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "archive/fixture.h"
#include "archive/inflate64.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using test::fixture;

Result<std::string> decode(const std::string& bytes, StreamCompression c) {
  auto r = decompressing_reader(std::make_unique<MemoryReader>(bytes), c);
  if (!r) return fail(r.error());
  return read_up_to(**r, 1 << 26);
}

TEST(Codecs, ConcatenatedAndDamagedStreams) {
  struct Case {
    const char* ext;
    StreamCompression c;
    const char* name;
  } cases[] = {{"gz", StreamCompression::Gzip, "gzip"},
               {"bz2", StreamCompression::Bzip2, "bzip2"},
               {"xz", StreamCompression::Xz, "xz"},
               {"zst", StreamCompression::Zstd, "zstd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string whole = dorvane::test::read_file(fixture(std::string("notes.txt.") + c.ext));
    EXPECT_EQ(decode(whole, c.c), Result<std::string>("first part\nsecond part\n"));
    auto cut = decode(whole.substr(0, whole.size() - 3), c.c);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find(c.name), std::string::npos) << cut.error();
    std::string junk = whole;
    junk[junk.size() / 2] ^= 0x5a;
    junk[junk.size() / 2 + 1] ^= 0x33;
    auto bad = decode(junk, c.c);
    // A damaged stream is an error naming its format, or (for a byte in a gzip name field
    // and the like) still the right text; never a crash or other bytes passed off as good.
    if (bad) EXPECT_EQ(*bad, "first part\nsecond part\n");
    else EXPECT_NE(bad.error().find(c.name), std::string::npos) << bad.error();
  }
  EXPECT_FALSE(decode("not compressed at all", StreamCompression::Xz));
}

// The raw Deflate64 stream of the one member of 7-Zip's zip.
std::string deflate64_stream() {
  std::string zip = dorvane::test::read_file(fixture("m7_Deflate64.zip"));
  auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                    (static_cast<unsigned char>(zip[at + 1]) << 8));
  };
  std::uint32_t csize;
  std::memcpy(&csize, zip.data() + 18, 4);
  return zip.substr(30 + le16(26) + le16(28), csize);
}

TEST(Deflate64, DecodesTruncatedAndDamagedInputSafely) {
  if (test::sevenzip_program().empty()) GTEST_SKIP() << "no 7-Zip program to make a Deflate64 member";
  const std::string stream = deflate64_stream();
  const std::string big = dorvane::test::read_file(fixture("big.txt"));
  auto whole = read_up_to(*deflate64_reader(std::make_unique<MemoryReader>(stream)), 1 << 26);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_TRUE(*whole == big);
  for (std::size_t n = 0; n < stream.size(); n += 97) {
    auto got = read_up_to(*deflate64_reader(std::make_unique<MemoryReader>(stream.substr(0, n))), 1 << 26);
    ASSERT_FALSE(got) << n;
    EXPECT_TRUE(got.error().find("Deflate64") != std::string::npos) << got.error();
  }
  std::mt19937 rng(42);
  for (int i = 0; i < 300; ++i) {
    std::string d = stream;
    d[rng() % d.size()] ^= static_cast<char>(1 + rng() % 255);
    auto got = read_up_to(*deflate64_reader(std::make_unique<MemoryReader>(d)), 1 << 26);
    if (got) EXPECT_LE(got->size(), std::size_t{1} << 26);
    else
      EXPECT_TRUE(got.error().starts_with("invalid Deflate64 data") || got.error().starts_with("unexpected end"))
          << got.error();
  }
}

}  // namespace
}  // namespace dorvane::archive
