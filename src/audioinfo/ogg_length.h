#pragma once
// The length of an Ogg stream from its own page headers: the granule position of the first
// logical stream's last complete page, less the first page's and (for Opus) the pre-skip.
// The tag reader finds the last page by searching backwards for its capture pattern, and
// misses one whose pattern straddles its read blocks, so about one Opus file in ten came out
// a page short (half a second). Reads the first page and at most the last 64 KiB + 282
// bytes (the largest page), on the calling thread; a stream without a usable last page
// answers nullopt and the tag reader's figure stands.
#include <cstdint>
#include <optional>

#include "audioinfo/source.h"
#include "core/result.h"

namespace dorvane::audioinfo {

struct OggSpan {
  std::int64_t first_granule = 0;  // of the stream's first page
  std::int64_t last_granule = 0;   // of its last complete page with a position
  std::uint32_t opus_pre_skip = 0;  // 0 when the first packet is no Opus header
};

Result<std::optional<OggSpan>> read_ogg_span(AudioSource& src);

}  // namespace dorvane::audioinfo
