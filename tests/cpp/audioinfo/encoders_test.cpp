// audio_info on files made by Debian's encoders, one or more per container, checked
// against ffprobe on the same files: rate, channels, bit depth, duration, frames and (for
// constant-bitrate streams) bitrate, plus the container, codec and detail rows that only
// this program reports.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "audioinfo/bytes.h"
#include "audioinfo/probe.h"
#include "core/json.h"

namespace dorvane::audioinfo {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The static's initialiser runs on the first call, so a process makes or checks the fixtures once
// and later calls only return the path. If it throws, the static stays unset and the next call
// tries again.
const std::string& fixture_dir() {
  static const std::string dir = [] {
    const std::string base = std::string(DORVANE_BINARY_DIR) + "/fixtures";
    ::mkdir(base.c_str(), 0755);
    const std::string out = base + "/audio";
    const std::string script = std::string(DORVANE_SOURCE_DIR) + "/tests/fixtures/audio/make_audio.sh";
    // Test processes may run side by side. The exclusive lock makes the others wait while one
    // builds, after which they find the result fresh and skip the work. O_CLOEXEC keeps the
    // descriptor out of the script's shell, so no child can go on holding the lock.
    const int lock = ::open((base + "/audio.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the fixture folder");
    struct stat done {
    }, s{};
    // One probe file stands for the whole set: the fixtures count as fresh when it is at least as
    // new as the script. Editing the script therefore rebuilds them, and so does a failed stat, as
    // on the first run.
    const bool fresh = ::stat((out + "/src.wav.probe.json").c_str(), &done) == 0 && ::stat(script.c_str(), &s) == 0 &&
                       done.st_mtime >= s.st_mtime;
    // The script's output goes to the log named in the exception, and any non-zero status stops
    // the tests that need the fixtures.
    if (!fresh && std::system(("bash '" + script + "' '" + out + "' >'" + base + "/audio.log' 2>&1").c_str()) != 0)
      throw std::runtime_error("making the audio fixtures failed; see " + base + "/audio.log");
    ::close(lock);
    return out;
  }();
  return dir;
}

// Reads the ffprobe answer stored beside the fixture. Going through fixture_dir makes sure the set
// has been built first.
Json probe_json(const std::string& name) {
  std::ifstream f(fixture_dir() + "/" + name + ".probe.json");
  return Json::parse(f);
}

// For the fields that ffprobe writes as strings, such as "44100". A missing key gives 0, which the
// bit depth check takes as not reported. Fields that are real JSON numbers, such as channels, are
// read directly instead.
double num(const Json& j, const char* key) {
  if (!j.contains(key)) return 0;
  return std::stod(j[key].get<std::string>());
}

// One fixture and what must be reported for it. The container follows the content and not the file
// name: wavnamed.flac is expected as WAV and mp3named.wav as MP3. Setting `lossless` also demands
// an exact frame count, and the truncation test uses `container` again.
struct Case {
  const char* file;
  const char* container;
  const char* codec;
  bool lossless;
  double duration_slack_ms;  // how far ffprobe's duration may be from ours (see below)
  bool cbr;                  // constant bitrate: ours within 1 kbit/s of ffprobe's stream figure
};

// ffprobe takes the encoders' priming and padding out of lossy streams (edit lists, Opus
// pre-skip, LAME gapless data) or estimates raw streams; the reader reports the container's
// own length. Lossless files and MPEG audio agree to the millisecond.
const Case kCases[] = {
    {"src.wav", "WAV", "PCM", true, 1, true},
    {"wavnamed.flac", "WAV", "PCM", true, 1, true},
    {"s24.wav", "WAV", "PCM", true, 1, true},
    {"six.wav", "WAV", "PCM", true, 1, true},
    {"float.wav", "WAV", "32-bit float", true, 1, true},
    {"adpcm.wav", "WAV", "format 0x0011", false, 1, false},
    {"ima.wav", "WAV", "format 0x0011", false, 1, false},
    {"msadpcm.wav", "WAV", "ADPCM", false, 1, false},
    {"mp3in.wav", "WAV", "MPEG audio", false, 1, false},
    {"bext.wav", "WAV", "PCM", true, 1, true},
    {"a.aiff", "AIFF", "PCM", true, 1, true},
    {"a.flac", "FLAC", "FLAC", true, 1, false},
    {"a.wv", "WavPack", "WavPack", true, 1, false},
    {"alac.m4a", "MPEG-4", "ALAC", true, 1, false},
    {"odd.m4a", "MPEG-4", "ALAC", true, 1, false},
    {"odd.wav", "WAV", "PCM", true, 1, true},
    {"flacin.mp4", "MPEG-4", "FLAC", true, 1, false},
    {"a.m4a", "MPEG-4", "AAC", false, 30, false},
    {"mp3in.mp4", "MPEG-4", "MP3", false, 30, false},
    {"a.aac", "AAC", "AAC (ADTS)", false, 1, false},
    {"vbr.mp3", "MP3", "MPEG-1 Layer III", false, 1, false},
    {"mp3named.wav", "MP3", "MPEG-1 Layer III", false, 1, false},
    {"cbr.mp3", "MP3", "MPEG-1 Layer III", false, 1, true},
    {"nt.mp3", "MP3", "MPEG-1 Layer III", false, 1, true},
    {"lavf.mp3", "MP3", "MPEG-1 Layer III", false, 1, true},
    {"m1.mp3", "MP3", "MPEG-1 Layer III", false, 1, true},
    {"m2.mp3", "MP3", "MPEG-2 Layer III", false, 1, false},
    {"l2.mp2", "MP3", "MPEG-1 Layer II", false, 1, true},
    {"a.ogg", "Ogg", "Vorbis", false, 1, false},
    {"a.opus", "Ogg", "Opus", false, 10, false},
    {"a.spx", "Ogg", "Speex", false, 10, false},
    {"a.mpc", "MPC", "Musepack", false, 0, false},  // ffprobe misreads SV8 lengths; see below
    {"a.tta", "Audio", "", false, 1, false},
    {"flac.oga", "Audio", "", false, 1, false},
};

// Container, codec and losslessness come from the table, the numbers from ffprobe's JSON. A failed
// ASSERT leaves the whole test, so the cases after it are not run.
TEST(Encoders, FactsAgreeWithFfprobe) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    auto info = probe_audio(fixture_dir() + "/" + c.file);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->container, c.container);
    EXPECT_EQ(info->codec, c.codec);
    EXPECT_EQ(info->lossless, c.lossless);

