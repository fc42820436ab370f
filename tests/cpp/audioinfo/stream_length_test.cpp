// The stream readers that find lengths the tag reader does not: the raw blocks of ADTS
// frames, the Ogg stream's last page that carries a position, and MP4 boxes that run to the
// end of their container.
#include <gtest/gtest.h>

#include "audioinfo/adts.h"
#include "audioinfo/bytes.h"
#include "audioinfo/mp4_track.h"
#include "audioinfo/ogg_length.h"

namespace dorvane::audioinfo {
namespace {

using namespace test;

// One ADTS frame of `len` bytes (no checksum) at 44.1 kHz stereo holding `blocks` raw blocks.
std::string adts_frame(std::uint32_t len, unsigned blocks) {
  std::string f(len, '\0');
  f[0] = '\xFF';
  f[1] = '\xF1';
  f[2] = static_cast<char>((1 << 6) | (4 << 2));  // AAC LC, rate index 4, channel bits 2 above
  f[3] = static_cast<char>((2 << 6) | (len >> 11));
  f[4] = static_cast<char>((len >> 3) & 0xFF);
  f[5] = static_cast<char>(((len & 7) << 5) | 0x1F);
  f[6] = static_cast<char>(0xFC | (blocks - 1));
  return f;
}

// Each raw block is 1,024 samples: a frame of four blocks lasts four times as long as one.
TEST(StreamLength, AdtsFramesCountEveryRawBlock) {
  for (unsigned blocks : {1u, 2u, 4u}) {
    SCOPED_TRACE(blocks);
    std::string stream;
    for (int i = 0; i < 50; ++i) stream += adts_frame(300, blocks);
    auto src = open_audio_source("", held(stream));
    ASSERT_TRUE(src.has_value()) << src.error();
    auto facts = read_adts(**src, 0);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_EQ(facts->sample_rate, 44100u);
    EXPECT_EQ(facts->channels, 2u);
    EXPECT_DOUBLE_EQ(facts->seconds, 50.0 * blocks * 1024 / 44100);
  }
}

// A page on which no packet ends has the position -1; the stream ends at the page before it.
TEST(StreamLength, AnOggPageWithoutAPositionIsNotTheEnd) {
  const std::string bytes = ogg_page(7, 0, 0, 2, "head") + ogg_page(7, 1, 96000, 0, std::string(500, 'a')) +
                            ogg_page(7, 2, -1, 4, std::string(500, 'b'));
  auto src = open_audio_source("", held(bytes));
  ASSERT_TRUE(src.has_value()) << src.error();
  auto span = read_ogg_span(**src);
  ASSERT_TRUE(span.has_value()) << span.error();
  ASSERT_TRUE(span->has_value());
  EXPECT_EQ((*span)->last_granule, 96000);
}

std::string box(std::string_view type, std::string_view body) {
  return be32(8 + body.size()) + std::string(type) + std::string(body);
}

// A box whose size field is 0 runs to the end of what holds it; the walk goes into it.
TEST(StreamLength, AnMp4BoxOfSizeZeroRunsToTheEnd) {
  const std::string hdlr = box("hdlr", zeros(8) + "soun" + zeros(12));
  const std::string mdhd = box("mdhd", zeros(12) + be32(44100) + be32(441000) + zeros(4));
  std::string entry = be32(36) + "alac" + zeros(8) + zeros(8) + std::string("\x00\x02\x00\x10", 4) + zeros(4) +
                      be32(44100u << 16);
  const std::string stsd = box("stsd", zeros(4) + be32(1) + entry);
  const std::string trak = box("trak", box("mdia", hdlr + mdhd + box("minf", box("stbl", stsd))));
  const std::string moov = be32(0) + "moov" + trak;  // size 0: to the end of the file
  const std::string bytes = box("ftyp", "M4A " + zeros(4)) + moov;
  auto src = open_audio_source("", held(bytes));
  ASSERT_TRUE(src.has_value()) << src.error();
  auto track = read_mp4_track(**src);
  ASSERT_TRUE(track.has_value()) << track.error();
  ASSERT_TRUE(track->has_value());
  EXPECT_EQ((*track)->codec, Mp4Track::Alac);
  EXPECT_EQ((*track)->channels, 2u);
  EXPECT_EQ((*track)->bits, 16u);
  EXPECT_EQ((*track)->sample_rate, 44100u);
  EXPECT_EQ((*track)->timescale, 44100u);
  EXPECT_EQ((*track)->duration, 441000u);
}

}  // namespace
}  // namespace dorvane::audioinfo
