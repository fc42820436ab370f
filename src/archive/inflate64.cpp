/*
 * Turns a Deflate64 stream into plain bytes on demand. The read loop first finishes a pending
 * match, then acts on the saved state: parse a block header, pass on a stored byte, or decode one
 * Huffman symbol. Input flows from the wrapped reader through an 8 KiB buffer and a bit buffer;
 * output goes to the caller and also into a 64 KiB ring that later matches copy from. Positions,
 * tables and counts live in the object, so a call can stop in the middle of a match or block and
 * the next one picks up there.
 */
#include "archive/inflate64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace dorvane::archive {
namespace {

constexpr int kMaxBits = 15;
constexpr int kMaxLitLen = 288;
constexpr int kMaxDist = 32;
// Has to stay a power of two: ring positions wrap by masking with kWindow - 1.
constexpr std::size_t kWindow = 65536;

// Indexed by symbol - 257, together with kLenExtra. Symbol 265 gives index 8: base 11 and 1 extra
// bit, so length 11 or 12. The last entry reaches 3 + 65535 = 65538.
constexpr std::array<std::uint16_t, 29> kLenBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLenExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The greatest distance is 49153 + 16383 = 65536, exactly kWindow.
constexpr std::array<std::uint32_t, 32> kDistBase{1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra{0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                  7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kClOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A code table without explicit code words: canonical codes follow from how many codes each length
// has and from the symbols sorted by length, then by value.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kMaxLitLen> symbol{};
};

// Canonical code from lengths. Over-subscribed sets are refused; an incomplete set is
// accepted only when it is a single code of length 1 (as deflate allows for distances).
bool build(Huffman& h, const std::uint8_t* lengths, int n) {
  h.count.fill(0);
  for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
  if (h.count[0] == n) return true;  // no codes: fine until one is used
  // left is the number of unused codes at the current length. Lengths {1, 2, 2} give 2 - 1 = 1,
  // then 2 - 2 = 0, a complete set; below zero, more codes are claimed than exist.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, kMaxBits + 1> offs{};
  // Starts at offs[1] = 0 and so leaves out count[0], the symbols that have no code.
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
  if (left > 0 && !(n - h.count[0] == 1 && h.count[1] == 1)) return false;
  return true;
}

class Inflate64Reader final : public ByteReader {
 public:
  explicit Inflate64Reader(std::unique_ptr<ByteReader> in)
      : m_in(std::move(in)),
        m_inbuf(std::make_unique<char[]>(8192)),
        m_window(std::make_unique<std::uint8_t[]>(kWindow)) {}

  // Returns fewer than len bytes only at the end of the stream, and 0 from then on. On an error
  // the count of bytes already placed in out by this call is lost.
  Result<std::size_t> read(char* out, std::size_t len) override {
    std::size_t produced = 0;
    while (produced < len) {
      if (m_copy_len > 0) {
        while (m_copy_len > 0 && produced < len) {
          // Copying byte by byte through put lets a match overlap its own output: distance 1
          // repeats the last byte. At distance 65536 the masked index is m_wpos itself, the oldest
          // byte, which is read before put overwrites it.
          std::uint8_t b = m_window[(m_wpos - m_copy_dist) & (kWindow - 1)];
          put(b);
          out[produced++] = static_cast<char>(b);
          --m_copy_len;
        }
        continue;
      }
      if (m_state == State::Done) break;
      if (m_state == State::Header) {
        auto st = block_header();
        if (!st) return fail(st.error());
        continue;
      }
      if (m_state == State::Stored) {
        if (m_stored_left == 0) {
          m_state = m_final ? State::Done : State::Header;
          continue;
        }
        auto b = byte();
        if (!b) return fail(b.error());
        put(*b);
        out[produced++] = static_cast<char>(*b);
        --m_stored_left;
        continue;
      }
      // Huffman-coded block
      auto sym = decode(m_lit);
      if (!sym) return fail(sym.error());
      if (*sym < 256) {
        put(static_cast<std::uint8_t>(*sym));
        out[produced++] = static_cast<char>(*sym);
        continue;
      }
      if (*sym == 256) {
        m_state = m_final ? State::Done : State::Header;
        continue;
      }
      int li = *sym - 257;
      // The fixed code also has symbols 286 and 287, which would index past the 29 table entries.
      if (li >= 29) return fail(bad("invalid literal/length code"));
      auto extra = bits(kLenExtra[li]);
      if (!extra) return fail(extra.error());
      std::uint32_t length = kLenBase[li] + *extra;
      auto dsym = decode(m_dist);
      if (!dsym) return fail(dsym.error());
      if (*dsym >= 32) return fail(bad("invalid distance code"));
      auto dextra = bits(kDistExtra[*dsym]);
      if (!dextra) return fail(dextra.error());
      std::uint32_t dist = kDistBase[*dsym] + *dextra;
      // m_total keeps a match from reaching back before the first byte produced, into window slots
      // not yet written.
      if (dist > kWindow || dist > m_total) return fail(bad("invalid distance too far back"));
      m_copy_len = length;
      m_copy_dist = dist;
    }
    return produced;
  }

 private:
  enum class State { Header, Stored, Huffman, Done };

  static std::string bad(std::string_view what) { return "invalid Deflate64 data: " + std::string(what); }

  void put(std::uint8_t b) {
    m_window[m_wpos] = b;
    m_wpos = (m_wpos + 1) & (kWindow - 1);
    // Counts the valid bytes in the window and stops at kWindow, however long the output grows.
    if (m_total < kWindow) ++m_total;
  }

  Result<std::uint8_t> byte() {
    if (m_bitcnt >= 8) {  // stored data after the header's bits: take whole bytes of the bit buffer first
      auto v = static_cast<std::uint8_t>(m_bitbuf & 0xff);
      m_bitbuf >>= 8;
      m_bitcnt -= 8;
      return v;
    }
    return raw_byte();
  }

  Result<std::uint8_t> raw_byte() {
    if (m_pos == m_len) {
      // Fetches up to 8192 bytes at once, so m_in may be read beyond the end of the compressed
      // stream. A byte is asked for only when the decoder needs one, which makes an empty read
      // here a truncated stream.
      auto got = m_in->read(m_inbuf.get(), 8192);
      if (!got) return fail(got.error());
      if (*got == 0) return fail("unexpected end of Deflate64 data");
      m_pos = 0;
      m_len = *got;
    }
    return static_cast<std::uint8_t>(m_inbuf[m_pos++]);
  }

  // Takes the next n bits, lowest first. At most 16 are asked for at once, so the 64-bit buffer
  // has ample room; n = 0 gives 0 without touching the input.
  Result<std::uint32_t> bits(int n) {
    while (m_bitcnt < n) {
      auto b = raw_byte();
      if (!b) return fail(b.error());
      m_bitbuf |= static_cast<std::uint64_t>(*b) << m_bitcnt;
      m_bitcnt += 8;
    }
    auto v = static_cast<std::uint32_t>(m_bitbuf & ((1ull << n) - 1));
    m_bitbuf >>= n;
    m_bitcnt -= n;
    return v;
  }

  // Reads a code bit by bit, first being the lowest code of the current length and index its place
  // in symbol. With lengths {1, 2, 2} and bits 1, 1: at length 1, code 1 is not below 0 + 1; at
  // length 2, code is 3, first 2 and index 1, so symbol[2] is the answer. A table without codes
  // fails after 15 bits.
  Result<int> decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      auto b = bits(1);
      if (!b) return fail(b.error());
      code |= static_cast<int>(*b);
      int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return fail(bad("invalid Huffman code"));
  }

  Status block_header() {
    if (m_final) {
      m_state = State::Done;
      return {};
    }
    auto head = bits(3);
    if (!head) return fail(head.error());
    m_final = (*head & 1) != 0;
    int type = static_cast<int>(*head >> 1);
    if (type == 0) {
      // Drop to the byte boundary, then LEN and its complement.
      m_bitbuf >>= (m_bitcnt & 7);
      // The shift above uses the old count, so the count must drop second. After a header that
      // began on a byte boundary, 5 bits are discarded.
      m_bitcnt -= (m_bitcnt & 7);
      std::uint8_t h[4];
      for (auto& b : h) {
        auto v = byte();
        if (!v) return fail(v.error());
        b = *v;
      }
      unsigned n = h[0] | (h[1] << 8);
      unsigned nn = h[2] | (h[3] << 8);
      // Both values are little-endian; a length of 5 must come with 0xfffa. Length 0 is valid and
      // leads straight to the next header.
      if (n != (~nn & 0xffff)) return fail(bad("invalid stored block lengths"));
      m_stored_left = n;
      m_state = State::Stored;
      return {};
    }
    if (type == 1) return fixed_tables();
    if (type == 2) return dynamic_tables();
    return fail(bad("invalid block type"));
  }

  Status fixed_tables() {
    std::uint8_t lengths[kMaxLitLen];
    int i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < 288; ++i) lengths[i] = 8;
    // The result can be ignored: these fixed lengths form complete sets, as do the 32 distance
    // codes of 5 bits.
    build(m_lit, lengths, 288);
    for (i = 0; i < 32; ++i) lengths[i] = 5;
    build(m_dist, lengths, 32);
    m_state = State::Huffman;
    return {};
  }