    const Json p = probe_json(c.file);
    const Json& s = p["streams"][0];
    EXPECT_EQ(info->sample_rate, static_cast<std::uint32_t>(num(s, "sample_rate")));
    EXPECT_EQ(info->channels, s["channels"].get<unsigned>());
    // ffprobe may put the depth in either field, one a number and the other a string, so the
    // larger counts: 0 and "24" give 24. If both are 0 it names no depth and the comparison is
    // skipped.
    const unsigned bits = std::max<unsigned>(s.value("bits_per_sample", 0u),
                                             static_cast<unsigned>(num(s, "bits_per_raw_sample")));
    if (bits != 0) {
      EXPECT_EQ(info->bit_depth, bits);
    }

    double ref_ms = num(p["format"], "duration") * 1000;
    // Raw ADTS has no stored length, so the reference is counted from packets of 1024 samples: 100
    // packets at 44100 Hz are about 2322 ms.
    if (std::string_view(c.file) == "a.aac") ref_ms = num(s, "nb_read_packets") * 1024 * 1000 / *info->sample_rate;
    if (std::string_view(c.file) == "a.mpc") ref_ms = 3500;  // the source's length; ffprobe says 3343
    // The allowed difference is at least 1 ms, even where the table says 0.
    EXPECT_LE(std::abs(static_cast<double>(info->duration_ms) - ref_ms), std::max(c.duration_slack_ms, 1.0))
        << "ffprobe " << ref_ms;

    // duration_ts counts units of time_base, so it is a number of sample frames only when that
    // base is 1/rate, which the last check here confirms.
    if (c.lossless) {
      ASSERT_TRUE(info->frames.has_value());
      EXPECT_EQ(*info->frames, s["duration_ts"].get<std::uint64_t>());
      EXPECT_EQ(s["time_base"], "1/" + std::to_string(*info->sample_rate));
    } else if (std::string_view(c.container) == "WAV") {
      // Compressed WAV data: the sample frames its "fact" chunk counts, not its blocks.
      ASSERT_TRUE(info->frames.has_value());
      EXPECT_EQ(*info->frames, s["duration_ts"].get<std::uint64_t>());
    } else {
      // For the other lossy files the frame count must be left empty rather than filled with an
      // estimate.
      EXPECT_FALSE(info->frames.has_value());
    }
    // Each case must report a bitrate, though only constant-bitrate ones have it compared.
    ASSERT_TRUE(info->bitrate.has_value());
    if (c.cbr) {
      // ffprobe gives bits per second and the reader kbit/s, so 128000 is compared as 128.
      EXPECT_LE(std::abs(static_cast<double>(*info->bitrate) - num(s, "bit_rate") / 1000), 1.0);
    }
  }
}

