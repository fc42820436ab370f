#pragma once
// Which audio format a file holds, decided from its first bytes alone (the name plays no
// part): magic numbers after an optional ID3v2 tag, the first Ogg packet's signature, and
// for raw MPEG audio and ADTS two frame headers that agree, so that arbitrary binary data
// is not taken for a stream. Reads at most two 64 KiB blocks. Fails only when a read does.
// sniff_audio_format runs on the calling thread (audio_info's task thread, through
// probe.h); the checks of bytes in memory are pure and safe on any thread.
#include <cstdint>
#include <string_view>

#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

enum class AudioFormat {
  Unknown,
  Adts,
  Aiff,
  Ape,
  Flac,
  Mpeg,
  Mp4,
  Musepack,
  OggOpus,
  OggVorbis,
  OggSpeex,
  OggFlac,
  Wav,
  Rf64,
  WavPack,
  TrueAudio,
};

inline constexpr std::size_t SNIFF_READ = 65536;

// The format of head, the bytes that follow any ID3v2 tag. whole_file: head runs to the
// end of the file, so a frame that ends exactly there needs no successor.
AudioFormat sniff_bytes(std::string_view head, bool whole_file);

// Reads the start of the source and sniffs it; the source is left at an unspecified place.
Result<AudioFormat> sniff_audio_format(AudioSource& src);

// The size of the ID3v2 tag (header, body and footer) at the start of b, or 0.
std::uint64_t id3v2_tag_size(std::string_view b);

// Whether h starts a valid MPEG audio frame header, and the frame's length in bytes (0 for
// a free-format frame).
bool mpeg_header_valid(const unsigned char* h);
std::uint32_t mpeg_frame_length(const unsigned char* h);

}  // namespace dorvane::audioinfo
