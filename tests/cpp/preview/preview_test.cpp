// read_preview on files made in a temporary folder: the choice between image, text and
// dump, the limits and their edges, members of zip and tar.gz archives, and the paths that
// are no file at all (folders, dangling links, pipes, devices).
#include "preview/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/listing.h"
#include "preview/base64.h"
#include "preview/file_head.h"
#include "preview/hex_dump.h"
#include "support/temp_dir.h"

namespace dorvane::preview {
namespace {

using dorvane::test::make_dirs;
using dorvane::test::TempDir;
using dorvane::test::write_file;

// Gives the command's exit status, or -1 if it was ended by a signal or could not be started at
// all, so a caller's check for 0 covers these cases too.
int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A file of `size` zero bytes that takes no room on disk.
void sparse_file(const std::string& path, off_t size) {
  // The ASSERTs here return from this helper and not from the test that called it. The test is
  // marked as failed but goes on to its next line.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Runs the preview on another thread and gives up after a few seconds, so that a read that
// blocks fails the test instead of hanging it.
Result<Preview> preview_within(const std::string& path, bool hex,
                               std::chrono::seconds limit = std::chrono::seconds(5)) {
  // The detached thread can outlive this call when the limit passes. It therefore holds its own
  // copies of path and hex and a share of the promise, so a late set_value still has somewhere to
  // write.
  auto promise = std::make_shared<std::promise<Result<Preview>>>();
  auto future = promise->get_future();
  std::thread([promise, path, hex] { promise->set_value(read_preview(path, hex)); }).detach();
  // The state is checked before get(), which would itself wait without a limit.
  if (future.wait_for(limit) != std::future_status::ready) return fail("still blocked after the time limit");
  return future.get();
}

// The position must be below size, as it is used as an index without a check.
std::string text_with_nul_at(std::size_t at, std::size_t size) {
  std::string s(size, 'a');
  s[at] = '\0';
  return s;
}

// Each row of the table is one file and one flag, run through read_preview and compared field by
// field. The size is the file's full length even where the text is cut, and truncated tells the
// two cases apart.
TEST(ReadPreview, TextDumpOrImageByContentNameAndLimits) {
  TempDir dir;
  const std::string mib2(PREVIEW_TEXT_MAX, 't');
  const std::string kib256(PREVIEW_HEX_MAX, '\0');
  // Ten bytes with three kinds of broken UTF-8. A sequence cut short becomes one replacement
  // character, as after a and c, while C0 AF, which can begin nothing valid, becomes two, one for
  // each byte.
  write_file(dir / "bad.txt",
             "a\xE2\x82"
             "b\xC0\xAF"
             "c\xF0\x9F\x98");
  // The edge of the search for a NUL: one at index 7999 makes the file a dump, one at 8000 leaves
  // it text. So the first 8000 bytes decide.
  write_file(dir / "nul7999", text_with_nul_at(7999, 9000));
  write_file(dir / "nul8000", text_with_nul_at(8000, 9000));
  write_file(dir / "empty", "");
  write_file(dir / "hex256k", kib256);
  write_file(dir / "hex256k+1", kib256 + "z");
  write_file(dir / "text2m", mib2);
  write_file(dir / "text2m+1", mib2 + "u");
  // The limit falls between the two bytes of the last character. The lone first byte that is left
  // shows as a replacement character, and the size is one more than the limit.
  write_file(dir / "cut2m", mib2.substr(0, PREVIEW_TEXT_MAX - 1) + "\u00e9");  // é cut by the limit
  // A name that is only a dot and letters has no extension, so this file is judged by its content.
  // The one below has an archive's name but is plain text, and is shown as text.
  write_file(dir / ".png", "not an image");
  write_file(dir / "archive.tar.gz", "plain words");

  struct Case {
    const char* name;
    bool hex;
    const char* kind;
    std::string text;  // the whole text, or its dump
    std::uint64_t size;
    bool truncated;
  };
  const Case cases[] = {
      {"bad.txt", false, "text", "a\uFFFDb\uFFFD\uFFFDc\uFFFD", 10, false},
      {"nul7999", false, "hex", hex_dump(text_with_nul_at(7999, 9000)), 9000, false},
      {"nul8000", false, "text", text_with_nul_at(8000, 9000), 9000, false},
      {"empty", false, "text", "", 0, false},
      {"empty", true, "hex", "", 0, false},
      {"hex256k", false, "hex", hex_dump(kib256), PREVIEW_HEX_MAX, false},
      {"hex256k+1", false, "hex", hex_dump(kib256), PREVIEW_HEX_MAX + 1, true},
      {"text2m", false, "text", mib2, PREVIEW_TEXT_MAX, false},
      {"text2m+1", false, "text", mib2, PREVIEW_TEXT_MAX + 1, true},
      {"text2m+1", true, "hex", hex_dump(mib2.substr(0, PREVIEW_HEX_MAX)), PREVIEW_TEXT_MAX + 1, true},
      {"cut2m", false, "text", mib2.substr(0, PREVIEW_TEXT_MAX - 1) + "\uFFFD", PREVIEW_TEXT_MAX + 1, true},
      {".png", false, "text", "not an image", 12, false},
      {"archive.tar.gz", false, "text", "plain words", 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.hex ? " (hex)" : ""));
    auto p = read_preview(dir / c.name, c.hex);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->kind, c.kind);
    // The texts are compared inside EXPECT_TRUE and only their lengths are printed, as a failing
    // EXPECT_EQ would print up to megabytes.
    EXPECT_TRUE(p->text == c.text) << "text of " << p->text.size() << " bytes, expected " << c.text.size();
    EXPECT_EQ(p->data_url, "");
    EXPECT_EQ(p->size, c.size);
    EXPECT_EQ(p->truncated, c.truncated);
  }
}

TEST(ReadPreview, EveryImageKindIsADataUrlOfTheWholeFile) {
  TempDir dir;
  // The length is given because the literal holds NUL bytes, at which a plain C string would end.
  // The same bytes serve all the names, so the type in the result can come from the extension
  // alone, in either letter case.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0\xff", 11);  // never examined
  const std::pair<const char*, const char*> kinds[] = {
      {"a.png", "image/png"},   {"photo.PNG", "image/png"}, {"b.jpg", "image/jpeg"},
      {"c.JpEg", "image/jpeg"}, {"d.gif", "image/gif"},     {"e.webp", "image/webp"},
      {"f.bmp", "image/bmp"},   {"g.ico", "image/x-icon"},  {"h.svg", "image/svg+xml"},
  };
  for (const auto& [name, mime] : kinds) {
    SCOPED_TRACE(name);
    write_file(dir / name, bytes);
    auto p = read_preview(dir / name, false);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(to_json_text(*p), std::string(R"({"kind":"image","text":"","dataUrl":"data:)") + mime + ";base64," +
                                    base64_encode(bytes) + R"(","size":11,"truncated":false})");
    // Asked for the dump, an image is bytes like any other file.
    auto h = read_preview(dir / name, true);
    ASSERT_TRUE(h.has_value()) << h.error();
    // The hex flag goes before the image extension.
    EXPECT_EQ(h->kind, "hex");
    EXPECT_EQ(h->text, hex_dump(bytes));
  }
}

