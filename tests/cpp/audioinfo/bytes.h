#pragma once
// Byte builders for the audio tests: RIFF/WAV chunks, MPEG audio frames with Xing, Info,
// VBRI and LAME tags, ID3v2 and APEv2 tags. Every fixture of these suites is made from
// them (or by Debian's encoders at test time); nothing binary is committed.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audioinfo/record.h"
#include "audioinfo/source.h"

namespace dorvane::audioinfo::test {

std::string le16(std::uint32_t v);
std::string le32(std::uint32_t v);
std::string le64(std::uint64_t v);
std::string be32(std::uint32_t v);
std::string zeros(std::size_t n);
std::string text_field(std::string_view text, std::size_t width);  // NUL-padded

// A RIFF file: "RIFF" (or another form id), size, "WAVE", then the chunks with pad bytes.
struct Riff {
  std::string form = "RIFF";
  std::vector<std::pair<std::string, std::string>> chunks;
  Riff& add(std::string id, std::string data) {
    chunks.emplace_back(std::move(id), std::move(data));
    return *this;
  }
  std::string bytes() const;
};

// A "fmt " chunk body of 16 bytes, and the extensible form (40 bytes, cut to `size`).
std::string fmt_pcm(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
std::string fmt_extensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t valid,
                           std::uint32_t mask, std::uint16_t sub_code, std::size_t size = 40);

// One MPEG audio frame header: version bits (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved),
// layer bits (1 III, 2 II, 3 I), bitrate index, rate index, channel mode (3 mono).
std::string mpeg_header(unsigned version, unsigned layer, unsigned bitrate_index, unsigned rate_index, unsigned mode,
                        bool padding = false);
// A Xing/Info header at its offset: tag, flags, the optional fields, then an encoder tag of
// 9 bytes of text, 12 bytes of anything and the delay/padding triple.
std::string xing(std::string_view tag, std::uint32_t flags, std::string_view encoder, unsigned delay,
                 unsigned padding);
// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz frames (417 bytes each); the first one carries
// `first_body` after its header (e.g. side information and a Xing header).
std::string mpeg1_stream(int frames, unsigned mode, std::string_view first_body = {});

// An ID3v2.4 tag of UTF-8 text frames (id, text); "TXXX" takes "description\0value".
std::string id3v2(const std::vector<std::pair<std::string, std::string>>& frames, std::size_t padding = 0,
                  bool footer = false);
// An APEv2 tag with header and footer, items (key, value).
std::string apev2(const std::vector<std::pair<std::string, std::string>>& items);

// One Ogg page holding `body` as one packet (or its end, when `continued`), with a valid
// checksum; header_type 2 begins the stream, 4 ends it.
std::string ogg_page(std::uint32_t serial, std::uint32_t sequence, std::int64_t granule, unsigned header_type,
                     std::string_view body);
// An Ogg Opus stream: the two header pages, then data pages of `page_body` bytes each with
// granule positions 48000 apart (after the pre-skip), and a last page of `last_body` bytes
// at `last_granule`.
std::string ogg_opus(std::uint16_t pre_skip, int data_pages, std::size_t page_body, std::size_t last_body,
                     std::int64_t last_granule);

// A source over bytes, as a member read into memory gives one.
MemberBytes held(std::string bytes);

// The rows in one section, as (label, value).
std::vector<std::pair<std::string, std::string>> section(const AudioInfo& info, std::string_view name);

}  // namespace dorvane::audioinfo::test