// Comparing a whole list also fixes the order of the rows and fails on an extra one; the indexed
// checks look at a single row.
TEST(Encoders, DetailRowsOfRealFiles) {
  // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
  // returns rows. A failed probe is recorded and gives an empty list.
  auto rows = [](const char* file, std::string_view sec) {
    auto info = probe_audio(fixture_dir() + "/" + file);
    EXPECT_TRUE(info.has_value()) << file;
    return info ? test::section(*info, sec) : Rows{};
  };
  EXPECT_EQ(rows("vbr.mp3", "Format"), (Rows{{"Channel mode", "Joint stereo"},
                                             {"Bitrate mode", "VBR"},
                                             {"Encoder", "LAME3.100"},
                                             {"Gapless", "576 samples delay, 594 padding"}}));
  // With no VBR header in the file, neither an encoder nor a gapless row may appear.
  EXPECT_EQ(rows("nt.mp3", "Format"),
            (Rows{{"Channel mode", "Joint stereo"}, {"Bitrate mode", "CBR (no VBR header)"}}));
  EXPECT_EQ(rows("m1.mp3", "Format")[1], (std::pair<std::string, std::string>{"Bitrate mode", "CBR"}));
  EXPECT_EQ(rows("m2.mp3", "Format")[1], (std::pair<std::string, std::string>{"Bitrate mode", "VBR"}));
  EXPECT_EQ(rows("lavf.mp3", "Format")[2], (std::pair<std::string, std::string>{"Encoder", "Lavc59.37"}));
  EXPECT_EQ(rows("six.wav", "Format"), (Rows{{"Channel mask", "FL FR FC LFE BL BR"}}));
  EXPECT_EQ(rows("bext.wav", "Broadcast WAV"), (Rows{{"Description", "Take1"},
                                                     {"Originator", "Rec"},
                                                     {"Reference", "R1"},
                                                     {"Recorded", "2024-05-01 12:34:56"},
                                                     {"Timecode", "1:00:00.000"},
                                                     {"Coding history", "A=PCM · A=PCM2"}}));
  EXPECT_EQ(rows("a.flac", "Tags"), (Rows{{"Title", "Tone"}, {"Artist", "Sox"}, {"BPM", "128.5"}}));
  EXPECT_EQ(rows("a.ogg", "Tags"), (Rows{{"Title", "Vorbis"}}));
  // Only the label is compared, so the test does not depend on the text the encoder writes there.
  EXPECT_EQ(rows("a.opus", "Tags").at(0).first, "Software");
}

// Every fixture cut short at a handful of places: an answer or an error, never a crash or
// a hang.
TEST(Encoders, TruncatedFilesAnswerOrFail) {
  // The cut copies get a folder beside the fixtures, so they never mix with the originals.
  const std::string cut = fixture_dir() + "/../audio-cut";
  ::mkdir(cut.c_str(), 0755);
  for (const Case& c : kCases) {
    std::ifstream in(fixture_dir() + "/" + c.file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    // The fixed lengths end early in a file, while the last two scale with its size and cut it in
    // the middle and just before its end.
    for (std::size_t len : {std::size_t{3}, std::size_t{12}, std::size_t{45}, std::size_t{200}, std::size_t{4096},
                            whole.size() / 2, whole.size() - 1}) {
      // Skips lengths that would not shorten the file. For an empty file size() - 1 wraps to the
      // largest value and is skipped here too.
      if (len >= whole.size()) continue;
      // The length goes in front so that the extension stays: "45-src.wav" still ends in .wav.
      const std::string p = cut + "/" + std::to_string(len) + "-" + c.file;
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before probe_audio opens it.
      std::ofstream(p, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(len));
      auto info = probe_audio(p);
      if (info) {
        // A cut file may lose details, but if it is answered at all it must not pass for another
        // container.
        EXPECT_EQ(info->container, c.container) << p;
      } else {
        // A refusal has to come with a message.
        EXPECT_FALSE(info.error().empty()) << p;
      }
      ::unlink(p.c_str());
    }
  }
}

}  // namespace
}  // namespace dorvane::audioinfo