// An image on disk is encoded while it is read, a piece of 192 KiB at a time: lengths around
// the pieces, and a file that says it is empty (a link to one under /proc), whose text grows
// past what was set aside for it.
TEST(ReadPreview, AnImageIsEncodedWhileReadToTheTextOfItsWholeFile) {
  TempDir dir;
  // 196608 bytes are a multiple of three, so a full piece becomes 262144 characters with no
  // padding in the middle of the text. The lengths below end one byte short of a piece, exactly on
  // it, and one or two bytes past it, which covers both forms of padding at the end.
  const std::size_t piece = 3 * 65536;
  std::mt19937 rng(3);
  for (std::size_t n : {piece - 1, piece, piece + 1, 2 * piece + 2, std::size_t{1} << 20}) {
    SCOPED_TRACE(n);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xff);
    write_file(dir / "pic.webp", bytes);
    auto p = read_preview(dir / "pic.webp", false);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->kind, "image");
    EXPECT_EQ(p->size, n);
    EXPECT_TRUE(p->data_url == "data:image/webp;base64," + base64_encode(bytes)) << "not the file's text";
  }
  // The link gives a file under /proc an image's name. Its extension is taken from the link, while
  // the bytes come from the target.
  ASSERT_EQ(::symlink("/proc/version", (dir / "version.png").c_str()), 0);
  auto p = read_preview(dir / "version.png", false);
  ASSERT_TRUE(p.has_value()) << p.error();
  auto bytes = read_file_head(std::nullopt, "/proc/version", PREVIEW_IMAGE_MAX);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  ASSERT_FALSE(bytes->empty());
  // The size is what the file reports, here 0, although the data URL holds the bytes that were
  // read. The two need not agree for such files.
  EXPECT_EQ(p->size, 0u);
  EXPECT_EQ(p->data_url, "data:image/png;base64," + base64_encode(*bytes));
}

