#pragma once
// The audio track of an MPEG-4 file, read from its boxes: the codec of the first sound
// track's first sample entry (AAC, ALAC, MP3 or FLAC) and the channel count, sample size
// and rate that entry declares, and the track's exact length from its media header. Walks
// moov/trak/mdia/minf/stbl/stsd by seeking; reads only box headers, the handler type, the
// media header and at most 4 KiB of the sample description.
// Runs on the calling thread (audio_info's task thread, through probe.h); fails only when a
// read or seek of the source fails.
#include <cstdint>
#include <optional>
#include <string>

#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

struct Mp4Track {
  enum Codec { Other, Aac, Alac, Mp3, Flac } codec = Other;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t sample_rate = 0;
  // The track's length from its media header: duration units of 1/timescale s (0: unknown).
  std::uint64_t duration = 0;
  std::uint32_t timescale = 0;
};

// The first sound track, or none; fails only when a read or seek fails.
Result<std::optional<Mp4Track>> read_mp4_track(AudioSource& src);

}  // namespace dorvane::audioinfo
