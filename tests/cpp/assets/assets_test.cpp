// The embedded page table: every key serves exactly the bytes the build produced, with its
// content type, and the page carries the same security policy as its response header.
#include "assets/assets.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using dorvane::assets::Asset;
namespace assets = dorvane::assets;

std::string built_file(const std::string& name) {
  std::ifstream in(std::string(DORVANE_BINARY_DIR) + "/src/assets/dist/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "built file missing: " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Expected {
  const char* key;
  const char* mime;
};

constexpr Expected kExpected[] = {
    {"/index.html", "text/html"},       {"/style.css", "text/css"},
    {"/app.js", "text/javascript"},     {"/audio-worker.js", "text/javascript"},
    {"/about-splash.png", "image/png"}, {"/about-splash@2x.png", "image/png"},
};

TEST(Assets, EveryKeyDecompressesToTheBuiltFileWithItsType) {
  ASSERT_EQ(assets::all_assets().size(), std::size(kExpected));
  for (const auto& e : kExpected) {
    SCOPED_TRACE(e.key);
    const Asset* a = assets::find_asset(e.key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->key, e.key);
    EXPECT_EQ(a->mime, e.mime);
    const auto plain = assets::decompress(*a);
    ASSERT_TRUE(plain.has_value());
    const std::string expected = built_file(std::string(e.key).substr(1));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(plain->size(), a->plain_size);
    EXPECT_TRUE(*plain == expected) << "served bytes differ from the built file";
    // Text is stored compressed (the images are compressed already and may not shrink).
    if (a->mime.starts_with("text/")) {
      EXPECT_LT(a->brotli.size(), a->plain_size);
    }
  }
}

TEST(Assets, KeysAreDistinctAndUnknownKeysAreNotFound) {
  std::set<std::string_view> keys;
  for (const Asset& a : assets::all_assets()) EXPECT_TRUE(keys.insert(a.key).second) << a.key;
  for (const char* key : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/app.js/", "/../index.html",
                          "/favicon.ico", "/style.css?x=1"}) {
    EXPECT_EQ(assets::find_asset(key), nullptr) << key;
  }
}

TEST(Assets, DamagedStoredBytesAreRefused) {
  const Asset* a = assets::find_asset("/app.js");
  ASSERT_NE(a, nullptr);
  // Cut short: the stream ends before the plain size is reached.
  Asset cut = *a;
  cut.brotli = a->brotli.first(a->brotli.size() / 2);
  EXPECT_FALSE(assets::decompress(cut).has_value());
  // A plain size that is too small must not overrun; one too large must not pad.
  Asset small = *a;
  small.plain_size = a->plain_size - 1;
  EXPECT_FALSE(assets::decompress(small).has_value());
  Asset large = *a;
  large.plain_size = a->plain_size + 1;
  EXPECT_FALSE(assets::decompress(large).has_value());
}

TEST(Assets, PolicyHasFourDirectivesInOrderAndMatchesThePage) {
  const std::string csp(assets::content_security_policy());
  EXPECT_EQ(csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc: audio:");

  const auto page = assets::decompress(*assets::find_asset("/index.html"));
  ASSERT_TRUE(page.has_value());
  std::smatch m;
  const std::regex meta(R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)">)re");
  ASSERT_TRUE(std::regex_search(*page, m, meta));
  EXPECT_EQ(m[1].str(), csp);
  // The page loads its script as a plain classic script, last in the body, and no inline one.
  EXPECT_NE(page->find("<script src=\"app.js\"></script>\n</body>"), std::string::npos);
  EXPECT_EQ(std::regex_search(*page, std::regex("<script>|<script [^>]*type=|\\son[a-z]+=")), false);
}

TEST(Assets, ImagesAreRgbPngsOfTheAboutSizes) {
  struct Image {
    const char* key;
    uint32_t w, h;
  };
  for (const Image img : {Image{"/about-splash.png", 560, 340}, Image{"/about-splash@2x.png", 1120, 680}}) {
    SCOPED_TRACE(img.key);
    const auto bytes = assets::decompress(*assets::find_asset(img.key));
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 33u);
    EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto be32 = [&](size_t at) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + at);
      return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(bytes->substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), img.w);
    EXPECT_EQ(be32(20), img.h);
    EXPECT_EQ((*bytes)[24], 8);  // bit depth
    EXPECT_EQ((*bytes)[25], 2);  // colour type: RGB
  }
}

}  // namespace