// The command's road: the same text as to_json_text of read_preview, appended after what the
// text held, and on failure the text as it was and read_preview's failure.
TEST(ReadPreview, TheAnswerWrittenInPlaceIsTheSameText) {
  TempDir dir;
  std::mt19937 rng(5);
  std::string image(300001, '\0');
  for (char& c : image) c = static_cast<char>(rng() & 0xff);
  write_file(dir / "photo.gif", image);
  write_file(dir / "notes.txt", "na\xC3\xAFve \"quoted\"\n");
  write_file(dir / "blob.bin", std::string("\0\x01\xff", 3));
  write_file(dir / "pic.svg", "<svg/>");
  ASSERT_EQ(sh("cd '" + dir.path() + "' && zip -q pack.zip pic.svg notes.txt"), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
  // The list mixes images, texts and dumps, from the disk and from a zip, with paths that fail: a
  // missing member, a missing file, a pipe and a folder. Every case runs both roads and compares
  // them, so no expected text is spelled out here.
  const std::pair<std::string, bool> cases[] = {
      {dir / "photo.gif", false},
      {dir / "photo.gif", true},
      {dir / "notes.txt", false},
      {dir / "blob.bin", false},
      {dir / "notes.txt", true},
      {dir / "pack.zip/pic.svg", false},
      {dir / "pack.zip/notes.txt", false},
      {dir / "pack.zip/gone.png", false},
      {dir / "missing.png", false},
      {dir / "pipe.png", false},
      {dir.path(), false},
  };
  for (const auto& [path, hex] : cases) {
    SCOPED_TRACE(path + (hex ? " (hex)" : ""));
    const auto want = read_preview(path, hex);
    // The text is not empty at the start, so the checks can tell appending from overwriting, and a
    // failure that leaves half an answer behind from one that leaves the text alone.
    std::string out = "{\"ok\":";
    // The result holds true or false for whether the answer is ASCII, or the error. The flag must
    // not be confused with has_value(), which says whether there is an answer.
    const auto ascii = append_preview_json(out, path, hex);
    ASSERT_EQ(ascii.has_value(), want.has_value()) << (ascii ? "" : ascii.error());
    if (!want) {
      EXPECT_EQ(ascii.error(), want.error());
      EXPECT_EQ(out, "{\"ok\":");
      continue;
    }
    EXPECT_TRUE(out == "{\"ok\":" + to_json_text(*want)) << out.substr(0, 200);
    // An image's answer is said to be ASCII, and only an answer that is.
    EXPECT_EQ(*ascii, want->kind == "image");
    if (*ascii) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    }
  }
}

TEST(ReadPreview, ImagesUpTo40MiBAreImagesAndLargerOnesAreDumps) {
  TempDir dir;
  // Sparse files keep this cheap on disk, but their zeros are still read and encoded in full.
  sparse_file(dir / "exact.png", PREVIEW_IMAGE_MAX);
  sparse_file(dir / "over.png", PREVIEW_IMAGE_MAX + 1);
  auto exact = read_preview(dir / "exact.png", false);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->kind, "image");
  // Base64 writes four characters for each group of three bytes, the last one padded. Adding 2
  // before the division rounds up: 4 bytes give 6 / 3 * 4 = 8 characters.
  EXPECT_EQ(exact->data_url.size(), std::string("data:image/png;base64,").size() + (PREVIEW_IMAGE_MAX + 2) / 3 * 4);
  auto over = read_preview(dir / "over.png", false);
  ASSERT_TRUE(over.has_value()) << over.error();
  // One byte over the limit, the extension no longer counts and the content decides, as for a file
  // without an image's name.
  EXPECT_EQ(over->kind, "hex");  // zeros are binary
  EXPECT_EQ(over->text, hex_dump(std::string(PREVIEW_HEX_MAX, '\0')));
  EXPECT_EQ(over->size, PREVIEW_IMAGE_MAX + 1);
  EXPECT_TRUE(over->truncated);
  EXPECT_EQ(over->data_url, "");
}

