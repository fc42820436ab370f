/*
 * Walks the box tree through moov, trak and mdia to the first track whose handler is "soun", takes
 * its length from mdhd, then goes down to stsd, whose first entry gives codec, channels, bits and
 * rate. Walker seeks before each read, so no call depends on the source's position. Failed reads
 * are errors; no sound track gives an empty optional, and a track without a usable entry gives
 * only its length.
 */
#include "audioinfo/mp4_track.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace dorvane::audioinfo {
namespace {

constexpr std::size_t kStsdRead = 4096;
constexpr int kMaxBoxes = 10000;  // per container level: a walk that long is not a real file

// Big-endian; an index too near the end gives 0, as in be16, so describe_entry can read fields of
// a short entry without checking.
std::uint32_t be32(std::string_view b, std::size_t i) {
  if (i + 4 > b.size()) return 0;
  auto u = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[k])); };
  return (u(i) << 24) | (u(i + 1) << 16) | (u(i + 2) << 8) | u(i + 3);
}
std::uint16_t be16(std::string_view b, std::size_t i) {
  if (i + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]));
}

struct Box {
  std::string type;
  std::uint64_t body = 0;  // where the contents start
  std::uint64_t end = 0;
};

class Walker {
 public:
  explicit Walker(AudioSource& src) : m_src(src) {}

  // The children of [begin, end), in order; stops at the first box that does not fit.
  Result<std::vector<Box>> children(std::uint64_t begin, std::uint64_t end) {
    std::vector<Box> out;
    std::uint64_t pos = begin;
    while (pos + 8 <= end && out.size() < kMaxBoxes) {
      // Sixteen bytes cover a header with a 64-bit size; near the end of the file fewer may come,
      // and 8 are enough for the ordinary form.
      auto h = read_at(pos, 16);
      if (!h) return fail(std::move(h.error()));
      if (h->size() < 8) break;
      std::uint64_t size = be32(*h, 0);
      std::uint64_t header = 8;
      // Size 1 means the real size follows the type as 64 bits; size 0 means the box runs to the
      // end of its parent.
      if (size == 1) {
        if (h->size() < 16) break;
        size = (std::uint64_t{be32(*h, 8)} << 32) | be32(*h, 12);
        header = 16;
      } else if (size == 0) {
        size = end - pos;
      }
      // Comparing with end - pos keeps a huge 64-bit size from wrapping round in pos + size.
      // Requiring at least the header's size also makes sure that pos moves forward.
      if (size < header || size > end - pos) break;
      out.push_back(Box{h->substr(4, 4), pos + header, pos + size});
      pos += size;
    }
    return out;
  }

  Result<std::string> read_at(std::uint64_t pos, std::size_t len) {
    if (auto s = m_src.seek(pos); !s) return fail(std::move(s.error()));
    std::string b(len, '\0');
    auto got = m_src.read(b.data(), len);
    if (!got) return fail(std::move(got.error()));
    b.resize(*got);
    return b;
  }

  Result<std::optional<Box>> child(const Box& parent, std::string_view type) {
    auto kids = children(parent.body, parent.end);
    if (!kids) return fail(std::move(kids.error()));
    for (Box& b : *kids)
      if (b.type == type) return std::optional<Box>(std::move(b));
    return std::optional<Box>();
  }

 private:
  AudioSource& m_src;
};

// The objectTypeIndication of an esds box's decoder configuration, or 0.
unsigned object_type(std::string_view esds) {
  std::size_t p = 4;  // version and flags
  // Steps over a descriptor's tag and its length, which takes up to four bytes, the high bit set
  // while more follow. For 03 80 80 80 22, p moves on by 5; the length's value is not used.
  auto descriptor = [&](unsigned want) -> bool {
    if (p >= esds.size() || static_cast<unsigned char>(esds[p]) != want) return false;
    ++p;
    for (int i = 0; i < 4 && p < esds.size(); ++i) {
      const auto b = static_cast<unsigned char>(esds[p++]);
      if (!(b & 0x80)) break;
    }
    return true;
  };
  if (!descriptor(0x03)) return 0;
  if (p + 3 > esds.size()) return 0;
  // The top three flag bits announce optional fields before the next descriptor: two bytes, a
  // string with its length byte in front, and two more bytes.
  const auto flags = static_cast<unsigned char>(esds[p + 2]);
  p += 3;
  if (flags & 0x80) p += 2;
  if (flags & 0x40) {
    if (p >= esds.size()) return 0;
    p += 1 + static_cast<unsigned char>(esds[p]);
  }
  if (flags & 0x20) p += 2;
  if (!descriptor(0x04) || p >= esds.size()) return 0;
  return static_cast<unsigned char>(esds[p]);
}

