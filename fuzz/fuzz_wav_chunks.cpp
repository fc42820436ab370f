// The WAV chunk walk on arbitrary bytes: sizes past the end, odd sizes, truncated chunks,
// RF64 placeholders and every chunk kind it reads fields from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audioinfo/wav_details.h"

using namespace dorvane::audioinfo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto src = open_audio_source("", bytes);
  if (!src) return 0;
  AudioInfo info;
  info.sample_rate = 44100;
  (void)add_wav_details(**src, info);
  return 0;
}
