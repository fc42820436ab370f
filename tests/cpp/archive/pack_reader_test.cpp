// Reading ahead for packing: the items come back in the walk's order with what reading
// them one by one would give, whatever the number of readers; descriptors held stay
// bounded without stalling; a failure stays with its item; a file that changes after its
// first bytes were read ahead behaves as it does when read straight through. And the room
// the pipelined sink lends the tar writer gives the same bytes as plain writes.
#include "archive/pack_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive/pack_output.h"
#include "archive/pack_sources.h"
#include "archive/pack_support.h"
#include "archive/pack_tar.h"
#include "support/temp_dir.h"

namespace dorvane::archive {
namespace {

using dorvane::test::TempDir;
using dorvane::test::write_file;

// What one item gave the writer, as text: type, failures, the link's target, or the whole
// content read to its end in pieces of `piece` bytes.
std::string describe(ReadItem& it, std::size_t piece = 65536) {
  std::string out = it.name + " ";
  if (it.status_error != 0) return out + fmt::format("status error {}", it.status_error);
  if (it.is_self) return out + "self";
  if (S_ISDIR(it.status.st_mode)) return out + "dir";
  if (S_ISLNK(it.status.st_mode)) return out + "link " + (it.link_target ? *it.link_target : it.link_target.error());
  if (!S_ISREG(it.status.st_mode)) return out + "special";
  if (it.open_error != 0) return out + fmt::format("open error {}", it.open_error);
  if (!it.has_content) return out + "left out";
  out += fmt::format("file {} ", it.opened_status.st_size);
  std::string buf(piece, '\0');
  for (;;) {
    const ssize_t n = it.content.read(buf.data(), buf.size());
    if (n < 0) return out + fmt::format("[read error {}]", errno);
    if (n == 0) return out;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

std::vector<std::string> read_all(const std::vector<std::string>& sources, ReadRules rules, unsigned threads) {
  std::vector<std::string> got;
  PackReadAhead ahead(rules, threads);
  auto take = [&] {
    got.push_back(describe(ahead.first()));
    ahead.pop();
  };
  walk_pack_sources(sources, [&](const PackItemRef& ref) {
    ahead.add(ref);
    while (ahead.full()) take();
    return true;
  });
  while (!ahead.empty()) take();
  return got;
}

std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + seed + (i >> 11));
  return s;
}

TEST(PackReadAhead, ItemsComeBackInTheWalksOrderAsReadOneByOne) {
  TempDir tmp;
  const std::string docs = test::make_source_tree(tmp.path());
  // More files than the window, and more long files than descriptors may be held: readers
  // must wait for descriptors and never stall the item the writer waits for.
  dorvane::test::make_dirs(tmp / "many/sub");
  for (int i = 0; i < 300; ++i) write_file(tmp / fmt::format("many/f{:03}", i), pattern(i * 7, i));
  for (int i = 0; i < 24; ++i)
    write_file(tmp / fmt::format("many/sub/long{:02}", i), pattern(PackReadAhead::kHead + 1000 * i, i));
  write_file(tmp / "many/exactly-head", pattern(PackReadAhead::kHead, 3));
  const std::vector<std::string> sources = {docs, tmp / "many", tmp / "missing"};
  for (const bool stop_at_size : {false, true}) {
    SCOPED_TRACE(stop_at_size ? "tar" : "zip");
    const auto alone = read_all(sources, {0, 0, stop_at_size}, 0);
    EXPECT_GT(alone.size(), 330u);
    for (const unsigned threads : {1u, 4u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(read_all(sources, {0, 0, stop_at_size}, threads), alone);
    }
  }
}

TEST(PackReadAhead, TheArchiveItselfAndFailuresStayWithTheirItems) {
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "src");
  write_file(tmp / "src/a", "alpha");
  write_file(tmp / "src/self", "being written");
  struct stat self {};
  ASSERT_EQ(::stat((tmp / "src/self").c_str(), &self), 0);
  for (const unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(threads);
    PackReadAhead ahead({self.st_dev, self.st_ino, true}, threads);
    const std::string a = tmp / "src/a", gone = tmp / "src/gone", me = tmp / "src/self", n1 = "a", n2 = "gone",
                      n3 = "self";
    ahead.add({a, n1, AT_FDCWD, a.c_str()});
    ahead.add({gone, n2, AT_FDCWD, gone.c_str()});
    ahead.add({me, n3, AT_FDCWD, me.c_str()});
    EXPECT_EQ(describe(ahead.first()), "a file 5 alpha");
    ahead.pop();
    EXPECT_EQ(describe(ahead.first()), fmt::format("gone status error {}", ENOENT));
    ahead.pop();
    EXPECT_EQ(describe(ahead.first()), "self self");
    ahead.pop();
    EXPECT_TRUE(ahead.empty());
  }
}

TEST(PackReadAhead, AnEntryListedAsAFileIsReadAsWhatItIsByThen) {
  // The folder's listing is only a hint: an entry listed as a regular file that has become
  // something else, or gone, or is the archive itself, reads as it would unlisted.
  TempDir tmp;
  dorvane::test::make_dirs(tmp / "src/dir");
  write_file(tmp / "src/file", "alpha");
  write_file(tmp / "src/self", "being written");
  ASSERT_EQ(::symlink("file", (tmp / "src/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "src/fifo").c_str(), 0644), 0);
  struct stat self {};
  ASSERT_EQ(::stat((tmp / "src/self").c_str(), &self), 0);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"file", "file file 5 alpha"},
      {"link", "link link file"},
      {"dir", "dir dir"},
      {"fifo", "fifo special"},
      {"gone", fmt::format("gone status error {}", ENOENT)},
      {"self", "self self"},
  };
  const int dir = ::open((tmp / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (const unsigned threads : {0u, 4u}) {
    for (const bool listed : {true, false}) {
      SCOPED_TRACE(fmt::format("{} readers, {}", threads, listed ? "listed as a file" : "not listed"));
      PackReadAhead ahead({self.st_dev, self.st_ino, true}, threads);
      for (const auto& [name, want] : expected) {
        const std::string path = tmp / ("src/" + name);
        ahead.add({path, name, dir, name.c_str(), listed});
      }
      for (const auto& [name, want] : expected) {
        ReadItem& it = ahead.first();
        // Nothing but a regular file is read from.
        EXPECT_EQ(it.has_content, name == "file") << name;
        EXPECT_EQ(describe(it), want);
        ahead.pop();
      }
    }
  }
  ::close(dir);
}

TEST(PackReadAhead, AFileChangedAfterItsHeadWasReadIsPackedAsItIsRead) {
  // The header promises the size the file had when it was opened; what is read after the
  // head comes from the file as it is then. A long file's rest is read on several threads
  // when the sink lends pieces (the pipelined one), else straight through: both agree.
  constexpr std::size_t kLong = 12 << 20;
  struct Case {
    std::size_t size;      // when opened
    std::size_t size_now;  // after its head was read ahead
    std::string error;     // the tar writer's
  } cases[] = {
      {PackReadAhead::kHead * 2, PackReadAhead::kHead + 100, "long: the file became shorter while it was packed"},
      {PackReadAhead::kHead * 2, PackReadAhead::kHead * 3, ""},  // grown: copied up to the promised size
      {kLong, (6 << 20) + 4321, "long: the file became shorter while it was packed"},
      {kLong, kLong + (3 << 20), ""},
  };
  struct Collect final : ByteSink {
    std::string& to;
    explicit Collect(std::string& t) : to(t) {}
    using ByteSink::write;
    Status write(const char* d, std::size_t n) override {
      to.append(d, n);
      return {};
    }
    Status finish() override { return {}; }
  };
  for (const Case& c : cases) {
    for (const bool pipelined : {false, true}) {
      SCOPED_TRACE(fmt::format("{} bytes, then {}, {}", c.size, c.size_now, pipelined ? "pipelined" : "plain"));
      TempDir tmp;
      const std::string path = tmp / "long", name = "long";
      const std::string before = pattern(c.size, 1);
      write_file(path, before);
      PackReadAhead ahead({0, 0, true}, 4);
      ahead.add({path, name, AT_FDCWD, path.c_str()});
      ReadItem& it = ahead.first();
      ASSERT_TRUE(it.has_content);
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size_now)), 0);
      std::string got;
      std::unique_ptr<ByteSink> sink = std::make_unique<Collect>(got);
      if (pipelined) sink = pipelined_sink(std::move(sink));
      Status r;
      std::uint64_t last = 0;
      {
        TarWriter tar(*sink);
        TarFields f;
        f.name = name;
        f.size = static_cast<std::uint64_t>(it.opened_status.st_size);
        r = tar.add_file(f, it.content, [&](std::uint64_t b) {
          last = b;
          return true;
        });
        if (r) r = tar.finish();
      }
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error();
        // Header, the first bytes as they were, the rest of the promised size as it is now
        // (zeros where the file grew), no padding needed, then the two zero blocks.
        std::string want = before.substr(0, std::min(c.size_now, before.size()));
        want.resize(before.size(), '\0');
        ASSERT_EQ(got.size(), 512 + before.size() + 1024);
        EXPECT_TRUE(got.compare(512, before.size(), want) == 0);
        EXPECT_EQ(last, before.size());
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // Reported up to where the file ends now, not beyond.
        EXPECT_EQ(last, c.size_now);
      }
    }
  }
}

TEST(PackOutput, TheRoomLentByThePipelinedSinkGivesWhatWritesGive) {
  // The tar writer reads files straight into the pipelined sink's pieces; the archive is the
  // one a sink without room of its own gets, for sizes around the report step and the piece.
  // The last two are read on several threads into lent pieces.
  const std::size_t sizes[] = {0,       1,       511,          8191, 8192, 8193, 300000, (1 << 20) - 700, (1 << 20) + 3,
                               3 << 20, 4 << 20, (9 << 20) + 5};
  TempDir tmp;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    files.push_back(tmp / fmt::format("f{}", i));
    write_file(files.back(), pattern(sizes[i], static_cast<int>(i)));
  }
  struct Collect final : ByteSink {
    std::string& to;
    bool& done;
    Collect(std::string& t, bool& d) : to(t), done(d) {}
    using ByteSink::write;
    Status write(const char* d, std::size_t n) override {
      to.append(d, n);
      return {};
    }
    Status finish() override {
      done = true;
      return {};
    }
  };
  auto pack = [&](bool pipelined, std::vector<std::uint64_t>* steps, std::uint64_t cancel_at) {
    std::string got;
    bool done = false;
    std::unique_ptr<ByteSink> sink = std::make_unique<Collect>(got, done);
    if (pipelined) sink = pipelined_sink(std::move(sink));
    TarWriter tar(*sink);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
      FdSource in(fd);
      TarFields f;
      const std::string name = fmt::format("f{}", i);
      f.name = name;
      f.size = sizes[i];
      const std::uint64_t before = total;
      auto r = tar.add_file(f, in, [&](std::uint64_t b) {
        total = before + b;
        if (steps) steps->push_back(total);
        return total < cancel_at;
      });
      ::close(fd);
      if (!r) return r.error();
    }
    EXPECT_TRUE(tar.finish());
    EXPECT_TRUE(done);
    return got;
  };
  std::vector<std::uint64_t> plain_steps, lent_steps;
  const std::string plain = pack(false, &plain_steps, UINT64_MAX);
  EXPECT_EQ(pack(true, &lent_steps, UINT64_MAX), plain);
  EXPECT_EQ(lent_steps, plain_steps);
  EXPECT_EQ(pack(true, nullptr, 1'000'000), "cancelled");
  // Cancelled in the middle of a file read on several threads.
  EXPECT_EQ(pack(true, nullptr, plain_steps.back() - (3 << 20)), "cancelled");
}

}  // namespace
}  // namespace dorvane::archive