TEST(ReadPreview, MembersOfZipAndTarGzArchives) {
  TempDir dir;
  make_dirs(dir / "in/sub");
  write_file(dir / "in/readme.txt", "hello <b>member</b>\n");
  write_file(dir / "in/sub/pic.png", "PNGBYTES");
  // 3 << 20 is 3145728 bytes, more than the text limit, so this member must come back cut.
  write_file(dir / "in/big.txt", std::string(3 << 20, 'z'));
  write_file(dir / "in/blob.bin", std::string("\0\1\2", 3));
  // Both archives are packed from ".", and tar then stores its names with "./" in front. The paths
  // below leave that out and must still find the members.
  ASSERT_EQ(sh("cd '" + dir.path() + "/in' && zip -q -r ../x.zip . && tar -czf ../x.tar.gz ."), 0);
  for (const char* archive : {"x.zip", "x.tar.gz"}) {
    SCOPED_TRACE(archive);
    // A path goes on past the archive file as if that were a folder, so the member's name is what
    // follows it.
    const std::string a = dir / archive;
    auto t = read_preview(a + "/readme.txt", false);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(to_json_text(*t),
              R"({"kind":"text","text":"hello <b>member</b>\n","dataUrl":"","size":20,"truncated":false})");
    auto img = read_preview(a + "/sub/pic.png", false);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->data_url, "data:image/png;base64," + base64_encode("PNGBYTES"));
    EXPECT_EQ(img->size, 8u);
    // The size comes from the listing, not from the bytes read.
    auto big = read_preview(a + "/big.txt", false);
    ASSERT_TRUE(big.has_value()) << big.error();
    EXPECT_EQ(big->size, 3u << 20);
    // The text is cut at the same limit as for a file on disk, while the size stays that of the
    // whole member.
    EXPECT_EQ(big->text.size(), PREVIEW_TEXT_MAX);
    EXPECT_TRUE(big->truncated);
    auto bin = read_preview(a + "/blob.bin", false);
    ASSERT_TRUE(bin.has_value()) << bin.error();
    EXPECT_EQ(bin->text, hex_dump(std::string("\0\1\2", 3)));
    auto missing = read_preview(a + "/nothing.txt", false);
    ASSERT_FALSE(missing.has_value());
    // The error names the member as it is inside the archive, without the path of the archive
    // file.
    EXPECT_EQ(missing.error(), "nothing.txt not found");
  }
  // The archive file itself is read from the disk like any file.
  auto zip = read_preview(dir / "x.zip", false);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  EXPECT_EQ(zip->kind, "hex");
  // The 22 characters are the offset of eight, two blanks and four cells of three characters each.
  EXPECT_EQ(zip->text.substr(0, 22), "00000000  50 4b 03 04 ");
}

TEST(ReadPreview, PathsThatAreNoFileGiveTheirTexts) {
  TempDir dir;
  make_dirs(dir / "folder");
  // The target is relative, and the message must show it as it is stored in the link, not resolved
  // against the folder.
  ASSERT_EQ(::symlink("../gone/target.txt", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere at all", (dir / "absolute.png").c_str()), 0);
  // Opening a pipe for reading normally waits for a writer, and there is none here. That is why
  // this test goes through preview_within.
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir / "pipe.txt").c_str(), (dir / "pipe-link.png").c_str()), 0);
  // Reading /dev/zero never comes to an end, so the kind of file has to stop it and not the image
  // extension of the link.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.png").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "null.txt").c_str()), 0);
  // The folder, pipe and device rows show that links are followed before the kind of file is
  // judged. In the last row the path holds a NUL: it must be refused with error 22, not cut there
  // and looked up as "/nul".
  const std::pair<std::string, std::string> cases[] = {
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "dangling", "This link points to ../gone/target.txt, which doesn't exist."},
      {dir / "absolute.png", "This link points to /nowhere at all, which doesn't exist."},
      {dir / "missing.txt", "No such file or directory (os error 2)"},
      {dir / "folder/../missing/x", "No such file or directory (os error 2)"},
      {dir / "pipe.txt", "Only regular files can be previewed; this is a named pipe."},
      {dir / "pipe-link.png", "Only regular files can be previewed; this is a named pipe."},
      {dir / "zero.png", "Only regular files can be previewed; this is a character device."},
      {dir / "null.txt", "Only regular files can be previewed; this is a character device."},
      {dir.path() + std::string("/nul\0.txt", 8), "Invalid argument (os error 22)"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    // The error must be the same with and without the flag, so asking for a dump is no way round
    // the check.
    for (bool hex : {false, true}) {
      auto p = preview_within(path, hex);
      ASSERT_FALSE(p.has_value()) << p->kind;
      EXPECT_EQ(p.error(), error);
    }
  }
}

