#include "audioinfo/sniff.h"

#include <cstring>
#include <string>

namespace dorvane::audioinfo {
namespace {

const unsigned char* bytes(std::string_view b, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(b.data()) + at;
}

bool at(std::string_view b, std::size_t off, std::string_view magic) {
  return b.size() >= off + magic.size() && b.substr(off, magic.size()) == magic;
}

// Kilobits per second by [version is MPEG-1][layer 1..3][index].
constexpr std::uint16_t kBitrates[2][4][16] = {
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},        // MPEG-2/2.5 Layer III
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},        // Layer II
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},  // Layer I
    {{0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},   // MPEG-1 Layer III
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},  // Layer II
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}};
constexpr std::uint32_t kRates[4] = {44100, 48000, 32000, 0};

unsigned version_bits(const unsigned char* h) { return (h[1] >> 3) & 3; }
unsigned layer_bits(const unsigned char* h) { return (h[1] >> 1) & 3; }

// Two headers belong to one stream when version, layer and sample rate agree.
bool same_stream(const unsigned char* a, const unsigned char* b) {
  return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

bool adts_header(const unsigned char* h) { return h[0] == 0xFF && (h[1] & 0xF6) == 0xF0 && ((h[2] >> 2) & 0xF) < 13; }

std::uint32_t adts_length(const unsigned char* h) { return ((h[3] & 0x03u) << 11) | (h[4] << 3) | (h[5] >> 5); }

// An ADTS frame at p whose successor (or the end of the data) is where its length says.
bool adts_at(std::string_view b, std::size_t p, bool whole_file) {
  if (p + 7 > b.size() || !adts_header(bytes(b, p))) return false;
  const std::uint32_t len = adts_length(bytes(b, p));
  if (len < 7) return false;
  if (p + len == b.size()) return whole_file;
  if (p + len + 7 > b.size()) return false;
  const unsigned char* n = bytes(b, p + len);
  return adts_header(n) && (n[2] & 0x3C) == (bytes(b, p)[2] & 0x3C);
}

// An MPEG frame at p followed by a frame of the same stream.
bool mpeg_at(std::string_view b, std::size_t p, bool whole_file) {
  if (p + 4 > b.size()) return false;
  const unsigned char* h = bytes(b, p);
  if (!mpeg_header_valid(h)) return false;
  const std::uint32_t len = mpeg_frame_length(h);
  if (len == 0) {
    // Free format: the frame length is not written down; the next frame's header, with
    // the same first three bytes apart from the padding bit, must follow within 8 KiB.
    for (std::size_t q = p + 4; q + 4 <= b.size() && q < p + 8192; ++q) {
      const unsigned char* n = bytes(b, q);
      if (n[0] == h[0] && n[1] == h[1] && (n[2] & 0xFD) == (h[2] & 0xFD)) return true;
    }
    return false;
  }
  if (p + len == b.size()) return whole_file;
  if (p + len + 4 > b.size()) return false;
  const unsigned char* n = bytes(b, p + len);
  return mpeg_header_valid(n) && same_stream(h, n);
}

}  // namespace

bool mpeg_header_valid(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  if (version_bits(h) == 1 || layer_bits(h) == 0) return false;
  if (((h[2] >> 4) & 0xF) == 15 || ((h[2] >> 2) & 3) == 3) return false;
  return true;
}

std::uint32_t mpeg_frame_length(const unsigned char* h) {
  const unsigned version = version_bits(h), layer = layer_bits(h);
  const std::uint32_t kbps = kBitrates[version == 3][layer][(h[2] >> 4) & 0xF];
  std::uint32_t rate = kRates[(h[2] >> 2) & 3];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  if (kbps == 0 || rate == 0) return 0;
  const std::uint32_t pad = (h[2] >> 1) & 1;
  if (layer == 3) return (12 * kbps * 1000 / rate + pad) * 4;
  // Layer III of MPEG-2 and 2.5 carries 576 samples a frame, the others 1152.
  const std::uint32_t factor = (layer == 1 && version != 3) ? 72 : 144;
  return factor * kbps * 1000 / rate + pad;
}

std::uint64_t id3v2_tag_size(std::string_view b) {
  if (b.size() < 10 || !b.starts_with("ID3")) return 0;
  const unsigned char* h = bytes(b);
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const std::uint64_t body = (std::uint64_t{h[6]} << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
  return body + 10 + ((h[5] & 0x10) ? 10 : 0);
}

AudioFormat sniff_bytes(std::string_view b, bool whole_file) {
  if (at(b, 0, "fLaC")) return AudioFormat::Flac;
  if (at(b, 0, "OggS") && b.size() >= 27) {
    const std::size_t first = 27 + static_cast<unsigned char>(b[26]);
    if (at(b, first, "\x01vorbis")) return AudioFormat::OggVorbis;
    if (at(b, first, "OpusHead")) return AudioFormat::OggOpus;
    if (at(b, first, "Speex   ")) return AudioFormat::OggSpeex;
    if (at(b, first,
           "\x7f"
           "FLAC"))
      return AudioFormat::OggFlac;
    return AudioFormat::Unknown;
  }
  if (at(b, 8, "WAVE")) {
    if (at(b, 0, "RIFF")) return AudioFormat::Wav;
    if (at(b, 0, "RF64") || at(b, 0, "BW64")) return AudioFormat::Rf64;
  }
  if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC"))) return AudioFormat::Aiff;
  if (at(b, 0, "MAC ")) return AudioFormat::Ape;
  if (at(b, 0, "wvpk")) return AudioFormat::WavPack;
  if (at(b, 0, "MPCK") || at(b, 0, "MP+")) return AudioFormat::Musepack;
  if (at(b, 4, "ftyp")) return AudioFormat::Mp4;
  if (at(b, 0, "TTA1")) return AudioFormat::TrueAudio;
  // Streams of frames: the first frame may follow some junk (padding after a tag).
  for (std::size_t p = 0; p + 4 <= b.size(); ++p) {
    if (static_cast<unsigned char>(b[p]) != 0xFF) continue;
    if (adts_at(b, p, whole_file)) return AudioFormat::Adts;
    if (mpeg_at(b, p, whole_file)) return AudioFormat::Mpeg;
  }
  return AudioFormat::Unknown;
}

Result<AudioFormat> sniff_audio_format(AudioSource& src) {
  std::string head(SNIFF_READ, '\0');
  auto got = src.read(head.data(), head.size());
  if (!got) return fail(std::move(got.error()));
  head.resize(*got);
  std::uint64_t offset = id3v2_tag_size(head);
  if (offset > 0) {
    if (offset + 16 <= head.size()) {
      head.erase(0, static_cast<std::size_t>(offset));
    } else {
      if (auto s = src.seek(offset); !s) return fail(std::move(s.error()));
      head.assign(SNIFF_READ, '\0');
      auto again = src.read(head.data(), head.size());
      if (!again) return fail(std::move(again.error()));
      head.resize(*again);
    }
  }
  const bool whole = offset + head.size() >= src.size();
  return sniff_bytes(head, whole);
}

}  // namespace dorvane::audioinfo