  Status dynamic_tables() {
    auto hlit = bits(5), hdist = bits(5), hclen = bits(4);
    if (!hlit) return fail(hlit.error());
    if (!hdist) return fail(hdist.error());
    if (!hclen) return fail(hclen.error());
    int nlen = static_cast<int>(*hlit) + 257, ndist = static_cast<int>(*hdist) + 1,
        ncode = static_cast<int>(*hclen) + 4;
    if (nlen > 286) return fail(bad("too many length codes"));
    std::uint8_t lengths[kMaxLitLen + kMaxDist]{};
    for (int i = 0; i < ncode; ++i) {
      auto v = bits(3);
      if (!v) return fail(v.error());
      // Lengths arrive in kClOrder, and those not sent keep the zero from the initializer, meaning
      // unused.
      lengths[kClOrder[i]] = static_cast<std::uint8_t>(*v);
    }
    Huffman cl;
    if (!build(cl, lengths, 19)) return fail(bad("invalid code lengths set"));
    std::memset(lengths, 0, sizeof lengths);
    int index = 0;
    // Literal and distance lengths form one sequence, so a repeat may run from the first table
    // into the second. The total is at most 286 + 32 = 318, within the array.
    while (index < nlen + ndist) {
      auto sym = decode(cl);
      if (!sym) return fail(sym.error());
      if (*sym < 16) {
        lengths[index++] = static_cast<std::uint8_t>(*sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      // Symbol 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18 writes
      // 11 to 138.
      if (*sym == 16) {
        if (index == 0) return fail(bad("invalid bit length repeat"));
        value = lengths[index - 1];
        auto r = bits(2);
        if (!r) return fail(r.error());
        repeat = 3 + static_cast<int>(*r);
      } else if (*sym == 17) {
        auto r = bits(3);
        if (!r) return fail(r.error());
        repeat = 3 + static_cast<int>(*r);
      } else {
        auto r = bits(7);
        if (!r) return fail(r.error());
        repeat = 11 + static_cast<int>(*r);
      }
      if (index + repeat > nlen + ndist) return fail(bad("invalid bit length repeat"));
      while (repeat-- > 0) lengths[index++] = value;
    }
    // Symbol 256 is the only way out of a Huffman block.
    if (lengths[256] == 0) return fail(bad("missing end-of-block code"));
    if (!build(m_lit, lengths, nlen)) return fail(bad("invalid literal/lengths set"));
    if (!build(m_dist, lengths + nlen, ndist)) return fail(bad("invalid distances set"));
    m_state = State::Huffman;
    return {};
  }

  std::unique_ptr<ByteReader> m_in;
  std::unique_ptr<char[]> m_inbuf;
  std::size_t m_pos = 0, m_len = 0;
  // The next unread bit is the lowest one; m_bitcnt tells how many are held.
  std::uint64_t m_bitbuf = 0;
  int m_bitcnt = 0;
  std::unique_ptr<std::uint8_t[]> m_window;
  std::size_t m_wpos = 0, m_total = 0;
  State m_state = State::Header;
  bool m_final = false;
  std::uint32_t m_stored_left = 0, m_copy_len = 0, m_copy_dist = 0;
  Huffman m_lit, m_dist;
};

}  // namespace

// The returned reader owns in, which must not be null, and first reads from it when asked for
// output.
std::unique_ptr<ByteReader> deflate64_reader(std::unique_ptr<ByteReader> in) {
  return std::make_unique<Inflate64Reader>(std::move(in));
}

}  // namespace dorvane::archive
