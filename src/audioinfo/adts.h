#pragma once
// Raw AAC streams in ADTS framing, which the tag reader does not read: rate and channels
// from the first frame header, the duration from the frames' block counts. The frames of
// the first 1 MiB are walked; a longer stream's length is extrapolated from their average
// size (as a bitrate estimate), so no more than that is ever read.
// Runs on the calling thread (audio_info's task thread, through probe.h), on a source that
// belongs to it. Fails with the source's read error, or when no frame starts the stream.
#include <cstdint>

#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

inline constexpr std::uint64_t ADTS_WALK_BYTES = 1048576;

struct AdtsFacts {
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  double seconds = 0;
  std::uint32_t bitrate = 0;  // kbit/s, 0 when unknown
};

// start: where the stream begins (after any ID3v2 tag). A stream without one valid frame
// header there gives the error "no AAC frame found".
Result<AdtsFacts> read_adts(AudioSource& src, std::uint64_t start);

}  // namespace dorvane::audioinfo
