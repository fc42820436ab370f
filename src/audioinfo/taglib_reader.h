#pragma once
// The audio-metadata reader: TagLib, opened on the format our own sniffer detected (never
// by file name, never by TagLib's own guessing), over one of our byte sources. It gives the
// stream properties and the file's tags in a fixed order per format. TagLib objects live
// only inside one call, so calls on several threads share nothing. A file TagLib cannot
// parse fails with "damaged or unsupported {format} file"; a read error of the source with
// the system's text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audioinfo/sniff.h"
#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

// How a tag format names its items: ID3v2 and MP4 store an integer tempo, the others a
// free-form one that may be fractional.
enum class TagKind { Id3v2, Mp4, Other };

struct ReaderTag {
  TagKind kind = TagKind::Other;
  // The tag's items as (key, text values), keys in upper case, in the tag's own order.
  std::vector<std::pair<std::string, std::vector<std::string>>> items;
};

struct ReaderFacts {
  std::uint32_t sample_rate = 0;  // 0: not reported
  std::uint32_t bit_depth = 0;
  std::uint32_t channels = 0;
  std::uint64_t duration_ms = 0;  // truncated
  double seconds = 0;             // the same duration, as exact as the reader knows it
  std::uint32_t audio_bitrate = 0;
  std::vector<ReaderTag> tags;
};

// Reads properties and tags of a source in the given format (not Unknown, Adts or Rf64).
Result<ReaderFacts> read_with_taglib(AudioSource& src, AudioFormat format);

// A name of the format for messages: "FLAC", "Ogg Vorbis", ...
const char* format_name(AudioFormat format);

}  // namespace dorvane::audioinfo
