// The first frame of an MPEG audio stream: codec name, channel mode, bitrate mode from the
// Xing/Info/VBRI headers, encoder text and gapless values, and where the frame is looked for.
#include <gtest/gtest.h>

#include "audioinfo/bytes.h"
#include "audioinfo/mpeg_details.h"

namespace dorvane::audioinfo {
namespace {

using namespace test;
using Rows = std::vector<std::pair<std::string, std::string>>;

AudioInfo details(const std::string& bytes) {
  AudioInfo info;
  info.codec = "MPEG audio";
  auto src = open_audio_source("", held(bytes));
  EXPECT_TRUE(src.has_value());
  auto s = add_mpeg_details(**src, info);
  EXPECT_TRUE(s.has_value()) << s.error();
  return info;
}

// Side information of the given length (zeros) before a Xing-style header.
std::string at_offset(std::size_t offset, const std::string& header) { return zeros(offset - 4) + header; }

TEST(MpegDetails, LameXingAndInfoHeadersAfterAnId3Tag) {
  const std::string tag = id3v2({{"TIT2", "x"}}, 1024);
  const std::string vbr = tag + mpeg1_stream(5, 1, at_offset(36, xing("Xing", 0xF, "LAME3.100", 576, 594)));
  AudioInfo info = details(vbr);
  EXPECT_EQ(info.codec, "MPEG-1 Layer III");
  EXPECT_EQ(section(info, "Format"), (Rows{{"Channel mode", "Joint stereo"},
                                           {"Bitrate mode", "VBR"},
                                           {"Encoder", "LAME3.100"},
                                           {"Gapless", "576 samples delay, 594 padding"}}));
  const std::string cbr = mpeg1_stream(5, 0, at_offset(36, xing("Info", 0x3, "Lavc59.37", 0, 0)));
  EXPECT_EQ(section(details(cbr), "Format"), (Rows{{"Channel mode", "Stereo"},
                                                   {"Bitrate mode", "CBR"},
                                                   {"Encoder", "Lavc59.37"},
                                                   {"Gapless", "0 samples delay, 0 padding"}}));
}

TEST(MpegDetails, TheXingOffsetDependsOnVersionAndChannelMode) {
  struct C {
    unsigned version, mode;
    std::size_t offset;
    const char* codec;
    const char* channel;
  };
  for (const C& c : {C{3, 3, 21, "MPEG-1 Layer III", "Mono"}, C{3, 2, 36, "MPEG-1 Layer III", "Dual channel"},
                     C{2, 3, 13, "MPEG-2 Layer III", "Mono"}, C{2, 0, 21, "MPEG-2 Layer III", "Stereo"},
                     C{0, 3, 13, "MPEG-2.5 Layer III", "Mono"}, C{1, 1, 21, "MPEG Layer III", "Joint stereo"}}) {
    SCOPED_TRACE(c.codec);
    const std::string frame = mpeg_header(c.version, 1, 5, 0, c.mode) + at_offset(c.offset, xing("Xing", 0, "", 0, 0));
    AudioInfo info = details(frame + zeros(64));
    EXPECT_EQ(info.codec, c.codec);
    EXPECT_EQ(section(info, "Format"), (Rows{{"Channel mode", c.channel}, {"Bitrate mode", "VBR"}}));
    // One byte off, the header is not seen.
    const std::string off = mpeg_header(c.version, 1, 5, 0, c.mode) +
                            at_offset(c.offset + 1, xing("Xing", 0, "", 0, 0));
    EXPECT_EQ(section(details(off + zeros(64)), "Format")[1].second, "CBR (no VBR header)");
  }
}

TEST(MpegDetails, VbriFreeFormatAndLayers) {
  // VBRI sits at 36 whatever the version, and brings no encoder row.
  const std::string vbri = mpeg_header(2, 1, 5, 0, 3) + zeros(32) + "VBRI" + zeros(40);
  AudioInfo v = details(vbri);
  EXPECT_EQ(section(v, "Format"), (Rows{{"Channel mode", "Mono"}, {"Bitrate mode", "VBR (Fraunhofer)"}}));
  // Bitrate index 0 (free format) is described like any other frame.
  AudioInfo free = details(mpeg_header(3, 2, 0, 1, 0) + zeros(100));
  EXPECT_EQ(free.codec, "MPEG-1 Layer II");
  EXPECT_EQ(section(free, "Format")[1].second, "CBR (no VBR header)");
  EXPECT_EQ(details(mpeg_header(1, 3, 4, 0, 0) + zeros(8)).codec, "MPEG Layer I");
}

TEST(MpegDetails, EncoderTextMustBePrintableAndKnown) {
  for (const char* enc : {"", "   ", "Xing0.1", "LAM", "FhG\x01x"}) {
    const std::string f = mpeg1_stream(2, 1, at_offset(36, xing("Xing", 0x1, enc, 1, 2)));
    EXPECT_EQ(section(details(f), "Format").size(), 2u) << enc;
  }
  // Flags covering fields beyond the buffer: no encoder row, no crash.
  const std::string cut = mpeg_header(3, 1, 9, 0, 1) + zeros(32) + "Xing" + be32(0xF) + zeros(10);
  EXPECT_EQ(section(details(cut), "Format").size(), 2u);
  // An encoder tag without room for the gapless triple gives the encoder only.
  const std::string short_tag = mpeg_header(3, 1, 9, 0, 1) + zeros(32) + "Xing" + be32(0) + "LAME3.99r" + zeros(5);
  EXPECT_EQ(section(details(short_tag), "Format"),
            (Rows{{"Channel mode", "Joint stereo"}, {"Bitrate mode", "VBR"}, {"Encoder", "LAME3.99r"}}));
  // A Xing tag cut short before its flags reads the flags as 0.
  const std::string no_flags = mpeg_header(3, 1, 9, 0, 3) + zeros(17) + "Xing" + "LA";
  EXPECT_EQ(section(details(no_flags), "Format"), (Rows{{"Channel mode", "Mono"}, {"Bitrate mode", "VBR"}}));
}

TEST(MpegDetails, Id3TagsAreSkippedWithTheirFooterAndBeyondTheFirstRead) {
  // The footer flag moves the scan start 10 bytes on: a fake sync placed inside those 10
  // bytes is skipped only because of the flag.
  std::string with_footer = id3v2({{"TIT2", "t"}}, 0, true);
  const std::string frame = mpeg_header(2, 1, 5, 0, 3) + zeros(60);
  std::string decoy = with_footer.substr(0, with_footer.size() - 10) + mpeg_header(3, 3, 1, 0, 0) + zeros(6) + frame;
  EXPECT_EQ(details(decoy).codec, "MPEG-2 Layer III");
  std::string no_footer = decoy;
  no_footer[5] = 0;
  EXPECT_EQ(details(no_footer).codec, "MPEG-1 Layer I");

  // A 300 KiB tag: the frame after it is found by a second read there.
  const std::string big = id3v2({{"TIT2", "big"}}, 300 * 1024) +
                          mpeg1_stream(3, 3, at_offset(21, xing("Info", 0, "LAME", 0, 0)));
  AudioInfo b = details(big);
  EXPECT_EQ(b.codec, "MPEG-1 Layer III");
  EXPECT_EQ(section(b, "Format")[1], (std::pair<std::string, std::string>{"Bitrate mode", "CBR"}));
  // A tag size larger than the whole file: nothing found, nothing changed.
  std::string huge = std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + mpeg1_stream(2, 0);
  AudioInfo h = details(huge);
  EXPECT_EQ(h.codec, "MPEG audio");
  EXPECT_TRUE(h.rows.empty());
}

TEST(MpegDetails, NoFrameMeansNoChange) {
  for (const std::string& bytes :
       {std::string(), std::string("\xFF\xFB"), std::string(5000, 'a'),
        std::string("\xFF\xE0\x00\x00", 4) + zeros(100),                // layer bits 00
        zeros(100) + mpeg_header(3, 1, 9, 0, 0).substr(0, 3) + "\x00",  // sync in the last 4 bytes
        "abcd" + mpeg_header(3, 1, 9, 0, 0)}) {
    AudioInfo info = details(bytes);
    EXPECT_EQ(info.codec, "MPEG audio") << bytes.size();
    EXPECT_TRUE(info.rows.empty());
  }
  // The first acceptable sync wins even when it is noise before the real frame.
  EXPECT_EQ(details("ab\xFF\xF6" + zeros(10) + mpeg1_stream(1, 0)).codec, "MPEG-2 Layer I");
}

}  // namespace
}  // namespace dorvane::audioinfo
