// Archives made by our writers, read back by independent tools (python's zipfile and
// tarfile, unzip, GNU tar, xz, zstd, gzip, 7-Zip) and by our own listing, compared with
// the files they were made from.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "archive/listing.h"
#include "archive/pack.h"
#include "archive/pack_output.h"
#include "archive/pack_sources.h"
#include "archive/pack_support.h"
#include "archive/pack_tar.h"
#include "archive/pack_zip.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using dorvane::test::TempDir;
using test::make_source_tree;
using test::pack_leftovers;
using test::python_check;
using test::run;

bool keep_going(std::string_view, std::uint64_t) { return true; }

struct FormatCase {
  PackFormat format;
  const char* ext;
  const char* kind;    // checker kind
  const char* verify;  // a tool's own integrity test, {} is the archive
};

const FormatCase kFormats[] = {
    {PackFormat::Zip, "zip", "zip", "unzip -tq {}"},
    {PackFormat::TarGz, "tar.gz", "tar", "gzip -t {} && tar -tzf {} >/dev/null"},
    {PackFormat::TarXz, "tar.xz", "tar", "xz -t {} && tar -tJf {} >/dev/null"},
    {PackFormat::TarZst, "tar.zst", "tar", "zstd -qt {} && tar --zstd -tf {} >/dev/null"},
};

std::string with_path(std::string cmd, const std::string& path) {
  for (std::size_t at; (at = cmd.find("{}")) != std::string::npos;) cmd.replace(at, 2, "'" + path + "'");
  return cmd;
}

std::string bytes_of(const std::string& p, std::size_t n) {
  std::ifstream f(p, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(f.gcount()));
  return s;
}

TEST(PackFormats, EveryFormatIsReadBackByOtherToolsAndMatchesTheDisk) {
  TempDir tmp;
  const std::string docs = make_source_tree(tmp.path());
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.ext);
    const std::string out = tmp / (std::string("out.") + c.ext);
    std::uint64_t calls = 0;
    ASSERT_TRUE(run_pack({docs}, out, c.format, [&](std::string_view, std::uint64_t) { return ++calls, true; }));
    EXPECT_GT(calls, 0u);
    std::string output;
    EXPECT_EQ(run(with_path(c.verify, out), &output), 0) << output;
    EXPECT_EQ(python_check(out, c.kind, {docs}), "");

    // Extracted by another tool, the tree is the same again, byte for byte.
    const std::string x = tmp / (std::string("x-") + c.ext);
    dorvane::test::make_dirs(x);
    const std::string extract = c.format == PackFormat::Zip ? "unzip -q {} -d '" + x + "'"
                                                            : "tar -xf {} -C '" + x + "'";
    ASSERT_EQ(run(with_path(extract, out), &output), 0) << output;
    EXPECT_EQ(python_check(out, c.kind, {docs}, x), "");

    // Our own listing reads it too, with the modes and times we stored.
    auto listing = build_listing(out, 0);
    ASSERT_TRUE(listing) << listing.error();
    bool saw_script = false, saw_link = false;
    for (const ArchiveEntry& e : *listing) {
      if (e.path == "docs/sub/deeper/run.sh") {
        saw_script = true;
        EXPECT_EQ(e.mode, 0100755u);
        EXPECT_EQ(e.size, 18u);
      }
      if (e.path == "docs/link") {
        saw_link = true;
        EXPECT_EQ(e.mode & 0170000u, 0120000u);
      }
      EXPECT_NE(e.path, "docs/fifo");
    }
    EXPECT_TRUE(saw_script);
    EXPECT_TRUE(saw_link);
  }
  EXPECT_TRUE(pack_leftovers(tmp.path()).empty());
}

