/*
 * Builds the JSON texts that carry a command's outcome and can rewrite such a text as pure ASCII.
 * An answer is spliced in as finished JSON text, while error texts and addresses go through a Json
 * object that does the quoting. A large answer is instead written behind kOkEnvelopeHead by the
 * caller and finished by close_ok_envelope.
 */
#include "commands/envelope.h"

#include <cstdint>
#include <cstring>

#include "core/json.h"

namespace dorvane::commands {
namespace {

// The replace handler matters: by default dump throws on invalid UTF-8.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string ok_envelope(std::string_view json_text) {
  // Sized once: a listing's answer runs to megabytes, and growing it would copy it twice.
  std::string out;
  // Six characters go before the answer and one brace after it.
  out.reserve(json_text.size() + 7);
  out += "{\"ok\":";
  out += json_text;
  out += '}';
  return out;
}

std::string fetch_envelope(std::string_view address) {
  Json j = Json::object();
  j["at"] = std::string(address);
  return json_text(j);
}

// ascii must hold for the whole text: when it is set, nothing is scanned.
std::string close_ok_envelope(std::string head_and_answer, bool ascii) {
  head_and_answer.push_back('}');
  if (ascii) return head_and_answer;
  return ascii_json(std::move(head_and_answer));
}

std::string err_envelope(std::string_view text) {
  Json j = Json::object();
  j["err"] = std::string(text);
  return json_text(j);
}

std::string ascii_json(std::string json_text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(json_text.data());
  const size_t size = json_text.size();
  size_t first = 0;
  // 32 bytes at a time, then eight, while they are all ASCII: most answers are, and are kept
  // as they are; an image's runs to 53 MiB.
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  while (first + 32 <= size) {
    uint64_t w[4];
    // memcpy reads the words at any alignment.
    std::memcpy(w, bytes + first, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & kHigh) break;
    first += 32;
  }
  while (first + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, bytes + first, 8);
    if (word & kHigh) break;
    first += 8;
  }
  while (first < size && bytes[first] < 0x80) ++first;
  if (first == size) return json_text;

  std::string out;
  out.reserve(size + size / 8);
  out.append(json_text, 0, first);
  const auto escape = [&out](uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char text[6] = {
        '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(text, sizeof text);
  };
  for (size_t i = first; i < size;) {
    size_t ascii_end = i;
    while (ascii_end < size && bytes[ascii_end] < 0x80) ++ascii_end;
    out.append(json_text, i, ascii_end - i);
    i = ascii_end;
    if (i == size) break;
    // The length of the sequence and the range its code point must fall in.
    const unsigned char b = bytes[i];
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    // C0, C1 and F5 up start no valid sequence, so len stays 0 for them. C3 A9 gives 3 << 6 |
    // 0x29, which is 0xE9.
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
    bool valid = len > 0 && i + len <= size;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF.
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      escape(0xFFFD);
      // Only one byte is passed over, so a valid character right after a broken lead byte is kept.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      escape(0xD800 + ((cp - 0x10000) >> 10));
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      escape(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace dorvane::commands
