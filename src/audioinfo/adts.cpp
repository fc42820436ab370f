/*
 * Scans for the first frame header, then hops from frame to frame by each header's length field,
 * counting blocks and bytes. Duration follows from the blocks at 1024 samples each, bitrate from
 * the bytes walked. All of it works on one buffer filled up front.
 */
#include "audioinfo/adts.h"

#include <cmath>
#include <string>

namespace dorvane::audioinfo {
namespace {

constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};

// Mask 0xF6 checks the last four sync bits and that both layer bits are zero, ignoring the MPEG
// version and CRC bits. A rate index of 13 or more would run past kRates.
bool header_ok(const unsigned char* h) { return h[0] == 0xFF && (h[1] & 0xF6) == 0xF0 && ((h[2] >> 2) & 0xF) < 13; }

}  // namespace

Result<AdtsFacts> read_adts(AudioSource& src, std::uint64_t start) {
  const std::uint64_t total = src.size() > start ? src.size() - start : 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(total, ADTS_WALK_BYTES));
  if (auto s = src.seek(start); !s) return fail(std::move(s.error()));
  std::string buf(want, '\0');
  auto got = src.read(buf.data(), buf.size());
  if (!got) return fail(std::move(got.error()));
  buf.resize(*got);
  const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
  // The stream may start after a little junk; the first valid header counts.
  std::size_t p = 0;
  while (p + 7 <= buf.size() && !header_ok(b + p)) ++p;
  if (p + 7 > buf.size()) return fail("no AAC frame found");
  AdtsFacts f;
  f.sample_rate = kRates[(b[p + 2] >> 2) & 0xF];
  f.channels = static_cast<std::uint8_t>(((b[p + 2] & 1) << 2) | (b[p + 3] >> 6));
  const std::size_t first = p;
  std::uint64_t blocks = 0;
  while (p + 7 <= buf.size() && header_ok(b + p)) {
    const std::uint32_t len = ((b[p + 3] & 0x03u) << 11) | (b[p + 4] << 3) | (b[p + 5] >> 5);
    if (len < 7 || p + len > buf.size()) break;
    // The field holds the block count minus one, so 0 means one block.
    blocks += (b[p + 6] & 3) + 1;
    p += len;
  }
  const std::uint64_t walked = p - first;
  if (blocks == 0 || walked == 0 || f.sample_rate == 0) return f;
  double seconds = static_cast<double>(blocks) * 1024.0 / f.sample_rate;
  const std::uint64_t stream = total - first;
  // Only a stream longer than the buffer is scaled: 1 MiB walked of 4 MiB multiplies the seconds
  // by 4.
  if (buf.size() < total && walked < stream) seconds *= static_cast<double>(stream) / static_cast<double>(walked);
  f.seconds = seconds;
  f.bitrate = static_cast<std::uint32_t>(
      std::lround(static_cast<double>(walked) * 8.0 / (static_cast<double>(blocks) * 1024.0 / f.sample_rate) / 1000.0));
  return f;
}

}  // namespace dorvane::audioinfo
