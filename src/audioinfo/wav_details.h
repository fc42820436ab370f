#pragma once
// The RIFF chunks of a WAV file, walked by hand: the exact sample format from "fmt " (with
// the extensible layout's valid bits, speaker mask and sub-format), the frame count (from
// the data size where a block is one sample frame, else from the "fact" chunk), loop and
// tempo data ("acid", "inst", "smpl"), the Broadcast Wave
// description ("bext") and the number of cue points. RF64 files are walked the same way,
// with the 64-bit sizes of their "ds64" chunk standing in for the 32-bit placeholders.
//
// Only chunks of at most 1 MiB are read, one at a time; the audio data is never read.
// Oversized, odd-sized and unknown chunks are passed over. A failing read or seek fails
// (the system's text), as does a chunk that the file cuts short ("unexpected end of file");
// a header that cannot be read whole ends the walk normally.
//
// Runs on the calling thread (audio_info's task thread, through probe.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audioinfo/record.h"
#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

inline constexpr std::uint32_t WAV_CHUNK_READ_MAX = 1048576;
// A walk ends after this many chunks: real files have a few dozen, and a file made of
// nothing but empty chunk headers must not keep a thread busy for minutes.
inline constexpr std::uint32_t WAV_CHUNK_LIMIT = 100000;

// What the last "fmt " chunk says about the stream, for files whose properties the tag
// reader cannot give (RF64, compressed codes without a "fact" chunk).
struct WavStream {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint16_t format = 0;  // the format code, the sub-format's for the extensible layout
  std::optional<std::uint64_t> data_size;
};

// Walks the chunks, sets codec, lossless and frames of info, appends the rows. The
// sample rate already in info is used for the Broadcast Wave time code.
Result<WavStream> add_wav_details(AudioSource& src, AudioInfo& info);

// Helpers with their own rules, exposed for tests.
std::string note_name(std::uint32_t note);
std::string channel_mask_names(std::uint32_t mask);
std::string format_timecode(double seconds);
std::string format_tempo(float tempo);  // "128", "93.46": rounded to 1/100, shortest form

}  // namespace dorvane::audioinfo
