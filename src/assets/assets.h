#pragma once
// The page's six files, built into the program brotli-compressed, and the content
// security policy under which the page runs. The table is generated at build time from
// ui/ by tools/embed_assets.
// Any thread: the table is constant and decoding keeps no state. An unknown key finds
// nothing and stored data that does not decode gives none; nothing else fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorvane::assets {

struct Asset {
  std::string_view key;   // "/index.html", "/style.css", "/app.js", "/audio-worker.js", ...
  std::string_view mime;  // "text/html", "text/css", "text/javascript", "image/png"
  std::span<const uint8_t> brotli;
  size_t plain_size;
};

std::span<const Asset> all_assets();
const Asset* find_asset(std::string_view key);

// The plain bytes of an asset, or none when its stored data does not decode.
std::optional<std::string> decompress(const Asset& asset);

// The four directives, in order, sent with index.html.
std::string_view content_security_policy();

}  // namespace dorvane::assets
