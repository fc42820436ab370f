/*
 * Walks a WAV file's chunks in file order and turns the known ones into rows and properties of an
 * AudioInfo. add_wav_details loads one chunk at a time into a shared buffer and hands a Chunk view
 * of it to the matching on_ function, which picks fields at fixed offsets. Order matters twice:
 * "bext" may need the rate an earlier "fmt " left in the WavStream, and "ds64" must precede the
 * "data" whose size it replaces. The frame count is worked out after the walk, from the last
 * values seen.
 */
#include "audioinfo/wav_details.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace dorvane::audioinfo {
namespace {

// Little-endian fields of one chunk's data; a field the data does not cover reads as 0.
struct Chunk {
  // For a loaded chunk this views the walk's buffer, which the next chunk overwrites, so no view
  // may be kept past its handler.
  std::string_view d;
  std::size_t size() const { return d.size(); }
  unsigned u8(std::size_t at) const { return at < d.size() ? static_cast<unsigned char>(d[at]) : 0; }
  // Bytes 44 AC give 0xAC44, which is 44100. A field covered only in part reads 0, not its first
  // byte.
  std::uint16_t u16(std::size_t at) const {
    return at + 2 <= d.size() ? static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8)) : 0;
  }
  std::uint32_t u32(std::size_t at) const {
    return at + 4 <= d.size() ? u8(at) | (u8(at + 1) << 8) | (u8(at + 2) << 16) | (std::uint32_t{u8(at + 3)} << 24) : 0;
  }
  std::uint64_t u64(std::size_t at) const {
    return at + 8 <= d.size() ? u32(at) | (std::uint64_t{u32(at + 4)} << 32) : 0;
  }
};

constexpr const char* kNotes[12] = {"C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"};
constexpr const char* kSpeakers[18] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                       "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

std::string codec_name(std::uint16_t code, std::uint16_t bits) {
  switch (code) {
    case 1: return "PCM";
    case 2: return "ADPCM";
    case 3: return fmt::format("{}-bit float", bits);
    case 6: return "A-law";
    case 7: return "µ-law";
    case 0x50:
    case 0x55: return "MPEG audio";
    default: return fmt::format("format 0x{:04x}", code);
  }
}

void on_fmt(const Chunk& c, AudioInfo& info, WavStream& s) {
  const std::uint16_t code = c.u16(0);
  s.channels = c.u16(2);
  s.sample_rate = c.u32(4);
  s.byte_rate = c.u32(8);
  s.block_align = c.u16(12);
  s.bits = c.u16(14);
  std::uint16_t effective = code;
  // The extensible layout keeps the real code at 24, where its sub-format starts; without those
  // bytes the code becomes 0, which codec_name shows as "format 0x0000".
  if (code == 0xFFFE) {
    effective = c.size() >= 26 ? c.u16(24) : 0;
    if (c.size() >= 20) {
      const std::uint16_t valid = c.u16(18);
      if (valid != 0 && valid != s.bits)
        push_info_field(info.rows, "Format", "Valid bits", fmt::format("{} of {}", valid, s.bits));
    }
    if (c.size() >= 24 && c.u32(20) != 0)
      push_info_field(info.rows, "Format", "Channel mask", channel_mask_names(c.u32(20)));
  }
  // add_wav_details picks the source of the frame count by this code, so it has to be the resolved
  // one and not 0xFFFE.
  s.format = effective;
  info.codec = codec_name(effective, s.bits);
  info.lossless = effective == 1 || effective == 3;
}

void on_acid(const Chunk& c, AudioInfo& info) {
  const std::uint32_t flags = c.u32(0);
  const bool one_shot = flags & 1;
  if (c.size() >= 24 && !one_shot) {
    float tempo;
    const std::uint32_t raw = c.u32(20);
    // The field holds the bits of a 32-bit float, so they are copied, not converted. The test
    // below drops zero, negatives, NaN and infinity.
    std::memcpy(&tempo, &raw, sizeof tempo);
    if (tempo > 0 && std::isfinite(tempo)) push_info_field(info.rows, "ACID", "Tempo", format_tempo(tempo) + " BPM");
  }
  if (c.size() >= 16 && c.u32(12) != 0 && !one_shot)
    push_info_field(info.rows, "ACID", "Length", fmt::format("{} beats", c.u32(12)));
  // The denominator is stored before the numerator: 4 at 16 and 3 at 18 give "3/4".
  if (c.size() >= 20 && c.u16(16) != 0 && c.u16(18) != 0 && !one_shot)
    push_info_field(info.rows, "ACID", "Meter", fmt::format("{}/{}", c.u16(18), c.u16(16)));
  if (flags & 2) push_info_field(info.rows, "ACID", "Root note", note_name(c.u16(4)));
  push_info_field(info.rows, "ACID", "Type", std::string_view(one_shot ? "One-shot" : "Loop"));
}

