// The dump layout and the Base64 of data URLs, checked byte for byte against what the
// system's own tools (hexdump, base64) make of the same random bytes.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/base64.h"
#include "preview/hex_dump.h"
#include "support/temp_dir.h"

namespace dorvane::preview {
namespace {

using dorvane::test::TempDir;
using dorvane::test::write_file;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

TEST(HexDump, TheWorkedExamples) {
  EXPECT_EQ(hex_dump(""), "");
  EXPECT_EQ(hex_dump("Hello"),
            "00000000  48 65 6c 6c 6f " + std::string(3 * 3 + 1 + 3 * 8, ' ') + " \u2502Hello\u2502\n");
  // 17 bytes: a full line, then one cell, 15 blank cells with the extra blank after the
  // eighth, and one character between the bars.
  const std::string seventeen = std::string("0123456789abcde\x7f", 16) + "\n";
  EXPECT_EQ(hex_dump(seventeen),
            "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 7f  \u25020123456789abcde\u00b7\u2502\n"
            "00000010  0a " +
                std::string(3 * 7 + 1 + 3 * 8, ' ') + " \u2502\u00b7\u2502\n");
}

TEST(HexDump, OnlyPrintableAsciiShowsAsItself) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string dump = hex_dump(all);
  std::string chars;
  for (std::size_t at = 0; (at = dump.find("\u2502", at)) != std::string::npos;) {
    const std::size_t end = dump.find("\u2502", at + 3);
    chars += dump.substr(at + 3, end - at - 3);
    at = end + 3;
  }
  std::string want;
  for (int b = 0; b < 256; ++b) want += (b >= 0x20 && b <= 0x7e) ? std::string(1, static_cast<char>(b)) : "\u00b7";
  EXPECT_EQ(chars, want);
}

// hexdump -C writes the same columns with "|" for the bars and "." for every byte it does
// not print; mapping our two special characters the same way must give its lines exactly.
TEST(HexDump, MatchesHexdumpOnRandomBytes) {
  TempDir dir;
  unsigned seed = 1;
  for (std::size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 255u, 4099u, 65536u}) {
    SCOPED_TRACE(n);
    const std::string bytes = random_bytes(n, seed++);
    write_file(dir / "r.bin", bytes);
    std::string want = run("hexdump -C -v '" + (dir / "r.bin") + "'");
    ASSERT_FALSE(want.empty()) << "hexdump did not run";
    // hexdump ends with a line that holds only the total length.
    want.erase(want.rfind('\n', want.size() - 2) + 1);
    std::string got = hex_dump(bytes);
    replace_all(got, "\u2502", "|");
    replace_all(got, "\u00b7", ".");
    EXPECT_EQ(got, want);
  }
}

TEST(HexDump, ShapeOfAFullDump) {
  const std::string dump = hex_dump(std::string(262144, 'x'));
  std::size_t lines = 0;
  for (char c : dump) lines += c == '\n';
  EXPECT_EQ(lines, 16384u);
  const std::string last = dump.substr(dump.rfind('\n', dump.size() - 2) + 1);
  EXPECT_EQ(last.substr(0, 10), "0003fff0  ");
  // 78 characters: 76 one-byte ones and the two bars of three bytes each.
  EXPECT_EQ(last.size(), 76u + 2 * 3 + 1);
}

TEST(Base64, MatchesTheBase64Tool) {
  TempDir dir;
  // Every length up to a few of the encoder's six-byte steps (which need eight bytes to
  // read), then long ones of each remainder.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 26; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 65537u, 196608u, 196610u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::string bytes = random_bytes(n, static_cast<unsigned>(n) + 100);
    write_file(dir / "r.bin", bytes);
    std::string want = run("base64 -w0 '" + (dir / "r.bin") + "'");
    EXPECT_EQ(base64_encode(bytes), want);
  }
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

// The data URL of a file is encoded as it is read, a piece at a time: pieces whose sizes are
// multiples of three must give the text of the whole, and appending keeps what was there.
TEST(Base64, PiecesOfWholeGroupsGiveTheTextOfTheWhole) {
  const std::string bytes = random_bytes(1000, 9);
  const std::string whole = base64_encode(bytes);
  for (std::size_t piece : {3u, 6u, 9u, 24u, 999u}) {
    SCOPED_TRACE(piece);
    std::string out = "data:";
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      base64_append(out, std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(out, "data:" + whole);
    std::string written(base64_length(bytes.size()), '?');
    char* end = written.data();
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      end = base64_write(end, std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(end - written.data(), static_cast<std::ptrdiff_t>(written.size()));
    EXPECT_EQ(written, whole);
  }
}

}  // namespace
}  // namespace dorvane::preview