TEST(PackFormats, StreamHeadersAreTheFixedOnes) {
  TempDir tmp;
  dorvane::test::write_file(tmp / "f.txt", "x");
  const std::string gz = tmp / "a.tar.gz", xz = tmp / "a.tar.xz", zst = tmp / "a.tar.zst";
  ASSERT_TRUE(run_pack({tmp / "f.txt"}, gz, PackFormat::TarGz, keep_going));
  ASSERT_TRUE(run_pack({tmp / "f.txt"}, xz, PackFormat::TarXz, keep_going));
  ASSERT_TRUE(run_pack({tmp / "f.txt"}, zst, PackFormat::TarZst, keep_going));
  // gzip: deflate, no flags, time 0, extra flags 0, system 255.
  EXPECT_EQ(bytes_of(gz, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  // xz: stream flags name the CRC64 check.
  EXPECT_EQ(bytes_of(xz, 8).substr(6), std::string("\x00\x04", 2));
  // zstd: frame header without checksum, content size or single-segment flag.
  const std::string z = bytes_of(zst, 5);
  ASSERT_EQ(z.substr(0, 4), std::string("\x28\xb5\x2f\xfd", 4));
  EXPECT_EQ(static_cast<unsigned char>(z[4]) & 0xE4, 0);
  std::string out;
  EXPECT_EQ(run("zstd -lv '" + zst + "'", &out), 0);
  EXPECT_NE(out.find("Check: None"), std::string::npos) << out;
}

TEST(PackFormats, TarHeaderFields) {
  TarFields f;
  f.name = "docs/a.txt";
  f.mode = 0100644;
  f.uid = 3000000;  // beyond 7 octal digits: base-256
  f.gid = 100;
  f.size = 5;
  f.mtime = -86400;  // before 1970: base-256, negative
  const auto h = tar_header(f);
  EXPECT_EQ(std::string(h.data() + 100, 8), std::string("0100644\0", 8));
  EXPECT_EQ(static_cast<unsigned char>(h[108]), 0x80);
  EXPECT_EQ(std::string(h.data() + 116, 8), std::string("0000144\0", 8));
  EXPECT_EQ(std::string(h.data() + 124, 12), std::string("00000000005\0", 12));
  EXPECT_EQ(static_cast<unsigned char>(h[136]), 0xFF);
  EXPECT_EQ(std::string(h.data() + 257, 8), std::string("ustar  \0", 8));
  EXPECT_EQ(h[156], '0');
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  char want[9];
  std::snprintf(want, sizeof want, "%06o", sum);
  EXPECT_EQ(std::string(h.data() + 148, 8), std::string(want, 6) + std::string("\0 ", 2));
}

// A sink that keeps what it gets, or fails once it has taken `fail_after` bytes.
class TestSink final : public ByteSink {
 public:
  TestSink(std::string& got, std::size_t fail_after, bool& finished)
      : m_got(got), m_fail_after(fail_after), m_finished(finished) {}
  Status write(const char* data, std::size_t len) override {
    if (m_got.size() + len > m_fail_after) return fail("No space left on device (os error 28)");
    m_got.append(data, len);
    return {};
  }
  Status finish() override {
    m_finished = true;
    return {};
  }

 private:
  std::string& m_got;
  std::size_t m_fail_after;
  bool& m_finished;
};

TEST(PackOutput, ThePipelinedSinkDeliversInOrderAndReportsTheInnerFailure) {
  std::string pattern;
  for (int i = 0; i < 3'000'000; ++i) pattern.push_back(static_cast<char>(i * 31 + i / 7));
  {
    std::string got;
    bool finished = false;
    auto sink = pipelined_sink(std::make_unique<TestSink>(got, SIZE_MAX, finished));
    for (std::size_t at = 0; at < pattern.size(); at += 1000)
      ASSERT_TRUE(sink->write(pattern.data() + at, std::min<std::size_t>(1000, pattern.size() - at)));
    ASSERT_TRUE(sink->finish());
    EXPECT_TRUE(finished);
    EXPECT_EQ(got, pattern);
  }
  {
    // The inner sink fails on its second piece: a later write or the finish says so.
    std::string got;
    bool finished = false;
    auto sink = pipelined_sink(std::make_unique<TestSink>(got, 1500000, finished));
    Status outcome;
    for (int round = 0; round < 100 && outcome; ++round) outcome = sink->write(pattern);
    if (outcome) outcome = sink->finish();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "No space left on device (os error 28)");
    EXPECT_FALSE(finished);
  }
  {
    // Dropped unfinished (a cancelled packing): the thread stops and nothing is finished.
    std::string got;
    bool finished = false;
    auto sink = pipelined_sink(std::make_unique<TestSink>(got, SIZE_MAX, finished));
    ASSERT_TRUE(sink->write(pattern));
    sink.reset();
    EXPECT_FALSE(finished);
  }
}

}  // namespace
}  // namespace dorvane::archive