void on_bext(const Chunk& c, AudioInfo& info, std::uint32_t fmt_rate) {
  push_info_field(info.rows, "Broadcast WAV", "Description", fixed_text(c.d, 0, 256));
  push_info_field(info.rows, "Broadcast WAV", "Originator", fixed_text(c.d, 256, 288));
  push_info_field(info.rows, "Broadcast WAV", "Reference", fixed_text(c.d, 288, 320));
  push_info_field(info.rows, "Broadcast WAV", "Recorded", fixed_text(c.d, 320, 330) + " " + fixed_text(c.d, 330, 338));
  if (c.size() >= 342) {
    // A 64-bit sample count, low half first. At 44100 Hz, 158760000 samples make 3600 seconds,
    // shown as "1:00:00.000".
    const std::uint64_t timeref = c.u32(338) | (std::uint64_t{c.u32(342)} << 32);
    // The tag reader's rate; for files it cannot read, that of the "fmt " chunk before.
    const std::uint32_t rate = info.sample_rate ? *info.sample_rate : fmt_rate;
    if (rate != 0 && timeref != 0)
      push_info_field(info.rows, "Broadcast WAV", "Timecode",
                      format_timecode(static_cast<double>(timeref) / static_cast<double>(rate)));
  }
  if (c.size() >= 348 && c.u16(346) >= 2) {
    // Signed hundredths, as is the peak below: 0xF704 is -2300, shown as "-23.0 LUFS". The values
    // 0 and 0x7FFF give no row.
    const auto loudness = static_cast<std::int16_t>(c.u16(412));
    if (c.size() >= 414 && loudness != 0 && loudness != 0x7FFF)
      push_info_field(info.rows, "Broadcast WAV", "Loudness", fmt::format("{:.1f} LUFS", loudness / 100.0));
    const auto peak = static_cast<std::int16_t>(c.u16(416));
    if (c.size() >= 418 && peak != 0 && peak != 0x7FFF)
      push_info_field(info.rows, "Broadcast WAV", "True peak", fmt::format("{:.1f} dBTP", peak / 100.0));
  }
  std::string history = fixed_text(c.d, 602, c.size());
  std::string joined;
  for (std::size_t i = 0; i < history.size(); ++i) {
    // A CR LF pair becomes one separator, and the extra step of i skips the LF; a lone CR or LF is
    // copied.
    if (history[i] == '\r' && i + 1 < history.size() && history[i + 1] == '\n') {
      joined += " · ";
      ++i;
    } else {
      joined += history[i];
    }
  }
  push_info_field(info.rows, "Broadcast WAV", "Coding history", std::move(joined));
}

void on_cue(const Chunk& c, AudioInfo& info) {
  if (c.size() >= 4 && c.u32(0) != 0) push_info_field(info.rows, "Markers", "Cue points", fmt::format("{}", c.u32(0)));
}

void on_inst(const Chunk& c, AudioInfo& info) {
  if (c.size() < 7) return;
  push_info_field(info.rows, "Sampler", "Root note", note_name(c.u8(0)));
  // Signed, so 0xF6 is -10 and shows as "-10 cents".
  const auto fine = static_cast<std::int8_t>(c.u8(1));
  if (fine != 0) push_info_field(info.rows, "Sampler", "Fine tune", fmt::format("{:+} cents", fine));
  const unsigned lo = c.u8(3), hi = c.u8(4);
  if (!(lo == 0 && hi == 127))
    push_info_field(info.rows, "Sampler", "Key range", fmt::format("{} – {}", note_name(lo), note_name(hi)));
}

void on_smpl(const Chunk& c, AudioInfo& info) {
  if (c.size() < 16) return;
  // 0 counts as no root note here, while on_inst shows note 0.
  if (c.u32(12) != 0) push_info_field(info.rows, "Sampler", "Root note", note_name(c.u32(12)));
  if (c.size() < 32) return;
  const std::uint32_t loops = c.u32(28);
  for (std::uint32_t k = 1; k <= loops && k <= 8; ++k) {
    // Records of 24 bytes start at 36, so loop 2 is at 60. The cap of eight bounds the rows
    // whatever count the file claims.
    const std::size_t r = 36 + 24 * (k - 1);
    // A record the chunk only partly holds reads 0 for every field it does not cover whole.
    const std::uint32_t type = r + 8 <= c.size() ? c.u32(r + 4) : 0;
    const std::uint32_t start = r + 12 <= c.size() ? c.u32(r + 8) : 0;
    const std::uint32_t end = r + 16 <= c.size() ? c.u32(r + 12) : 0;
    const std::uint32_t count = r + 24 <= c.size() ? c.u32(r + 20) : 0;
    const char* name = type == 0 ? "forward" : type == 1 ? "ping-pong" : type == 2 ? "backward" : "loop";
    push_info_field(info.rows, "Sampler", fmt::format("Loop {}", k),
                    fmt::format("{}–{} samples, {}{}", start, end, name, count ? fmt::format(", {}×", count) : ""));
  }
}

}  // namespace

