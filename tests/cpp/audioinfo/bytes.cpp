/*
 * Builds audio containers as std::string values, which carry their own length and so may hold NUL
 * bytes anywhere. The endian writers are the base: chunk, tag and page builders finish a body
 * first, then write its measured size in front of it. mpeg1_stream and ogg_opus assemble whole
 * streams from single frames and pages. The last two functions serve the tests themselves, one
 * wrapping bytes for a reader and one filtering its result rows. There is no shared state, so
 * calls may come in any order.
 */
#include "audioinfo/bytes.h"

namespace dorvane::audioinfo::test {

// Bits above the low 16 are dropped. 0x1234 gives the bytes 34 12.
std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string le64(std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32)); }
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>(v & 0xFF)};
}
std::string zeros(std::size_t n) { return std::string(n, '\0'); }
// Text of `width` bytes or more fills the field and leaves no terminating NUL.
std::string text_field(std::string_view text, std::size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, '\0');
  return s;
}

std::string Riff::bytes() const {
  std::string body = "WAVE";
  for (const auto& [id, data] : chunks) {
    // The chunk's own size leaves out the pad byte, while the outer size counts it: 3 data bytes
    // give a chunk size of 3 and a body of 4 + 8 + 3 + 1 = 16.
    body += id + le32(static_cast<std::uint32_t>(data.size())) + data;
    if (data.size() % 2) body.push_back('\0');
  }
  return form + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string fmt_pcm(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Bits round up to whole bytes per sample, so 20-bit stereo has an alignment of 2 * 3 = 6.
  const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  return le16(code) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

std::string fmt_extensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t valid,
                           std::uint32_t mask, std::uint16_t sub_code, std::size_t size) {
  // The 22 counts the extension after its own size field: 2 valid bits, 4 mask and 16 GUID bytes,
  // of which sub_code is the first two. The literal needs its explicit length because it starts
  // with a NUL.
  std::string s = fmt_pcm(0xFFFE, channels, rate, bits) + le16(22) + le16(valid) + le32(mask) + le16(sub_code) +
                  std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  // Cutting the body leaves the 22 as written, so a short `size` gives a chunk that claims more
  // than it holds.
  s.resize(size, '\0');
  return s;
}

std::string mpeg_header(unsigned version, unsigned layer, unsigned bitrate_index, unsigned rate_index, unsigned mode,
                        bool padding) {
  std::string h(4, '\0');
  h[0] = static_cast<char>(0xFF);
  // 0xE0 completes the 11 sync bits, and the low bit set means no CRC follows. Version 3 with
  // layer 1 gives 0xFB.
  h[1] = static_cast<char>(0xE0 | (version << 3) | (layer << 1) | 1);
  h[2] = static_cast<char>((bitrate_index << 4) | (rate_index << 2) | (padding ? 2 : 0));
  h[3] = static_cast<char>(mode << 6);
  return h;
}

std::string xing(std::string_view tag, std::uint32_t flags, std::string_view encoder, unsigned delay,
                 unsigned padding) {
  std::string s(tag);
  s += be32(flags);
  // The optional fields must follow in this order, since the flags alone tell a reader where the
  // encoder tag starts. The counts are fixed and agree with each other: 100 frames of 417 bytes
  // are 41700.
  if (flags & 1) s += be32(100);
  if (flags & 2) s += be32(41700);
  if (flags & 4) s += zeros(100);
  if (flags & 8) s += be32(57);
  s += text_field(encoder, 9);
  s += zeros(12);
  // Two 12-bit numbers share three bytes: delay 576 (0x240) and padding 594 (0x252) become 24 02
  // 52. Both must stay below 4096.
  s.push_back(static_cast<char>(delay >> 4));
  s.push_back(static_cast<char>(((delay & 0xF) << 4) | (padding >> 8)));
  s.push_back(static_cast<char>(padding & 0xFF));
  return s;
}

std::string mpeg1_stream(int frames, unsigned mode, std::string_view first_body) {
  std::string out;
  for (int i = 0; i < frames; ++i) {
    std::string f = mpeg_header(3, 1, 9, 0, mode);
    if (i == 0) f += first_body;
    // 144 * 128000 / 44100 is 417.96, cut to 417 for an unpadded frame. A first_body longer than
    // 413 bytes is cut here.
    f.resize(417, '\0');
    out += f;
  }
  return out;
}

namespace {
// Seven bits go in each byte, so the top bit stays clear: 300 becomes 00 00 02 2C. Values must
// stay below 2^28.
std::string synchsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F), static_cast<char>((v >> 7) & 0x7F),
          static_cast<char>(v & 0x7F)};
}
}  // namespace

