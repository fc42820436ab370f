#pragma once
// The first frame of an MPEG audio stream, read by hand: the exact codec name ("MPEG-1
// Layer III"), the channel mode, whether a Xing, Info or VBRI header declares the bitrate
// mode, and the LAME-style encoder tag with its gapless values. Looks only at the start of
// the stream (at most 256 KiB, plus 64 KiB past a long ID3v2 tag) and never walks the
// frames. Malformed data only leaves rows out; a failing read or seek is the only error.
// Runs on the calling thread (audio_info's task thread, through probe.h).
#include <string>
#include <string_view>

#include "audioinfo/record.h"
#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

inline constexpr std::size_t MPEG_HEAD_READ = 262144;
inline constexpr std::size_t MPEG_REREAD = 65536;

// Describes the first frame found in buf at or after start: may set codec and appends
// "Format" rows. False when there is no frame to describe (then nothing changed).
bool describe_first_mpeg_frame(std::string_view buf, std::size_t start, std::string& codec, InfoRows& rows);

// Reads the start of the source (skipping an ID3v2 tag) and describes its first frame.
Status add_mpeg_details(AudioSource& src, AudioInfo& info);

}  // namespace dorvane::audioinfo
