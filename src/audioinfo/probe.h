#pragma once
// audio_info: what an audio file or archive member is (container, codec, lossless), its
// stream numbers and further facts as rows: the MPEG or WAV details read by hand, then
// selected tag items. Runs on the calling (task) thread and blocks it on the disk; calls
// share nothing. A file on disk is read in place, never whole; a member is read into
// memory, at most AUDIO_MAX_BYTES of it. Failures are one text: the archive reader's, the
// system's ("... (os error N)"), "unrecognised audio format" or the tag reader's
// "damaged or unsupported {format} file". The path never appears in them.
#include <cstdint>
#include <string>
#include <string_view>

#include "audioinfo/record.h"
#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

// The most of an archive member that is read, and the largest file the "audio" scheme serves.
inline constexpr std::uint64_t AUDIO_MAX_BYTES = 536870912;

// The path is normalised first; a path that cannot be examined on disk and runs through an
// archive names a member.
Result<AudioInfo> probe_audio(std::string_view path);

// The same on a file at an already normalised path, or on member bytes when given.
Result<AudioInfo> probe_source(const std::string& path, const MemberBytes& member);

}  // namespace dorvane::audioinfo
