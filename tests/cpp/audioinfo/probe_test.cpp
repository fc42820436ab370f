// audio_info as a whole on files built byte by byte: the content decides the format, the
// tag rows follow the label table, archive members are read through the archive layer,
// and the failures carry the texts the page shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "audioinfo/bytes.h"
#include "audioinfo/probe.h"
#include "support/temp_dir.h"

namespace dorvane::audioinfo {
namespace {

using namespace test;
using dorvane::test::TempDir;
using dorvane::test::write_file;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Runs a shell command and gives its exit status, or -1 when the shell did not exit normally, so
// that callers can compare with 0 and stop before they probe an archive that was not written.
int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Extra chunks go between "fmt " and "data" in the order given, so a reader has to walk past them
// to reach the samples. The default of 4410 frames at 44100 Hz lasts exactly 100 ms.
std::string pcm_wav(std::uint32_t frames = 4410, std::vector<std::pair<std::string, std::string>> extra = {}) {
  Riff r;
  r.add("fmt ", fmt_pcm(1, 2, 44100, 16));
  for (auto& [id, data] : extra) r.add(id, data);
  // One frame is 2 channels of 16 bits, which is 4 bytes.
  r.add("data", zeros(frames * 4));
  return r.bytes();
}

// The second argument is the channel mode, 1 being joint stereo. The bytes of first_body follow
// the first frame's 4-byte header, which is where a Xing header can be planted.
std::string cbr_mp3(std::string_view first_body = {}) { return mpeg1_stream(40, 1, first_body); }

TEST(ProbeAudio, TheContentDecidesNotTheName) {
  TempDir dir;
  // The names and contents are swapped on purpose, so a probe that trusted the extension would get
  // both files wrong.
  write_file(dir / "song.wav", cbr_mp3());
  write_file(dir / "song.mp3", pcm_wav());
  write_file(dir / "noext", pcm_wav());
  auto mp3 = probe_audio(dir / "song.wav");
  ASSERT_TRUE(mp3.has_value()) << mp3.error();
  EXPECT_EQ(mp3->container, "MP3");
  EXPECT_EQ(mp3->codec, "MPEG-1 Layer III");
  EXPECT_EQ(mp3->sample_rate, 44100u);
  EXPECT_EQ(mp3->channels, 2u);
  EXPECT_EQ(mp3->bitrate, 128u);
  EXPECT_FALSE(mp3->frames);  // lossy
  for (const char* name : {"song.mp3", "noext"}) {
    auto wav = probe_audio(dir / name);
    ASSERT_TRUE(wav.has_value()) << wav.error();
    // The whole JSON text is compared, which fixes the order of the keys as well. The bitrate is
    // 44100 * 16 * 2 = 1411200 bits per second, cut to 1411.
    EXPECT_EQ(to_json(*wav).dump(),
              R"({"container":"WAV","codec":"PCM","lossless":true,"sampleRate":44100,"bitDepth":16,"channels":2,)"
              R"("durationMs":100,"frames":4410,"bitrate":1411,"rows":[]})");
  }
}

TEST(ProbeAudio, NonAudioAndDamagedFilesFailWithTheReadersText) {
  TempDir dir;
  write_file(dir / "notes.txt", "just some text\n");
  write_file(dir / "random.mp3", std::string(70000, '\xFF'));  // sync bytes everywhere, no valid header
  write_file(dir / "empty.flac", "");
  // The marker is followed by a block header announcing 0x22 = 34 bytes that are not there. The
  // marker alone settles the format, so the failure is "damaged" and not "unrecognised".
  write_file(dir / "broken.flac", std::string("fLaC\x00\x00\x00\x22", 8));
  write_file(dir / "short.wav", std::string("RIFF\x04\x00\x00\x00WAVE", 12));
  EXPECT_EQ(probe_audio(dir / "notes.txt").error(), "unrecognised audio format");
  EXPECT_EQ(probe_audio(dir / "random.mp3").error(), "unrecognised audio format");
  EXPECT_EQ(probe_audio(dir / "empty.flac").error(), "unrecognised audio format");
  EXPECT_EQ(probe_audio(dir / "broken.flac").error(), "damaged or unsupported FLAC file");
  // A RIFF/WAVE header without chunks is a WAV file of which nothing is known.
  auto bare = probe_audio(dir / "short.wav");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // Unknown values come out as null, except the duration, which is 0.
  EXPECT_EQ(to_json(*bare).dump(),
            R"({"container":"WAV","codec":"PCM","lossless":true,"sampleRate":null,"bitDepth":null,"channels":null,)"
            R"("durationMs":0,"frames":null,"bitrate":null,"rows":[]})");
}

TEST(ProbeAudio, SystemErrorsCarryNoPath) {
  TempDir dir;
  EXPECT_EQ(probe_audio(dir / "missing.mp3").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(probe_audio(dir.path()).error(), "Is a directory (os error 21)");
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  EXPECT_EQ(probe_audio(dir / "pipe.wav").error(), "Invalid argument (os error 22)");  // at once, not blocking
  EXPECT_EQ(probe_audio("/dev/zero").error(), "Invalid argument (os error 22)");
  // The explicit length of 16 (11 for the path, the NUL, 4 for ".wav") keeps the NUL in the
  // string. Handed on as a C string, the path would end at /etc/passwd.
  EXPECT_EQ(probe_audio(std::string("/etc/passwd\0.wav", 16)).error(), "Invalid argument (os error 22)");
  // The path is normalised first.
  write_file(dir / "a.wav", pcm_wav());
  // There is no directory x, so the system itself would refuse "x/..". The path has to be resolved
  // as text, and its trailing slash dropped, before the file is opened.
  EXPECT_TRUE(probe_audio(dir.path() + "/x/../a.wav/").has_value());
}

TEST(ProbeAudio, TagRowsFollowTheLabelTable) {
  // ID3v2 first (its title blank, an integer tempo, settings in TSSE), then APEv2 with the
  // title and a fractional tempo.
  const std::string id3 = id3v2({{"TIT2", "   "},
                                 {"TPE1", "Band"},
                                 {"TBPM", "120"},
                                 {"TKEY", "Am"},
                                 {"TSSE", "LAME 3.100 -V2"},
                                 {"TENC", "Someone"},
                                 {"TXXX", std::string("REPLAYGAIN_TRACK_GAIN\0-6.50 dB", 30)},
                                 {"TCON", "Jazz"}});
  const std::string ape = apev2({{"Title", "Intro"}, {"BPM", "128.5"}, {"Artist", "Other band"}});
  TempDir dir;
  write_file(dir / "t.mp3", id3 + cbr_mp3() + ape);
  auto info = probe_audio(dir / "t.mp3");
  ASSERT_TRUE(info.has_value()) << info.error();
  // The blank ID3 title leaves room for the APE one, while the artist, set in both tags, stays
  // with ID3. The tempo is the exception: the fractional 128.5 replaces the earlier 120. Rows come
  // in table order and not tag order, so the genre is third although TCON is the last ID3 frame.
  EXPECT_EQ(section(*info, "Tags"), (Rows{{"Title", "Intro"},
                                          {"Artist", "Band"},
                                          {"Genre", "Jazz"},
                                          {"BPM", "128.5"},
                                          {"Key", "Am"},
                                          {"Encoded by", "Someone"},
                                          {"Software", "LAME 3.100 -V2"},
                                          {"ReplayGain", "-6.50 dB"}}));
  // The rows of the stream come first.
  EXPECT_EQ(info->rows.front().section, "Format");
  // Without the APE tag the integer tempo is the one shown.
  write_file(dir / "u.mp3", id3 + cbr_mp3());
  auto only = probe_audio(dir / "u.mp3");
  ASSERT_TRUE(only.has_value());
  // With no title left, the rows begin with artist and genre, which puts the tempo at index 2.
  EXPECT_EQ(section(*only, "Tags")[2], (std::pair<std::string, std::string>{"BPM", "120"}));
}

TEST(ProbeAudio, WavTagsFromInfoAndId3Chunks) {
  std::string info_list = "INFO";
  for (auto [id, text] : {std::pair{"INAM", "Field take"}, std::pair{"IART", "Recordist"}}) {
    std::string t = std::string(text) + '\0';
    // RIFF chunks start at even offsets, so odd data gets a pad byte that the size field leaves
    // out. "Field take" with its NUL is 11 bytes: the size says 11 and 12 are written. "Recordist"
    // with its NUL is 10 and needs no pad.
    if (t.size() % 2) t.push_back('\0');
    info_list += std::string(id) + le32(static_cast<std::uint32_t>(strlen(text) + 1)) + t;
  }
  TempDir dir;
  write_file(dir / "i.wav", pcm_wav(100, {{"LIST", info_list}, {"id3 ", id3v2({{"TIT2", "From ID3"}, {"TCOM", "Composer"}})}}));
  auto info = probe_audio(dir / "i.wav");
  ASSERT_TRUE(info.has_value()) << info.error();
  // The ID3 title wins although the LIST chunk comes first in the file. The artist, missing from
  // the ID3 tag, is filled in from LIST.
  EXPECT_EQ(section(*info, "Tags"), (Rows{{"Title", "From ID3"}, {"Artist", "Recordist"}, {"Composer", "Composer"}}));
}

TEST(ProbeAudio, ChunkDetailsAndFramesOfAWav) {
  // The last four bytes are the little-endian float 0x43000000, which is 128.0. The tempo shown
  // must be this stored value: 16 beats in the file's one second would work out at 960 BPM.
  std::string acid = le32(2) + le16(57) + le16(0) + le32(0) + le32(16) + le16(4) + le16(4) + std::string("\x00\x00\x00\x43", 4);
  TempDir dir;
  write_file(dir / "loop.wav", pcm_wav(44100, {{"acid", acid}}));
  auto info = probe_audio(dir / "loop.wav");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->frames, 44100u);
  EXPECT_EQ(info->duration_ms, 1000u);
  EXPECT_EQ(section(*info, "ACID"),
            (Rows{{"Tempo", "128 BPM"}, {"Length", "16 beats"}, {"Meter", "4/4"}, {"Root note", "A2 (57)"}, {"Type", "Loop"}}));
}

TEST(ProbeAudio, MembersOfZipAndTarArchives) {
  TempDir dir;
  const std::string wav = pcm_wav(8820);
  dorvane::test::make_dirs(dir / "in/sub");
  write_file(dir / "in/a b.wav", wav);
  write_file(dir / "in/sub/m.mp3", cbr_mp3());
  // The archives are written outside the directory being packed, so neither can contain itself.
  // Packing "." makes tar store names as "./a b.wav", yet the members are asked for below without
  // the "./".
  ASSERT_EQ(sh("cd '" + dir.path() + "/in' && zip -q -r ../x.zip . && tar -czf ../x.tar.gz ."), 0);
  for (const char* archive : {"x.zip", "x.tar.gz"}) {
    SCOPED_TRACE(archive);
    auto w = probe_audio(dir / archive + "/a b.wav");
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ(w->frames, 8820u);
    auto m = probe_audio(dir / archive + "/sub/m.mp3");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->codec, "MPEG-1 Layer III");
    // A missing member gives this short text and not the system's "os error" wording.
    EXPECT_EQ(probe_audio(dir / archive + "/nothing.wav").error(), "not found");
  }
}

// Files built to mislead both the tag reader and our own walk: each is answered or refused.
TEST(ProbeAudio, HostileFilesThroughTheWholeCommand) {
  const std::string fmt = "fmt " + le32(16) + fmt_pcm(1, 2, 44100, 16);
  const std::string data = "data" + le32(400) + zeros(400);
  // The RIFF size counts the "WAVE" word, hence the 4. It is right for the body in each case, so
  // what misleads lies in the chunks inside.
  auto riff = [](const std::string& body) { return "RIFF" + le32(static_cast<std::uint32_t>(body.size() + 4)) + "WAVE" + body; };
  struct C {
    const char* name;
    std::string bytes;
  };
  // Sizes of 0xFFFFFFFF overflow 32-bit arithmetic as soon as a header length is added. The ID3
  // size 7f 7f 7f 7f holds 7 bits per byte, so it claims 268435455 bytes, far more than any of
  // these files has.
  const C cases[] = {
      {"list-ffffffff", riff(fmt + data + "LIST" + le32(0xFFFFFFFF) + "INFO")},
      {"id3-ffffffff", riff(fmt + data + "id3 " + le32(0xFFFFFFFF) + "ID3")},
      {"id3-huge-tag", riff(fmt + data + "id3 " + le32(10) + std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10))},
      {"fmt-ffffffff", riff("fmt " + le32(0xFFFFFFFF) + fmt_pcm(1, 2, 44100, 16) + data)},
      {"riff-in-riff", riff(fmt + "RIFF" + le32(12 + 408) + "WAVE" + data + data)},
      {"cue-10000", riff(fmt + "cue " + le32(4 + 24 * 10000) + le32(10000) + zeros(24 * 10000) + data)},
      {"data-first", riff(data + fmt)},
      {"zero-rate", riff("fmt " + le32(16) + fmt_pcm(1, 2, 0, 16) + data)},
      {"mp3-id3-past-end", std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + cbr_mp3()},
  };
  TempDir dir;
  for (const C& c : cases) {
    write_file(dir / c.name, c.bytes);
    auto info = probe_audio(dir / c.name);
    // Either outcome will do for a case, as long as a refusal carries a text and an answer is a
    // WAV. The results that matter exactly are checked after the loop.
    if (info) {
      EXPECT_EQ(info->container, "WAV") << c.name;
    } else {
      EXPECT_FALSE(info.error().empty()) << c.name;
    }
  }
  // Good frames start at byte 10, but the tag claims to reach past the end of the file, so they
  // are not looked for inside it.
  EXPECT_EQ(probe_audio(dir / "mp3-id3-past-end").error(), "unrecognised audio format");
  auto cues = probe_audio(dir / "cue-10000");
  ASSERT_TRUE(cues.has_value()) << cues.error();
  // The points are summed up in one row, so a large cue chunk cannot flood the page.
  EXPECT_EQ(section(*cues, "Markers"), (Rows{{"Cue points", "10000"}}));
  auto zero = probe_audio(dir / "zero-rate");
  ASSERT_TRUE(zero.has_value()) << zero.error();
  EXPECT_FALSE(zero->sample_rate);
  // This fails only when a frame count is present and differs from 400 bytes / 4 = 100.
  EXPECT_FALSE(zero->frames && *zero->frames != 100);  // frames from the data size when set at all
}