// Octaves start at -2: 60 / 12 - 2 is 3, so note 60 is "C3 (60)" and note 0 is "C-2 (0)". Numbers
// from 128 up come back as plain digits.
std::string note_name(std::uint32_t note) {
  if (note >= 128) return fmt::format("{}", note);
  return fmt::format("{}{} ({})", kNotes[note % 12], static_cast<int>(note / 12) - 2, note);
}

// Names follow bit order, lowest first: 0x3F gives "FL FR FC LFE BL BR". Bits from 18 up are
// ignored, so a mask with only those gives an empty text.
std::string channel_mask_names(std::uint32_t mask) {
  std::string out;
  for (int bit = 0; bit < 18; ++bit) {
    if (!(mask & (1u << bit))) continue;
    if (!out.empty()) out += ' ';
    out += kSpeakers[bit];
  }
  return out;
}

std::string format_timecode(double seconds) {
  const double ms_f = std::round(seconds * 1000.0);  // halves away from zero
  std::uint64_t ms = 0;
  // The literal rounds to 2^64, the first value a uint64_t cannot hold; converting that or more
  // would be undefined, so it is clamped. Negative values and NaN fail both tests and stay 0.
  if (ms_f >= 18446744073709551615.0) ms = std::numeric_limits<std::uint64_t>::max();
  else if (ms_f > 0) ms = static_cast<std::uint64_t>(ms_f);
  return fmt::format("{}:{:02}:{:02}.{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string format_tempo(float tempo) {
  // Rounding first keeps the shortest form below short: 93.456 becomes 9346 / 100, written
  // "93.46".
  const float rounded = std::round(tempo * 100.0f) / 100.0f;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Result<WavStream> add_wav_details(AudioSource& src, AudioInfo& info) {
  char head[12];
  auto got = src.read(head, sizeof head);
  if (!got) return fail(std::move(got.error()));
  if (*got < sizeof head) return fail(kUnexpectedEnd);
  WavStream s;
  // Another form type is no failure: an empty stream comes back and info is untouched.
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return s;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  std::optional<std::uint64_t> ds64_data;
  std::uint16_t block_align = 0, format = 0;
  std::optional<std::uint32_t> fact_frames;
  std::vector<char> data;
  for (std::uint32_t walked = 0; walked < WAV_CHUNK_LIMIT; ++walked) {
    char h[8];
    auto hr = src.read(h, sizeof h);
    if (!hr) return fail(std::move(hr.error()));
    if (*hr < sizeof h) break;
    // Start of the chunk's data. The seek that ends each pass counts from here, so it reaches the
    // next header however much of the chunk was read.
    const std::uint64_t pos = src.position();
    const std::string_view id(h, 4);
    std::uint64_t size = Chunk{std::string_view(h, 8)}.u32(4);
    // Tested before the size limit, so that even a small data chunk is not loaded.
    if (id == "data") {
      // RF64 puts 0xFFFFFFFF here and the real size in "ds64".
      if (rf64 && size == 0xFFFFFFFF && ds64_data) size = *ds64_data;
      s.data_size = size;
    } else if (size <= WAV_CHUNK_READ_MAX) {
      data.resize(static_cast<std::size_t>(size));
      auto dr = src.read(data.data(), data.size());
      if (!dr) return fail(std::move(dr.error()));
      if (*dr < data.size()) return fail(kUnexpectedEnd);
      const Chunk c{std::string_view(data.data(), data.size())};
      if (id == "fmt ") {
        on_fmt(c, info, s);
        block_align = s.block_align;
        format = s.format;
      } else if (id == "acid") {
        on_acid(c, info);
      } else if (id == "bext") {
        on_bext(c, info, s.sample_rate);
      } else if (id == "cue ") {
        on_cue(c, info);
      } else if (id == "inst") {
        on_inst(c, info);
      } else if (id == "smpl") {
        on_smpl(c, info);
      } else if (id == "fact" && c.size() >= 4) {
        fact_frames = c.u32(0);
      } else if (id == "ds64" && rf64 && c.size() >= 16) {
        ds64_data = c.u64(8);
      }
    }
    // Chunks are padded to even length and the size leaves the pad byte out: a size of 5 moves on
    // by 6.
    if (auto sk = src.seek(pos + size + (size & 1)); !sk) return fail(std::move(sk.error()));
  }
  // The data size counts blocks, and only PCM, float, A-law and µ-law hold one sample frame
  // per block; compressed data (ADPCM, MPEG audio, ...) says its frame count in "fact".
  const bool frame_blocks = format == 1 || format == 3 || format == 6 || format == 7;
  if (frame_blocks) {
    // 176400 bytes in blocks of 4 are 44100 frames. Without a data size or with a zero block size,
    // info.frames keeps the value it came with.
    if (s.data_size && block_align != 0) info.frames = *s.data_size / block_align;
  } else if (fact_frames) {
    info.frames = *fact_frames;
  }
  return s;
}

}  // namespace dorvane::audioinfo
