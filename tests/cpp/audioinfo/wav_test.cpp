// WAV chunk details: the format chunk in its plain, extensible and float forms, the frame
// count, ACID, sampler, Broadcast Wave and cue chunks, RF64, and files built to mislead the
// walk.
#include <array>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "audioinfo/bytes.h"
#include "audioinfo/probe.h"
#include "audioinfo/wav_details.h"

namespace dorvane::audioinfo {
namespace {

using namespace test;
using namespace std::string_literals;
using Rows = std::vector<std::pair<std::string, std::string>>;

Result<AudioInfo> walk(const std::string& bytes, std::optional<std::uint32_t> rate = std::nullopt) {
  AudioInfo info;
  info.codec = "PCM";
  info.lossless = true;
  info.sample_rate = rate;
  auto src = open_audio_source("", held(bytes));
  if (!src) return fail(src.error());
  auto s = add_wav_details(**src, info);
  if (!s) return fail(s.error());
  return info;
}

AudioInfo walked(const std::string& bytes, std::optional<std::uint32_t> rate = std::nullopt) {
  auto r = walk(bytes, rate);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : AudioInfo{};
}

std::string f32(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  return le32(u);
}

std::string acid(std::uint32_t flags, std::uint16_t root, std::uint32_t beats, std::uint16_t den, std::uint16_t num,
                 float tempo) {
  return le32(flags) + le16(root) + le16(0x8000) + le32(0) + le32(beats) + le16(den) + le16(num) + f32(tempo);
}

TEST(WavDetails, FramesComeFromTheDataSizeAndTheLastFmtChunk) {
  const std::string data = "data" + le32(2880000);  // header only: the data is never read
  AudioInfo a = walked(Riff{}.add("fmt ", fmt_pcm(1, 2, 48000, 24)).bytes() + data);
  EXPECT_EQ(a.frames, 480000u);
  EXPECT_EQ(a.codec, "PCM");
  // A later "fmt " chunk overrides the earlier one; the last "data" size wins.
  AudioInfo b = walked(Riff{}
                           .add("fmt ", fmt_pcm(1, 2, 48000, 24))
                           .add("data", zeros(12))
                           .add("fmt ", fmt_pcm(3, 1, 48000, 32))
                           .add("data", zeros(8))
                           .bytes());
  EXPECT_EQ(b.codec, "32-bit float");
  EXPECT_EQ(b.frames, 2u);
  // Without a "fmt " chunk, or with block align 0, frames stay unset.
  EXPECT_FALSE(walked(Riff{}.add("data", zeros(8)).bytes()).frames);
  EXPECT_FALSE(walked(Riff{}.add("fmt ", zeros(10)).add("data", zeros(8)).bytes()).frames);
}

TEST(WavDetails, FormatCodesAndTheExtensibleLayout) {
  struct C {
    std::string fmt;
    const char* codec;
    bool lossless;
    Rows rows;
  };
  const C cases[] = {
      {fmt_extensible(6, 48000, 32, 24, 0x3F, 1),
       "PCM",
       true,
       {{"Valid bits", "24 of 32"}, {"Channel mask", "FL FR FC LFE BL BR"}}},
      {fmt_extensible(2, 48000, 32, 32, 0, 3), "32-bit float", true, {}},
      {fmt_extensible(2, 48000, 24, 24, 0xC0003, 1), "PCM", true, {{"Channel mask", "FL FR"}}},  // bits 18+ ignored
      {fmt_extensible(2, 48000, 24, 20, 0x3, 1, 22), "format 0x0000", false, {{"Valid bits", "20 of 24"}}},
      {fmt_extensible(2, 48000, 24, 20, 0x3, 1, 20), "format 0x0000", false, {{"Valid bits", "20 of 24"}}},
      {fmt_extensible(2, 48000, 24, 20, 0x3, 1, 19), "format 0x0000", false, {}},
      {zeros(1), "format 0x0000", false, {}},
      {fmt_pcm(0x11, 1, 22050, 4), "format 0x0011", false, {}},
      {fmt_pcm(2, 1, 22050, 4), "ADPCM", false, {}},
      {fmt_pcm(6, 1, 8000, 8), "A-law", false, {}},
      {fmt_pcm(7, 1, 8000, 8), "µ-law", false, {}},
      {fmt_pcm(0x55, 2, 44100, 0), "MPEG audio", false, {}},
      {fmt_pcm(3, 2, 44100, 64), "64-bit float", true, {}},
      {fmt_pcm(1, 2, 44100, 16).substr(0, 10), "PCM", true, {}},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.codec);
    AudioInfo i = walked(Riff{}.add("fmt ", c.fmt).add("data", zeros(16)).bytes());
    EXPECT_EQ(i.codec, c.codec);
    EXPECT_EQ(i.lossless, c.lossless);
    EXPECT_EQ(section(i, "Format"), c.rows);
  }
}

// Only where one block holds one sample frame (PCM, float, A-law, µ-law) does the data size
// give the frame count; compressed data counts its blocks, so its count comes from the
// "fact" chunk, or stays unknown.
TEST(WavDetails, CompressedDataCountsFramesFromTheFactChunkOnly) {
  struct C {
    const char* what;
    std::string fmt;
    std::string fact;  // "" for none
    std::optional<std::uint64_t> frames;
  };
  std::string ima = fmt_pcm(0x11, 2, 44100, 4);
  ima.replace(12, 2, le16(2048));  // one block of 2,041 frames per channel pair
  std::string ms = fmt_pcm(2, 2, 44100, 4);
  ms.replace(12, 2, le16(2048));
  std::string mp3 = fmt_pcm(0x55, 2, 44100, 0);
  mp3.replace(12, 2, le16(1));
  const C cases[] = {
      {"IMA ADPCM with fact", ima, le32(154350), 154350},
      {"IMA ADPCM without fact", ima, "", std::nullopt},
      {"MS ADPCM with fact", ms, le32(154350), 154350},
      {"MS ADPCM without fact", ms, "", std::nullopt},
      {"MP3 in WAV with fact", mp3, le32(155455), 155455},
      {"MP3 in WAV without fact", mp3, "", std::nullopt},
      {"unknown code with fact", fmt_pcm(0x31, 1, 8000, 0), le32(8000), 8000},
      {"extensible ADPCM with fact", fmt_extensible(2, 44100, 4, 4, 3, 0x11), le32(99), 99},
      {"fact too short", ima, "\x01\x02"s, std::nullopt},
      // One block per frame: the data size decides, whatever a fact chunk says.
      {"PCM", fmt_pcm(1, 2, 44100, 16), le32(7), 40960 / 4},
      {"float", fmt_pcm(3, 2, 44100, 32), le32(7), 40960 / 8},
      {"A-law", fmt_pcm(6, 1, 8000, 8), le32(7), 40960},
      {"µ-law", fmt_pcm(7, 1, 8000, 8), "", 40960},
      {"extensible PCM", fmt_extensible(2, 48000, 24, 24, 3, 1), "", 40960 / 6},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    Riff riff;
    riff.add("fmt ", c.fmt);
    if (!c.fact.empty()) riff.add("fact", c.fact);
    // The data chunk's header only: a compressed count would be 40960 / block align.
    const AudioInfo i = walked(riff.bytes() + "data" + le32(40960));
    EXPECT_EQ(i.frames, c.frames);
  }
  // A "fact" chunk after the data counts as well.
  EXPECT_EQ(walked(Riff{}.add("fmt ", ima).add("data", zeros(4096)).add("fact", le32(4082)).bytes()).frames, 4082u);
}

TEST(WavDetails, AcidChunks) {
  auto rows = [](const std::string& chunk) { return section(walked(Riff{}.add("acid", chunk).bytes()), "ACID"); };
  EXPECT_EQ(rows(acid(3, 57, 8, 4, 4, 128)), (Rows{{"Root note", "A2 (57)"}, {"Type", "One-shot"}}));
  EXPECT_EQ(
      rows(acid(2, 57, 8, 4, 3, 128)),
      (Rows{
          {"Tempo", "128 BPM"}, {"Length", "8 beats"}, {"Meter", "3/4"}, {"Root note", "A2 (57)"}, {"Type", "Loop"}}));
  EXPECT_EQ(rows(acid(0, 0, 0, 0, 4, 127.996f)), (Rows{{"Tempo", "128 BPM"}, {"Type", "Loop"}}));
  EXPECT_EQ(rows(acid(0, 0, 0, 4, 0, 93.456f)), (Rows{{"Tempo", "93.46 BPM"}, {"Type", "Loop"}}));
  EXPECT_EQ(rows(acid(0, 0, 0, 0, 0, 93.5f)), (Rows{{"Tempo", "93.5 BPM"}, {"Type", "Loop"}}));
  EXPECT_EQ(rows(acid(0, 0, 0, 0, 0, -5)), (Rows{{"Type", "Loop"}}));
  EXPECT_EQ(rows(acid(0, 0, 0, 0, 0, std::numeric_limits<float>::quiet_NaN())), (Rows{{"Type", "Loop"}}));
  EXPECT_EQ(rows(zeros(2)), (Rows{{"Type", "Loop"}}));
  // Root note flag with the note beyond a 5-byte chunk: note 0.
  EXPECT_EQ(rows(le32(2) + "\x01"), (Rows{{"Root note", "C-2 (0)"}, {"Type", "Loop"}}));
  // Fields the chunk does not cover are left out.
  EXPECT_EQ(rows(acid(0, 0, 8, 4, 4, 120).substr(0, 19)), (Rows{{"Length", "8 beats"}, {"Type", "Loop"}}));
}

TEST(WavDetails, NoteNamesTimecodesAndTempi) {
  EXPECT_EQ(note_name(60), "C3 (60)");
  EXPECT_EQ(note_name(61), "C♯3 (61)");
  EXPECT_EQ(note_name(0), "C-2 (0)");
  EXPECT_EQ(note_name(11), "B-2 (11)");
  EXPECT_EQ(note_name(127), "G8 (127)");
  EXPECT_EQ(note_name(128), "128");
  EXPECT_EQ(note_name(4294967295u), "4294967295");
  EXPECT_EQ(format_timecode(3600), "1:00:00.000");
  EXPECT_EQ(format_timecode(0.0005), "0:00:00.001");     // halves away from zero
  EXPECT_EQ(format_timecode(90061.25), "25:01:01.250");  // hours are not reduced modulo 24
  EXPECT_EQ(format_timecode(-3), "0:00:00.000");
  EXPECT_EQ(format_timecode(1e300), "5124095576030:25:51.615");  // clamped to 2^64-1 ms
  EXPECT_EQ(channel_mask_names(0), "");
  EXPECT_EQ(channel_mask_names(0xFFFFFFFF), "FL FR FC LFE BL BR FLC FRC BC SL SR TC TFL TFC TFR TBL TBC TBR");
  EXPECT_EQ(format_tempo(120), "120");
  EXPECT_EQ(format_tempo(127.99f), "127.99");
  EXPECT_EQ(format_tempo(0.004f), "0");
}

std::string bext(std::uint16_t version, std::uint64_t timeref, std::int16_t loudness, std::int16_t peak,
                 std::string_view history) {
  std::string b = text_field("Take 1", 256) + text_field("Recorder", 32) + text_field("R-17", 32) +
                  text_field("2024-05-01", 10) + text_field("12:34:56", 8) + le64(timeref) + le16(version) + zeros(64) +
                  le16(static_cast<std::uint16_t>(loudness)) + le16(0) + le16(static_cast<std::uint16_t>(peak)) +
                  zeros(602 - 418);
  return b + std::string(history);
}

TEST(WavDetails, BroadcastWave) {
  const std::string file = Riff{}
                               .add("fmt ", fmt_pcm(1, 2, 44100, 16))
                               .add("bext", bext(2, 158760000, -2300, -100, "A=PCM,F=48000\r\nA=PCM,F=44100\r\n"))
                               .bytes();
  EXPECT_EQ(section(walked(file, 44100), "Broadcast WAV"), (Rows{{"Description", "Take 1"},
                                                                 {"Originator", "Recorder"},
                                                                 {"Reference", "R-17"},
                                                                 {"Recorded", "2024-05-01 12:34:56"},
                                                                 {"Timecode", "1:00:00.000"},
                                                                 {"Loudness", "-23.0 LUFS"},
                                                                 {"True peak", "-1.0 dBTP"},
                                                                 {"Coding history", "A=PCM,F=48000 · A=PCM,F=44100"}}));
  // Version 1: no loudness; 0x7FFF and 0 mean "not set"; no rate at all: no time code.
  Rows v1 = section(walked(Riff{}.add("bext", bext(1, 158760000, -2300, -100, "")).bytes()), "Broadcast WAV");
  EXPECT_EQ(v1, (Rows{{"Description", "Take 1"},
                      {"Originator", "Recorder"},
                      {"Reference", "R-17"},
                      {"Recorded", "2024-05-01 12:34:56"}}));
  Rows unset = section(walked(Riff{}.add("bext", bext(2, 0, 0x7FFF, 0, "")).bytes(), 48000), "Broadcast WAV");
  EXPECT_EQ(unset.size(), 4u);
  // Only the date, or nothing at all: the blank goes, or the row does.
  std::string date_only = bext(1, 0, 0, 0, "");
  std::memset(date_only.data() + 330, 0, 8);
  EXPECT_EQ(section(walked(Riff{}.add("bext", date_only).bytes()), "Broadcast WAV")[3],
            (std::pair<std::string, std::string>{"Recorded", "2024-05-01"}));
  // A chunk too short for any field but the description.
  EXPECT_EQ(section(walked(Riff{}.add("bext", "Short").bytes()), "Broadcast WAV"), (Rows{{"Description", "Short"}}));
  // -2345 lies just below the binary half: one decimal rounds it down.
  EXPECT_EQ(section(walked(Riff{}.add("bext", bext(2, 0, -2345, 0, "")).bytes()), "Broadcast WAV")[4].second,
            "-23.4 LUFS");
}

std::string smpl(std::uint32_t unity, std::uint32_t loops, const std::vector<std::array<std::uint32_t, 4>>& recs) {
  std::string s = zeros(12) + le32(unity) + zeros(12) + le32(loops) + le32(0);
  for (const auto& r : recs) s += le32(0) + le32(r[0]) + le32(r[1]) + le32(r[2]) + le32(0) + le32(r[3]);
  return s;
}

TEST(WavDetails, SamplerAndCueChunks) {
  auto rows = [](const std::string& id, const std::string& chunk) {
    return walked(Riff{}.add(id, chunk).bytes()).rows;
  };
  EXPECT_EQ(rows("inst", std::string("\x3C\xFB\x00\x24\x54\x00\x00", 7)),
            (InfoRows{{"Sampler", "Root note", "C3 (60)"},
                      {"Sampler", "Fine tune", "-5 cents"},
                      {"Sampler", "Key range", "C1 (36) – C5 (84)"}}));
  EXPECT_EQ(rows("inst", std::string("\x00\x0C\x00\x00\x7F\x00\x00", 7)),
            (InfoRows{{"Sampler", "Root note", "C-2 (0)"}, {"Sampler", "Fine tune", "+12 cents"}}));
  EXPECT_TRUE(rows("inst", std::string("\x3C\x00\x00\x00\x7F\x00", 6)).empty());

  std::vector<std::array<std::uint32_t, 4>> twelve(12, {1, 0, 999, 2});
  InfoRows loops = rows("smpl", smpl(60, 12, twelve));
  ASSERT_EQ(loops.size(), 9u);
  EXPECT_EQ(loops[0], (InfoRow{"Sampler", "Root note", "C3 (60)"}));
  EXPECT_EQ(loops[1], (InfoRow{"Sampler", "Loop 1", "0–999 samples, ping-pong, 2×"}));
  EXPECT_EQ(loops[8].label, "Loop 8");
  EXPECT_EQ(rows("smpl", smpl(0, 1, {{7, 10, 20, 0}})), (InfoRows{{"Sampler", "Loop 1", "10–20 samples, loop"}}));
  // 60 bytes, two loops declared: the second record is missing and reads as zeros.
  EXPECT_EQ(rows("smpl", smpl(0, 2, {{2, 5, 6, 1}})), (InfoRows{{"Sampler", "Loop 1", "5–6 samples, backward, 1×"},
                                                                {"Sampler", "Loop 2", "0–0 samples, forward"}}));
  // A record cut after its start: the end and count read 0.
  EXPECT_EQ(rows("smpl", smpl(0, 1, {{1, 5, 6, 3}}).substr(0, 36 + 12)),
            (InfoRows{{"Sampler", "Loop 1", "5–0 samples, ping-pong"}}));
  EXPECT_TRUE(rows("smpl", zeros(15)).empty());

  EXPECT_EQ(rows("cue ", le32(3) + zeros(72)), (InfoRows{{"Markers", "Cue points", "3"}}));
  EXPECT_TRUE(rows("cue ", le32(0)).empty());
  // Labels in a LIST/adtl chunk are not markers of their own.
  EXPECT_EQ(walked(Riff{}
                       .add("cue ", le32(1) + zeros(24))
                       .add("LIST", "adtl" + std::string("labl") + le32(8) + le32(1) + "One\0"s)
                       .bytes())
                .rows,
            (InfoRows{{"Markers", "Cue points", "1"}}));
}

TEST(WavDetails, TheWalkPassesOverLargeOddAndUnknownChunks) {
  // 2 MiB of an "inst" chunk is skipped unread; exactly 1 MiB is read.
  std::string big(2 << 20, '\x3C');
  EXPECT_TRUE(walked(Riff{}.add("inst", big).add("cue ", le32(1)).bytes()).rows.size() == 1);
  std::string mib(1 << 20, '\0');
  mib[0] = 60;
  EXPECT_EQ(walked(Riff{}.add("inst", mib).bytes()).rows.size(), 2u);  // root note, key range 0–0
  // Odd sizes are padded; the chunk after the pad byte is found.
  EXPECT_EQ(walked(Riff{}.add("junk", "abc").add("cue ", le32(9)).bytes()).rows,
            (InfoRows{{"Markers", "Cue points", "9"}}));
  // Only "WAVE" is checked, not "RIFF".
  Riff odd;
  odd.form = "XXXX";
  EXPECT_EQ(walked(odd.add("cue ", le32(2)).bytes()).rows.size(), 1u);
  // Not WAVE: no details, no error.
  EXPECT_TRUE(walked("RIFF" + le32(4) + "AVI " + "cue " + le32(4) + le32(5)).rows.empty());
}

TEST(WavDetails, HostileFilesEndTheWalkOrFailWithoutHarm) {
  // A chunk size of 0xFFFFFFFF: skipped past the end, the walk ends.
  const std::string huge = Riff{}.add("fmt ", fmt_pcm(1, 2, 44100, 16)).bytes() + "LIST" + le32(0xFFFFFFFF) + zeros(20);
  AudioInfo h = walked(huge);
  EXPECT_EQ(h.codec, "PCM");
  // A data chunk claiming 4 GiB: frames from the claim, nothing read.
  EXPECT_EQ(walked(Riff{}.add("fmt ", fmt_pcm(1, 2, 44100, 16)).bytes() + "data" + le32(0xFFFFFFFF)).frames,
            0xFFFFFFFFu / 4);
  // A RIFF inside a RIFF is one unknown chunk.
  const std::string inner = Riff{}.add("cue ", le32(7)).bytes();
  EXPECT_TRUE(walked(Riff{}.add("RIFF", inner.substr(8)).bytes()).rows.empty());
  // 10,000 cue points are counted, not read one by one.
  EXPECT_EQ(walked(Riff{}.add("cue ", le32(10000) + zeros(24 * 10000)).bytes()).rows,
            (InfoRows{{"Markers", "Cue points", "10000"}}));
  // A file of nothing but empty chunks stops after the chunk limit.
  std::string empties = "RIFF" + le32(0) + "WAVE";
  for (std::uint32_t i = 0; i < WAV_CHUNK_LIMIT + 10; ++i) empties += "junk" + le32(0);
  empties += "cue " + le32(4) + le32(1);
  EXPECT_TRUE(walked(empties).rows.empty());

  // The last header promises 500 bytes of "inst", the file ends 100 bytes later: failure.
  const std::string cut = Riff{}.add("fmt ", fmt_pcm(1, 2, 44100, 16)).bytes() + "inst" + le32(500) + zeros(100);
  EXPECT_EQ(walk(cut).error(), "unexpected end of file");
  // Fewer than 12 bytes, and a header cut short.
  EXPECT_EQ(walk("RIFF").error(), "unexpected end of file");
  EXPECT_TRUE(walk("RIFF" + le32(4) + "WAVE" + "fmt ").has_value());
}

TEST(WavDetails, Rf64TakesItsSizesFromDs64) {
  const std::uint64_t data = 6000000000ull;  // more than 32 bits can say
  std::string ds64 = le64(data + 100) + le64(data) + le64(data / 6) + le32(0);
  Riff rf;
  rf.form = "RF64";
  std::string bytes = rf.add("ds64", ds64).add("fmt ", fmt_pcm(1, 2, 48000, 24)).bytes();
  bytes.replace(4, 4, le32(0xFFFFFFFF));
  bytes += "data" + le32(0xFFFFFFFF) + zeros(600);
  AudioInfo i = walked(bytes);
  EXPECT_EQ(i.frames, data / 6);

  // The whole record, with no tag reader involved.
  auto probed = probe_source("", held(bytes));
  ASSERT_TRUE(probed.has_value()) << probed.error();
  EXPECT_EQ(probed->container, "WAV");
  EXPECT_EQ(probed->codec, "PCM");
  EXPECT_EQ(probed->sample_rate, 48000u);
  EXPECT_EQ(probed->channels, 2u);
  EXPECT_EQ(probed->bit_depth, 24u);
  EXPECT_EQ(probed->frames, data / 6);
  EXPECT_EQ(probed->duration_ms, data / 6 * 1000 / 48000);
  EXPECT_EQ(probed->bitrate, 2304u);
}

}  // namespace
}  // namespace dorvane::audioinfo