// No Debian encoder writes Monkey's Audio: the descriptor and header are built here.
TEST(ProbeAudio, MonkeysAudioFromItsHeader) {
  const std::uint32_t blocks_per_frame = 73728, final_blocks = 7000, total_frames = 3;
  std::string header = le16(2000) + le16(0) + le32(blocks_per_frame) + le32(final_blocks) + le32(total_frames) +
                       le16(24) + le16(2) + le32(48000);
  // The sizes 52, 24 and 12 are those of this descriptor, the header and the 12 zeros after it,
  // and 3000 is the audio data. They must be kept in step with the strings when a field is added
  // or removed.
  std::string descriptor = std::string("MAC ") + le16(3990) + le16(0) + le32(52) + le32(24) + le32(12) + le32(0) +
                           le32(3000) + le32(0) + le32(0) + zeros(16);
  const std::string file = descriptor + header + zeros(12) + zeros(3000);
  TempDir dir;
  write_file(dir / "a.ape", file);
  auto info = probe_audio(dir / "a.ape");
  ASSERT_TRUE(info.has_value()) << info.error();
  // Only the last frame is short: 2 * 73728 + 7000 = 154456, or 3217 ms at 48000 Hz. The sum is
  // done in 32 bits before it is widened, so much larger test values would wrap.
  const std::uint64_t frames = (total_frames - 1) * blocks_per_frame + final_blocks;
  EXPECT_EQ(info->container, "APE");
  EXPECT_EQ(info->codec, "Monkey's Audio");
  EXPECT_TRUE(info->lossless);
  EXPECT_EQ(info->sample_rate, 48000u);
  EXPECT_EQ(info->channels, 2u);
  EXPECT_EQ(info->bit_depth, 24u);
  EXPECT_EQ(info->frames, frames);
  EXPECT_EQ(info->duration_ms, frames * 1000 / 48000);
}

