// hash_file, the reading of a whole file for a check: digests of files on disk and in
// /dev/shm against those of independent tools, and a file cut short while it is read.
#include "transfer/hash_file.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "digest_support.h"
#include "harness.h"
#include "transfer/digest.h"

using namespace dorvane;
using namespace dorvane::test;
using namespace dorvane::transfer;

namespace {

constexpr size_t MiB = 1024 * 1024;

std::string digest_of(VerifyHash h, std::string_view bytes) {
  VerifyHasher hasher(h);
  hasher.update(bytes.data(), bytes.size());
  return hex(hasher.finish());
}

const VerifyHash kAll[] = {VerifyHash::Xxh3, VerifyHash::Sha256, VerifyHash::Blake3};

std::vector<std::string> folders(const TempDir& t, const ShmDir& shm) {
  std::vector<std::string> dirs = {t.path()};
  if (!shm.path.empty()) dirs.push_back(shm.path);
  return dirs;
}

}  // namespace

// The expected digests are those of xxh128sum, sha256sum and b3sum for the same bytes.
// 9 MiB + 5 is read in chunks of 4 MiB, the last one five bytes long.
TEST(HashFile, DigestsEqualThoseOfTheStandardTools) {
  struct Case {
    size_t size;
    const char* xxh3;
    const char* sha256;
    const char* blake3;
  };
  const Case cases[] = {
      {0, "99aa06d3014798d86001c324468d497f", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {65537, "0924e7a3a30e818770331d53d92bbc56", "237356e18b503616912abb8ffaed3a72591e397d4ac294c4637917d48a3f529d",
       "7c99f9840a73dfcb6e5bfe4ff6d1558acab7e015640790c26411818bdbe17eca"},
      {1048577, "3db0e7620b0d635947a84c196fd973df", "5769f52bc3eef28afa39c6fc68cadb7d0bd69812ae3a3d71452f519ec3c7aa56",
       "2f053cd7472cf0cd2f9adaf45c1180255b91b9a865404a63671a0ee5f792ed33"},
      {9 * MiB + 5, "bef8ce686478ad33a2a8500ecd36d537",
       "bfdde9d2232a4cb1bdc1812e5c3be4ca12ee9c78e0f102e951f4be317a03f0a8",
       "e11450dc26fdc8b2c25371e1ba3938ff1251e865968608e20140add7c40a6fde"},
  };
  TempDir t;
  ShmDir shm(t.path());
  for (const std::string& dir : folders(t, shm)) {
    for (const Case& c : cases) {
      const std::string path = fmt::format("{}/f{}", dir, c.size);
      write_file(path, pattern(c.size));
      for (VerifyHash h : kAll) {
        for (bool reading_copy : {false, true}) {
          SCOPED_TRACE(::testing::Message() << path << " " << verify_hash_label(h) << (reading_copy ? " copy" : ""));
          EngineRun r(ConflictPolicy::Overwrite, false, h);
          auto d = hash_file(r.progress, path, h, reading_copy);
          ASSERT_TRUE(d.has_value()) << d.error().text;
          EXPECT_EQ(hex(*d), h == VerifyHash::Xxh3 ? c.xxh3 : h == VerifyHash::Sha256 ? c.sha256 : c.blake3);
          EXPECT_EQ(r.progress.verified_bytes, reading_copy ? c.size : 0u);
        }
      }
    }
  }
}

// Another program cuts the file while it is read. The reading ends where the file now
// ends, or where it had already got to, and gives the digest of exactly the bytes it read;
// the check that compares it then finds the mismatch. It never takes the program down (as a
// mapping of the file would, with SIGBUS, on the first page past the new end).
TEST(HashFile, FileCutWhileReadGivesTheDigestOfWhatWasRead) {
  constexpr size_t kSize = 12 * MiB;  // three chunks of 4 MiB
  struct Case {
    int after_chunks;  // cut after this many chunks were read
    size_t cut_to;
    size_t read;  // the bytes the digest is of
  };
  const Case cases[] = {
      {1, 6 * MiB, 6 * MiB},            // within the next chunk: read up to the new end
      {1, 1 * MiB, 4 * MiB},            // below what was read already
      {1, 0, 4 * MiB},                  // to nothing
      {2, 10 * MiB + 1, 10 * MiB + 1},  // one byte into a page
      {1, 4 * MiB, 4 * MiB},            // exactly at the chunk's end
  };
  const std::string data = pattern(kSize);
  TempDir t;
  ShmDir shm(t.path());
  int n = 0;
  for (const std::string& dir : folders(t, shm)) {
    for (const Case& c : cases) {
      const VerifyHash h = kAll[n++ % 3];
      SCOPED_TRACE(::testing::Message() << dir << ": cut to " << c.cut_to << " after " << c.after_chunks << " chunks, "
                                        << verify_hash_label(h));
      const std::string path = dir + "/f";
      write_file(path, data);
      EngineRun r(ConflictPolicy::Overwrite, false, h);
      int chunks = 0;
      r.progress.after_chunk = [&](jobs::JobProgress&) {
        if (++chunks == c.after_chunks) {
          ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cut_to)), 0);
        }
      };
      auto d = hash_file(r.progress, path, h, false);
      ASSERT_TRUE(d.has_value()) << d.error().text;
      EXPECT_EQ(hex(*d), digest_of(h, std::string_view(data).substr(0, c.read)));
    }
  }
}
