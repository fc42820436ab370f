#pragma once
// AudioInfo, the answer of audio_info: what the container and codec are, the stream's
// numbers and the further facts as rows. Plain data; to_json writes the keys in the order
// the page expects, and known turns a reader's figure into one of the optional numbers.
// Any thread; nothing here fails.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "audioinfo/rows.h"
#include "core/json.h"

namespace dorvane::audioinfo {

struct AudioInfo {
  std::string container;
  std::string codec;
  bool lossless = false;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint8_t> bit_depth;
  std::optional<std::uint8_t> channels;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> frames;
  std::optional<std::uint32_t> bitrate;  // kbit/s
  InfoRows rows;
};

Json to_json(const AudioInfo& info);

// A reader's figure as an optional number of the record: 0 is a figure the reader does not
// know, and one too large for the field is clamped to its greatest value.
template <class T>
std::optional<T> known(std::uint64_t v) {
  if (v == 0) return std::nullopt;
  return static_cast<T>(std::min<std::uint64_t>(v, std::numeric_limits<T>::max()));
}

// The message of a read that ended before the bytes a format promised.
inline constexpr const char* kUnexpectedEnd = "unexpected end of file";

}  // namespace dorvane::audioinfo
