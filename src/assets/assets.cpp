// Serving the embedded page: lookup by key and brotli decoding on each request. The table is
// constant and the decoder keeps no state between calls, so every function here may be called
// from any thread.
#include "assets/assets.h"

#include <brotli/decode.h>

#include "assets/table.h"

namespace dorvane::assets {

std::span<const Asset> all_assets() { return {table::kAssets, table::kAssetCount}; }

const Asset* find_asset(std::string_view key) {
  for (const Asset& a : all_assets()) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  // The plain size is known, so the output is allocated once and a stream that would decode
  // to more (or less) than that is refused rather than trusted.
  std::string out(asset.plain_size, '\0');
  size_t decoded = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                                        reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) return std::nullopt;
  return out;
}

std::string_view content_security_policy() {
  // The command bridge is a script-message channel, not a fetch, so connect-src names no
  // HTTP endpoint; "ipc:" stays for the shell's command channel scheme and "audio:" is the
  // scheme that serves audio files to the player.
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
         "connect-src 'self' ipc: audio:";
}

}  // namespace dorvane::assets
