// BLAKE3 on several threads: the same digest as the library's one-thread hasher and as
// b3sum for lengths on every side of the tree's edges (a block, a chunk, a piece, the
// window of pieces held at once), fed whole, in odd slices or read straight into the
// hasher's room; and a cancelled read of a long file leaves no worker behind.
#include "transfer/parallel_blake3.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "blake3.h"
#include "digest_support.h"
#include "harness.h"
#include "support/threads.h"
#include "transfer/hash_file.h"

using namespace dorvane;
using namespace dorvane::test;
using namespace dorvane::transfer;

namespace {

constexpr size_t C = 1024;                         // a chunk
constexpr size_t P = ParallelBlake3::kPieceBytes;  // a piece
constexpr size_t kWindow = 3;                      // pieces held at once in these tests

// Bytes that repeat nowhere near a piece's length, so that a piece hashed at the wrong
// place in the tree or in the wrong order changes the digest.
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint64_t x = 0x243F6A8885A308D3ULL;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

std::string one_thread(std::string_view bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  std::vector<unsigned char> out(BLAKE3_OUT_LEN);
  blake3_hasher_finalize(&h, out.data(), out.size());
  return hex(out);
}

enum class Feed { Whole, Slices, Room };

std::string parallel(std::string_view bytes, unsigned threads, Feed feed) {
  ParallelBlake3 h(threads, kWindow);
  switch (feed) {
    case Feed::Whole: h.update(bytes.data(), bytes.size()); break;
    case Feed::Slices:
      // 4097 bytes at a time: no slice ends on a block, chunk or piece edge for long.
      for (size_t i = 0; i < bytes.size(); i += 4097)
        h.update(bytes.data() + i, std::min<size_t>(4097, bytes.size() - i));
      break;
    case Feed::Room:
      // As a reader fills it: at most 300,000 bytes at a time, never past the room.
      for (size_t i = 0; i < bytes.size();) {
        const std::span<char> room = h.room();
        const size_t n = std::min({room.size(), bytes.size() - i, size_t{300000}});
        std::copy_n(bytes.data() + i, n, room.data());
        h.commit(n);
        i += n;
      }
      break;
  }
  return hex(h.finish());
}

// Lengths on both sides of every edge the parallel hasher has: blocks and chunks (inside
// the last piece, which is hashed as a tree of its own), one piece (the input that is the
// root on its own), whole pieces in powers of two and not, and more pieces than the window
// holds (a buffer reused). The first ones are the lengths of BLAKE3's published vectors.
std::vector<size_t> lengths() {
  std::vector<size_t> v = {0,         1,     64,        65,        C - 1,  C,     C + 1,  2 * C,     2 * C + 1, 3 * C,
                           3 * C + 1, 4 * C, 4 * C + 1, 8 * C + 1, 16 * C, 31744, 102400, P / 2 + 1, P - 1};
  for (size_t k : {1, 2, 3, 4, 5, 8}) {
    for (size_t extra : {size_t{0}, size_t{1}, C, C + 1, P / 2 + C + 7}) v.push_back(k * P + extra);
    v.push_back(k * P - 1);
  }
  return v;
}

}  // namespace

TEST(ParallelBlake3, SameDigestAsTheOneThreadHasher) {
  const std::vector<size_t> all = lengths();
  const std::string data = noise(*std::max_element(all.begin(), all.end()));
  for (size_t len : all) {
    const std::string_view bytes = std::string_view(data).substr(0, len);
    const std::string want = one_thread(bytes);
    for (unsigned threads : {1u, 4u}) {
      for (Feed feed : {Feed::Whole, Feed::Slices, Feed::Room}) {
        EXPECT_EQ(parallel(bytes, threads, feed), want)
            << len << " bytes (" << len / P << " pieces + " << len % P << "), " << threads << " threads, feed "
            << static_cast<int>(feed);
      }
    }
  }
}

// b3sum, an independent implementation, digests the same files (in one run for all).
TEST(ParallelBlake3, SameDigestAsB3sum) {
  TempDir t;
  const std::vector<size_t> all = lengths();
  const std::string data = pattern(*std::max_element(all.begin(), all.end()));
  std::string cmd = "b3sum --no-names";
  for (size_t len : all) {
    const std::string path = fmt::format("{}/f{}", t.path(), len);
    write_file(path, data.substr(0, len));
    cmd += " " + path;
  }
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> sums;
  char line[128];
  while (std::fgets(line, sizeof line, out)) sums.emplace_back(line, 64);
  ASSERT_EQ(::pclose(out), 0) << "b3sum failed (scripts/setup-deps.sh installs it)";
  ASSERT_EQ(sums.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(parallel(std::string_view(data).substr(0, all[i]), 4, Feed::Room), sums[i]) << all[i] << " bytes";
}

// A check cancelled while a long file is read stops the hashing workers it had started:
// when the reading returns, the process has no more threads than before it.
TEST(ParallelBlake3, CancelledReadStopsItsWorkers) {
  TempDir t;
  const std::string path = t.path() + "/long";
  write_file(path, noise(64 * P));
  // A thread made and joined first: a sanitizer starts a thread of its own with the
  // program's first one, which is not to be counted against the hashing.
  std::thread([] {}).join();
  const size_t before = dorvane::test::threads_of_this_process();
  ASSERT_GT(before, 0u);
  EngineRun r(ConflictPolicy::Overwrite, false, VerifyHash::Blake3);
  int chunks = 0;
  unsigned workers_seen = 0;
  r.progress.after_chunk = [&](jobs::JobProgress&) {
    // The first chunk's pieces are with the workers (or done) by the second.
    if (++chunks == 2) {
      workers_seen = ParallelBlake3::live_workers();
      r.control->cancelled = true;
    }
  };
  auto d = hash_file(r.progress, path, VerifyHash::Blake3, true);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(chunks, 2) << "the reading went on after the cancel";
  EXPECT_GT(workers_seen, 0u) << "the file was not hashed on workers";
  EXPECT_EQ(ParallelBlake3::live_workers(), 0u);
  EXPECT_EQ(dorvane::test::threads_of_this_process(), before);
}