TEST(ProbeAudio, AbsurdXingFrameCountsAreHarmless) {
  TempDir dir;
  for (std::uint32_t frames : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::string bytes = cbr_mp3(zeros(32) + xing("Xing", 0x3, "LAME3.100", 576, 0));
    // The first frame's header (4) and the zeros (32) put "Xing" at 36. Its name and flags take 8
    // bytes, so the frame count is at 44 and the byte count at 48. Overwriting in place leaves the
    // length of the stream unchanged.
    bytes.replace(36 + 8, 4, be32(frames));
    bytes.replace(36 + 12, 4, be32(frames));  // the byte count too
    write_file(dir / "x.mp3", bytes);
    auto info = probe_audio(dir / "x.mp3");
    ASSERT_TRUE(info.has_value()) << frames << ": " << info.error();
    EXPECT_EQ(info->codec, "MPEG-1 Layer III");
    // The "Xing" name alone makes it VBR, whatever the counts say.
    EXPECT_EQ(section(*info, "Format")[1].second, "VBR");
  }
}

TEST(ProbeAudio, AMemberOver512MiBIsExaminedFromItsStart) {
  TempDir dir;
  dorvane::test::make_dirs(dir / "in");
  // A WAV header claiming 700 MiB of data, then nothing but zeros (sparse on disk).
  const std::string head = Riff{}.add("fmt ", fmt_pcm(1, 2, 44100, 16)).bytes() + "data" + le32(700u << 20);
  write_file(dir / "in/long.wav", head);
  ASSERT_EQ(::truncate((dir / "in/long.wav").c_str(), head.size() + (700 << 20)), 0);
  // The zeros pack down to little, and the original is removed so that the disk does not keep
  // both.
  ASSERT_EQ(sh("cd '" + dir.path() + "/in' && zip -q -1 ../long.zip long.wav && rm long.wav"), 0);
  auto info = probe_audio(dir / "long.zip/long.wav");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->container, "WAV");
  // 734003200 bytes / 4 = 183500800 frames.
  EXPECT_EQ(info->frames, (700u << 20) / 4);  // from the header: the member's start is what was read
}