TEST(ReadPreview, AFileThatReportsNoSizeIsStillReadUpToTheLimit) {
  // Files under /proc say they are empty and still hold bytes.
  auto p = preview_within("/proc/self/status", false);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->kind, "text");
  EXPECT_NE(p->text.find("Name:"), std::string::npos);
  EXPECT_FALSE(p->truncated);
}

// The size such a file reports cannot bound the read, so the caller's limit must: the read
// stops there exactly, with the file's own first bytes.
TEST(ReadPreview, AFileThatReportsNoSizeIsCutAtTheLimit) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/maps", &st), 0);
  // If the file reported a size, the test would no longer show what it is meant to, so it stops
  // here.
  ASSERT_EQ(st.st_size, 0);
  auto whole = read_file_head(std::nullopt, "/proc/self/maps", 1 << 24);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  // The longest limit below is 299, so the file must hold more than that for each cut to fall
  // inside it.
  ASSERT_GT(whole->size(), 300u);
  // A limit of 0 is a success with an empty text, not an error.
  for (std::uint64_t limit : {0u, 1u, 100u, 299u}) {
    auto head = read_file_head(std::nullopt, "/proc/self/maps", limit);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(head->size(), limit);
    EXPECT_TRUE(*head == whole->substr(0, static_cast<std::size_t>(limit))) << "not the first bytes";
  }
}

TEST(ReadPreview, ExtensionsAndImageTypes) {
  // The extension follows the last dot of the last path part, in lower case. A dot that starts the
  // name or stands in a folder's name does not count. A dot at the end gives an empty extension,
  // which is not the same as none, written here as nullptr.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/photo.PNG", "png"}, {"/a/archive.tar.gz", "gz"}, {"/a/.png", nullptr}, {"/a/..", nullptr},
      {"/", nullptr},          {"/a/noext", nullptr},       {"/a.b/c", nullptr},  {"/a/x.", ""},
  };
  for (const auto& [path, ext] : cases) {
    SCOPED_TRACE(path);
    const auto got = preview_extension(path);
    if (ext) EXPECT_EQ(got, std::optional<std::string>(ext));
    else EXPECT_FALSE(got.has_value()) << *got;
  }
  EXPECT_FALSE(image_mime("tiff").has_value());
  EXPECT_EQ(image_mime("ico"), std::optional<std::string_view>("image/x-icon"));
}

}  // namespace
}  // namespace dorvane::preview

namespace dorvane::preview {
namespace {

TEST(PreviewJson, KeysInOrderAndTextsThatReadBackExactly) {
  Preview p;
  p.kind = "text";
  // The length of 45 bytes is given because of the NUL inside; it also counts two bytes for the
  // accented letter and three for the bar. Quotes, backslashes and control characters need escapes
  // in JSON and must read back unchanged.
  p.text = std::string("quote\" backslash\\ line\n tab\t ctl\x01 nul\0 \xC3\xA9 \xE2\x94\x82", 45);
  // The largest 64-bit value. A double cannot hold it exactly, so it reads back equal only if it
  // is written as a whole number.
  p.size = 18446744073709551615u;
  p.truncated = true;
  const std::string text = to_json_text(p);
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them, which
  // would put dataUrl first and hide the written order.
  const auto back = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : back.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "text", "dataUrl", "size", "truncated"}));
  EXPECT_EQ(back["text"].get<std::string>(), p.text);
  EXPECT_EQ(back["size"].get<std::uint64_t>(), p.size);
  EXPECT_EQ(back["truncated"], true);
  // The key is there even when there is no image, with an empty text instead of null.
  EXPECT_EQ(back["dataUrl"], "");
}

}  // namespace
}  // namespace dorvane::preview
