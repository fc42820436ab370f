#pragma once
// read_preview: a bounded look into one file on disk or one archive member, for the
// viewer and quick view: an image as a data URL, the start of a text, or a hexadecimal
// dump of the start of a binary file. Runs on the calling (task) thread and blocks it on
// the disk; calls share nothing and take no lock. An image on disk is encoded as it is
// read, a small buffer at a time; of a text, or of an archive member, at most
// PREVIEW_IMAGE_MAX bytes are ever held. Failures are one text: the system's ("... (os error N)"), the
// archive layer's for members, the dangling-link message, or the refusal of a special
// file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dorvane::preview {

inline constexpr std::uint64_t PREVIEW_IMAGE_MAX = 41943040;  // 40 MiB
inline constexpr std::uint64_t PREVIEW_TEXT_MAX = 2097152;    // 2 MiB
inline constexpr std::uint64_t PREVIEW_HEX_MAX = 262144;      // 256 KiB
inline constexpr std::size_t PREVIEW_SNIFF_LEN = 8000;

struct Preview {
  std::string kind;  // "text", "hex" or "image"
  std::string text;
  std::string data_url;
  std::uint64_t size = 0;
  bool truncated = false;
};

// The answer's JSON text, written directly, not built into a tree first.
std::string to_json_text(const Preview& p);

// The path is normalised first. A path with no status on disk that runs through an
// archive names a member; `hex` asks for the dump whatever the content.
Result<Preview> read_preview(std::string_view path, bool hex);

// Appends to out the text to_json_text(read_preview(path, hex)) would give, without holding
// the image's bytes or its data URL beside it: the data URL is encoded into out while the
// file is read. Whether every character appended is known to be ASCII (an image's always
// is); on failure out is left as it was and the failure is read_preview's.
Result<bool> append_preview_json(std::string& out, std::string_view path, bool hex);

// The lower-cased extension of a normalised path's last name, none for ".png", ".." or "/".
std::optional<std::string> preview_extension(std::string_view path);

// The MIME type of an image extension, or none.
std::optional<std::string_view> image_mime(std::string_view ext);

// Whether the bytes count as binary: a zero byte among the first PREVIEW_SNIFF_LEN.
bool looks_binary(std::string_view bytes);

}  // namespace dorvane::preview