// The length of an Ogg stream is read from its last page wherever that page's header falls:
// the tag reader's backwards search used to miss a header that straddled its 1 KiB read
// blocks, and such a file came out a page (here a second) short.
TEST(ProbeAudio, OggLengthComesFromTheLastPageWhereverItLies) {
  TempDir dir;
  constexpr std::int64_t kLast = 312 + 48000 * 3 + 1234;  // 3025.7 ms after the pre-skip
  int cases = 0;
  // Around 1000 and 9183 the sizes go up one byte at a time, so the last page's header moves byte
  // by byte across a block boundary.
  for (std::size_t last_body : {900u, 960u, 990u, 995u, 996u, 997u, 998u, 999u, 1000u, 1001u, 1010u, 2040u,
                                9170u, 9180u, 9181u, 9182u, 9183u, 9184u, 9185u, 9186u, 9190u}) {
    SCOPED_TRACE(last_body);
    const std::string file = dir / ("t" + std::to_string(last_body) + ".opus");
    write_file(file, ogg_opus(312, 3, 4000, last_body, kLast));
    auto info = probe_audio(file);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->container, "Ogg");
    EXPECT_EQ(info->codec, "Opus");
    // The pre-skip of 312 is taken off first: 145234 samples at 48 per ms give 3025. Left in, it
    // would give 3032.
    EXPECT_EQ(info->duration_ms, 3025u);
    ++cases;
  }
  // Keeps the list from shrinking unnoticed; change it together with the sizes above.
  EXPECT_EQ(cases, 21);
}

}  // namespace
}  // namespace dorvane::audioinfo
