// The frame scanners on arbitrary bytes: the content sniffer (ID3v2 skip, MPEG and ADTS
// frame chains), the first-frame details with Xing/Info/VBRI/LAME tags, the ADTS walk and
// the MPEG-4 box walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audioinfo/adts.h"
#include "audioinfo/mp4_track.h"
#include "audioinfo/mpeg_details.h"
#include "audioinfo/sniff.h"

using namespace dorvane::audioinfo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  (void)sniff_bytes(*bytes, true);
  (void)sniff_bytes(*bytes, false);
  if (auto src = open_audio_source("", bytes)) (void)sniff_audio_format(**src);
  if (auto src = open_audio_source("", bytes)) {
    AudioInfo info;
    (void)add_mpeg_details(**src, info);
  }
  if (auto src = open_audio_source("", bytes)) (void)read_adts(**src, id3v2_tag_size(*bytes));
  if (auto src = open_audio_source("", bytes)) (void)read_mp4_track(**src);
  return 0;
}