Mp4Track describe_entry(std::string_view e) {
  Mp4Track t;
  const std::string_view format = e.size() >= 8 ? e.substr(4, 4) : std::string_view();
  const std::uint16_t version = be16(e, 16);
  t.channels = be16(e, 24);
  t.bits = be16(e, 26);
  // The rate is 16.16 fixed point, so the shift keeps whole hertz: 0xAC440000 gives 44100.
  t.sample_rate = be32(e, 32) >> 16;
  if (format == "alac") t.codec = Mp4Track::Alac;
  else if (format == "fLaC") t.codec = Mp4Track::Flac;
  else if (format == ".mp3") t.codec = Mp4Track::Mp3;
  else if (format == "mp4a") {
    t.codec = Mp4Track::Aac;
    // The child boxes of the entry follow its fixed part, longer in the QuickTime versions.
    std::size_t p = version == 1 ? 52 : version == 2 ? 72 : 36;
    while (p + 8 <= e.size()) {
      const std::uint32_t size = be32(e, p);
      if (size < 8) break;
      if (e.substr(p + 4, 4) == "esds") {
        // The box may claim more than the entry holds, as when the stsd read was cut at kStsdRead,
        // so its contents are clipped to the bytes present.
        const unsigned ot = object_type(e.substr(p + 8, std::min<std::size_t>(size - 8, e.size() - p - 8)));
        if (ot == 0x69 || ot == 0x6B) t.codec = Mp4Track::Mp3;
        break;
      }
      p += size;
    }
  } else {
    t.codec = Mp4Track::Other;
  }
  return t;
}

}  // namespace

Result<std::optional<Mp4Track>> read_mp4_track(AudioSource& src) {
  Walker w(src);
  auto top = w.children(0, src.size());
  if (!top) return fail(std::move(top.error()));
  for (const Box& moov : *top) {
    if (moov.type != "moov") continue;
    auto traks = w.children(moov.body, moov.end);
    if (!traks) return fail(std::move(traks.error()));
    for (const Box& trak : *traks) {
      if (trak.type != "trak") continue;
      auto mdia = w.child(trak, "mdia");
      if (!mdia) return fail(std::move(mdia.error()));
      if (!*mdia) continue;
      auto hdlr = w.child(**mdia, "hdlr");
      if (!hdlr) return fail(std::move(hdlr.error()));
      if (!*hdlr) continue;
      auto handler = w.read_at((*hdlr)->body + 8, 4);
      if (!handler) return fail(std::move(handler.error()));
      if (*handler != "soun") continue;
      // mdhd: version and flags, then times of 4 bytes (version 0) or 8 (version 1).
      Mp4Track length;
      auto mdhd = w.child(**mdia, "mdhd");
      if (!mdhd) return fail(std::move(mdhd.error()));
      if (*mdhd) {
        auto h = w.read_at((*mdhd)->body, 32);
        if (!h) return fail(std::move(h.error()));
        // Version 1 has 4 + 8 + 8 bytes before the timescale, hence offset 20 and a 64-bit
        // duration at 24; version 0 has 4 + 4 + 4, hence 12 and 16.
        if (!h->empty() && (*h)[0] == 1 && h->size() >= 32) {
          length.timescale = be32(*h, 20);
          length.duration = (std::uint64_t{be32(*h, 24)} << 32) | be32(*h, 28);
        } else if (h->size() >= 20) {
          length.timescale = be32(*h, 12);
          length.duration = be32(*h, 16);
        }
      }
      std::optional<Box> box = *mdia;
      for (const char* step : {"minf", "stbl", "stsd"}) {
        auto next = w.child(*box, step);
        if (!next) return fail(std::move(next.error()));
        box = std::move(*next);
        if (!box) break;
      }
      if (!box) return std::optional<Mp4Track>(length);
      // stsd: version and flags, the entry count, then the first entry.
      const std::uint64_t len = std::min<std::uint64_t>(box->end - box->body, kStsdRead);
      auto stsd = w.read_at(box->body, static_cast<std::size_t>(len));
      if (!stsd) return fail(std::move(stsd.error()));
      // Eight bytes of stsd fields and eight of the entry's own box header; with fewer, the format
      // cannot be read.
      if (stsd->size() < 16) return std::optional<Mp4Track>(length);
      Mp4Track t = describe_entry(std::string_view(*stsd).substr(8));
      t.duration = length.duration;
      t.timescale = length.timescale;
      return std::optional<Mp4Track>(t);
    }
  }
  return std::optional<Mp4Track>();
}

}  // namespace dorvane::audioinfo
