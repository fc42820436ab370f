/*
 * Turns the head of an MPEG audio source into a codec name and "Format" rows. add_mpeg_details
 * reads the bytes and works out where the audio starts behind an ID3v2 tag;
 * describe_first_mpeg_frame then works on that memory alone. Rows are appended as they are found,
 * so a frame cut short keeps the ones before the cut.
 */
#include "audioinfo/mpeg_details.h"

#include <cstdint>

#include <fmt/format.h>

namespace dorvane::audioinfo {
namespace {

unsigned byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

std::uint32_t be32(std::string_view b, std::size_t i) {
  return (byte_at(b, i) << 24) | (byte_at(b, i + 1) << 16) | (byte_at(b, i + 2) << 8) | byte_at(b, i + 3);
}

// Indexed by the header's raw two-bit fields. Version value 1 is reserved and gets the bare
// "MPEG"; layer value 0 is never looked up, because the frame search skips it.
constexpr const char* kVersions[4] = {"MPEG-2.5", "MPEG", "MPEG-2", "MPEG-1"};
constexpr const char* kLayers[4] = {"", "Layer III", "Layer II", "Layer I"};
constexpr const char* kModes[4] = {"Stereo", "Joint stereo", "Dual channel", "Mono"};

}  // namespace

bool describe_first_mpeg_frame(std::string_view buf, std::size_t start, std::string& codec, InfoRows& rows) {
  const std::size_t n = buf.size();
  // Tested first because n - 4 would wrap around for a shorter buffer.
  if (n < 4 || start >= n - 4) return false;
  std::size_t p = start;
  for (; p < n - 4; ++p)
    if (byte_at(buf, p) == 0xFF && byte_at(buf, p + 1) >= 0xE0 && (byte_at(buf, p + 1) & 0x06) != 0) break;
  if (p >= n - 4) return false;

  const std::string_view f = buf.substr(p);
  const std::size_t remaining = f.size();
  const unsigned version = (byte_at(f, 1) >> 3) & 3;
  const unsigned layer = (byte_at(f, 1) >> 1) & 3;
  const unsigned mode = byte_at(f, 3) >> 6;
  codec = fmt::format("{} {}", kVersions[version], kLayers[layer]);
  push_info_field(rows, "Format", "Channel mode", std::string_view(kModes[mode]));

  const bool mono = mode == 3;
  // The tag follows the 4-byte header and the side information, which takes 32 (mono 17) bytes in
  // MPEG-1 and 17 (mono 9) otherwise, so MPEG-1 stereo gives 4 + 32 = 36.
  const std::size_t x = version == 3 ? (mono ? 21 : 36) : (mono ? 13 : 21);
  if (x + 4 > remaining) {
    push_info_field(rows, "Format", "Bitrate mode", std::string_view("CBR (no VBR header)"));
    return true;
  }
  const std::string_view tag = f.substr(x, 4);
  if (tag != "Xing" && tag != "Info") {
    const bool vbri = remaining > 39 && f.substr(36, 4) == "VBRI";
    push_info_field(rows, "Format", "Bitrate mode",
                    std::string_view(vbri ? "VBR (Fraunhofer)" : "CBR (no VBR header)"));
    return true;
  }
  push_info_field(rows, "Format", "Bitrate mode", std::string_view(tag == "Xing" ? "VBR" : "CBR"));

  const std::uint32_t flags = x + 8 <= remaining ? be32(f, x + 4) : 0;
  // Each flag announces an optional field before the encoder text. With all four set in an MPEG-1
  // stereo frame the text starts at 36 + 8 + 112 = 156.
  std::size_t e = x + 8;
  if (flags & 1) e += 4;
  if (flags & 2) e += 4;
  if (flags & 4) e += 100;
  if (flags & 8) e += 4;
  std::string encoder = fixed_text(f, e, e + 9);
  if (encoder.size() < 4) return true;
  const std::string_view head = std::string_view(encoder).substr(0, 4);
  if (head != "LAME" && head != "Lavc" && head != "Lavf") return true;
  push_info_field(rows, "Format", "Encoder", std::move(encoder));
  if (e + 24 <= remaining) {
    // Two 12-bit numbers share three bytes: hex 24 04 5C gives a delay of 36 * 16 + 0 = 576 and a
    // padding of 4 * 256 + 92 = 1116.
    const unsigned delay = byte_at(f, e + 21) * 16 + byte_at(f, e + 22) / 16;
    const unsigned padding = (byte_at(f, e + 22) % 16) * 256 + byte_at(f, e + 23);
    push_info_field(rows, "Format", "Gapless", fmt::format("{} samples delay, {} padding", delay, padding));
  }
  return true;
}

Status add_mpeg_details(AudioSource& src, AudioInfo& info) {
  std::string buf(MPEG_HEAD_READ, '\0');
  auto got = src.read(buf.data(), buf.size());
  if (!got) return fail(std::move(got.error()));
  // Cut to what was read, so that the zero fill is not taken for data.
  buf.resize(*got);
  const std::size_t n = buf.size();
  std::size_t start = 0;
  if (n > 10 && buf.starts_with("ID3")) {
    // Four bytes carry seven bits each: 00 00 02 01 is 2 * 128 + 1 = 257, so without a footer the
    // audio starts at 267.
    const std::uint64_t size = (std::uint64_t{byte_at(buf, 6) & 0x7Fu} << 21) | ((byte_at(buf, 7) & 0x7Fu) << 14) |
                               ((byte_at(buf, 8) & 0x7Fu) << 7) | (byte_at(buf, 9) & 0x7Fu);
    const std::uint64_t footer = (byte_at(buf, 5) & 0x10) ? 10 : 0;
    const std::uint64_t scan = size + footer + 10;
    if (scan + 4 > n) {
      // The tag reaches past what was read: look again right after it.
      if (auto s = src.seek(scan); !s) return s;
      buf.assign(MPEG_REREAD, '\0');
      auto again = src.read(buf.data(), buf.size());
      if (!again) return fail(std::move(again.error()));
      buf.resize(*again);
      start = 0;
    } else {
      start = static_cast<std::size_t>(scan);
    }
  }
  // The result is not needed: without a frame, codec and rows stay as the caller set them.
  describe_first_mpeg_frame(buf, start, info.codec, info.rows);
  return {};
}

}  // namespace dorvane::audioinfo