std::string id3v2(const std::vector<std::pair<std::string, std::string>>& frames, std::size_t padding, bool footer) {
  std::string body;
  for (const auto& [id, text] : frames) {
    std::string data = "\x03";  // UTF-8
    // A comment frame has a language and a description before its text; the lone NUL ends an empty
    // description.
    if (id == "COMM") data += "eng" + std::string(1, '\0');
    data += text;
    body += id + synchsafe(static_cast<std::uint32_t>(data.size())) + std::string(2, '\0') + data;
  }
  body += zeros(padding);
  // The size covers frames and padding, but not the 10-byte header or footer.
  const std::string size = synchsafe(static_cast<std::uint32_t>(body.size()));
  std::string out = std::string("ID3\x04\x00", 5) + static_cast<char>(footer ? 0x10 : 0) + size + body;
  if (footer) out += std::string("3DI\x04\x00", 5) + static_cast<char>(0x10) + size;
  return out;
}

std::string apev2(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string body;
  for (const auto& [key, value] : items) body += le32(static_cast<std::uint32_t>(value.size())) + le32(0) + key + '\0' + value;
  // The size counts the items and the 32-byte footer but not the header, so a tag without items
  // says 32.
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  const auto n = static_cast<std::uint32_t>(items.size());
  auto block = [&](std::uint32_t flags) { return "APETAGEX" + le32(2000) + le32(size) + le32(n) + le32(flags) + zeros(8); };
  // Bit 31 says the tag has a header; bit 29 marks this block as being it.
  return block(0xA0000000u) + body + block(0x80000000u);
}

std::string ogg_page(std::uint32_t serial, std::uint32_t sequence, std::int64_t granule, unsigned header_type,
                     std::string_view body) {
  // A value below 255 ends the packet, so a body of 510 bytes needs 255, 255, 0 and an empty one a
  // single 0. The count must fit one byte, which limits a body to 65024 bytes.
  std::string lacing(body.size() / 255, static_cast<char>(255));
  lacing += static_cast<char>(body.size() % 255);
  std::string page = "OggS";
  page += '\0';
  page += static_cast<char>(header_type);
  page += le64(static_cast<std::uint64_t>(granule)) + le32(serial) + le32(sequence) + le32(0);
  page += static_cast<char>(lacing.size());
  page += lacing;
  page += body;
  std::uint32_t crc = 0;  // the Ogg checksum: polynomial 0x04C11DB7, not reflected, no final xor
  for (unsigned char c : page) {
    crc ^= static_cast<std::uint32_t>(c) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  // The checksum is computed with its own field still zero, then written at offset 22 (4 + 1 + 1 +
  // 8 + 4 + 4).
  page.replace(22, 4, le32(crc));
  return page;
}

std::string ogg_opus(std::uint16_t pre_skip, int data_pages, std::size_t page_body, std::size_t last_body,
                     std::int64_t last_granule) {
  constexpr std::uint32_t serial = 0x0D0A7E57;
  std::string head = "OpusHead";
  head += '\1';
  head += '\2';
  head += le16(pre_skip) + le32(44100) + le16(0);
  head += '\0';
  std::string tags = "OpusTags" + le32(4) + "test" + le32(0);
  std::string out = ogg_page(serial, 0, 0, 2, head) + ogg_page(serial, 1, 0, 0, tags);
  std::uint32_t seq = 2;
  // Opus granules count at 48 kHz, so each page ends one second later: with a pre-skip of 312,
  // page 2 ends at 96312. The fill byte changes with `i`, so neighbouring pages differ.
  for (int i = 1; i <= data_pages; ++i)
    out += ogg_page(serial, seq++, pre_skip + 48000LL * i, 0, std::string(page_body, static_cast<char>(0x5A + i)));
  out += ogg_page(serial, seq, last_granule, 4, std::string(last_body, '\x33'));
  return out;
}

MemberBytes held(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

// Rows keep their order and repeated labels; a section that does not occur gives an empty list.
std::vector<std::pair<std::string, std::string>> section(const AudioInfo& info, std::string_view name) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const InfoRow& r : info.rows)
    if (r.section == name) out.emplace_back(r.label, r.value);
  return out;
}

}  // namespace dorvane::audioinfo::test
