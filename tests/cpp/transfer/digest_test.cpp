// The three verification digests against fixed vectors, fed in uneven pieces.
#include "transfer/digest.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "digest_support.h"
#include "transfer/xxh3_kernel.h"

using namespace dorvane;
using namespace dorvane::test;
using namespace dorvane::transfer;

namespace {

// The expected digests are lower-case hex, as hex() writes them, so they compare as plain strings;
// input_name only labels a failure.
struct Vector {
  std::string input_name;
  std::string input;
  const char* xxh3;
  const char* sha256;
  const char* blake3;
};

}  // namespace

TEST(VerifyHasher, FixedVectorsInAnySplit) {
  const std::vector<Vector> vectors = {
      {"empty", "", "99aa06d3014798d86001c324468d497f",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "abc", "06b05ab6733a618578af5f94892f3950",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {"i%251 x 65537", pattern(65537), "0924e7a3a30e818770331d53d92bbc56",
       "237356e18b503616912abb8ffaed3a72591e397d4ac294c4637917d48a3f529d",
       "7c99f9840a73dfcb6e5bfe4ff6d1558acab7e015640790c26411818bdbe17eca"},
      {"i%251 x 1048577", pattern(1048577), "3db0e7620b0d635947a84c196fd973df",
       "5769f52bc3eef28afa39c6fc68cadb7d0bd69812ae3a3d71452f519ec3c7aa56",
       "2f053cd7472cf0cd2f9adaf45c1180255b91b9a865404a63671a0ee5f792ed33"},
  };
  // 65536 leaves one byte over in both large inputs: 65537 goes in as 65536 + 1, and 1048577 as
  // sixteen full pieces and a single byte.
  const size_t splits[] = {1, 65536, 0 /* whole */};
  for (const Vector& v : vectors) {
    for (VerifyHash h : {VerifyHash::Xxh3, VerifyHash::Sha256, VerifyHash::Blake3}) {
      for (size_t split : splits) {
        // Only the 1048577-byte input is over the limit; 65537 bytes still go in one at a time.
        if (split == 1 && v.input.size() > 70000) continue;  // a million one-byte updates adds nothing
        VerifyHasher hasher(h);
        // The split 0 becomes the input's whole size, and at least 1, so the step is never zero.
        // The empty input gets no update at all, and finish() must still give the digest of no
        // bytes.
        const size_t step = split ? split : std::max<size_t>(v.input.size(), 1);
        for (size_t i = 0; i < v.input.size(); i += step)
          hasher.update(v.input.data() + i, std::min(step, v.input.size() - i));
        const char* want = h == VerifyHash::Xxh3 ? v.xxh3 : h == VerifyHash::Sha256 ? v.sha256 : v.blake3;
        EXPECT_EQ(hex(hasher.finish()), want) << v.input_name << " " << verify_hash_label(h) << " split " << split;
      }
    }
  }
}

TEST(VerifyHasher, Labels) {
  EXPECT_EQ(verify_hash_label(VerifyHash::Xxh3), "Xxh3");
  EXPECT_EQ(verify_hash_label(VerifyHash::Sha256), "Sha256");
  EXPECT_EQ(verify_hash_label(VerifyHash::Blake3), "Blake3");
}

// XXH3 is built twice (for the baseline processor and for AVX2) and the dispatcher picks
// one, so the other would go untested by the vectors above. Both must agree on every length
// class XXH3 treats differently (short inputs, the 240-byte edge, stripes, 1 KiB blocks,
// the state's 256-byte buffer) in any split, and with a known digest.
TEST(VerifyHasher, Xxh3BuildsAgree) {
  // As long as the longest length tried below, since each shorter input is a prefix of this
  // buffer.
  std::string data(3 * 1024 * 1024 + 5, '\0');
  // A xorshift generator with a fixed seed, so a failure repeats with the same bytes. The seed
  // must not be zero: shifts and xors would keep it zero for ever.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  // One build's functions behind a common shape, so that the same code drives each of them through
  // an opaque state.
  struct Build {
    const char* name;
    void* (*create)();
    void (*release)(void*);
    void (*update)(void*, const void*, size_t);
    void (*digest)(const void*, unsigned char*);
  };
  std::vector<Build> builds = {{"base", dorvane_xxh3_base_create, dorvane_xxh3_base_release, dorvane_xxh3_base_update,
                                dorvane_xxh3_base_digest}};
#if defined(DORVANE_XXH3_AVX2)
  // Having the AVX2 build compiled in does not mean this processor can run it; without the check
  // the test could die on an illegal instruction.
  if (__builtin_cpu_supports("avx2"))
    builds.push_back({"avx2", dorvane_xxh3_avx2_create, dorvane_xxh3_avx2_release, dorvane_xxh3_avx2_update,
                      dorvane_xxh3_avx2_digest});
#endif
  // Each call makes and releases its own state, so nothing carries over between runs. The digest
  // is 16 bytes, hence 32 hex digits.
  const auto digest_of = [](const Build& b, std::string_view in, size_t step) {
    void* s = b.create();
    for (size_t i = 0; i < in.size(); i += step) b.update(s, in.data() + i, std::min(step, in.size() - i));
    std::vector<unsigned char> out(16);
    b.digest(s, out.data());
    b.release(s);
    return hex(out);
  };
  // Agreement alone would not notice builds that are wrong in the same way, so each must first
  // match a fixed digest.
  for (const Build& b : builds)
    EXPECT_EQ(digest_of(b, pattern(1048577), 65536), "3db0e7620b0d635947a84c196fd973df") << b.name;

  // Most lengths sit in pairs around an edge, such as 240 and 241, or 1023, 1024 and 1025.
  for (size_t len : {0,   1,    3,    4,    8,     9,           16,
                     17,  128,  129,  240,  241,   255,         256,
                     257, 1023, 1024, 1025, 65537, 1048576 + 7, 3 * 1048576 + 5}) {
    const std::string_view in(data.data(), len);
    // The reference is whichever build the dispatcher picks, fed in a single call.
    VerifyHasher whole(VerifyHash::Xxh3);
    whole.update(in.data(), in.size());
    const std::string want = hex(whole.finish());
    // Steps of 7 drift across the 256-byte buffer's edge, 256 fills it exactly, and 4099 overruns
    // it by an uneven amount: 65537 bytes become fifteen pieces of 4099 and one of 4052.
    for (const Build& b : builds)
      for (size_t step : {size_t{7}, size_t{256}, size_t{4099}, std::max<size_t>(len, 1)})
        EXPECT_EQ(digest_of(b, in, step), want) << b.name << " length " << len << " step " << step;
  }
}
