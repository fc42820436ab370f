#include "preview/preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "archive/kinds.h"
#include "archive/listing.h"
#include "core/json_text.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "preview/base64.h"
#include "preview/file_head.h"
#include "preview/hex_dump.h"

namespace dorvane::preview {
namespace {

struct ImageType {
  std::string_view ext;
  std::string_view mime;
};

constexpr ImageType kImages[] = {
    {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},  {"gif", "image/gif"},
    {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"ico", "image/x-icon"}, {"svg", "image/svg+xml"},
};

// The target of a symbolic link as written in it, or none when it cannot be read.
std::optional<std::string> link_target(const std::string& path) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string to_json_text(const Preview& p) {
  std::string out;
  out.reserve(p.text.size() + p.data_url.size() + 96);
  out += "{\"kind\":";
  append_json_string(out, p.kind);
  out += ",\"text\":";
  append_json_string(out, p.text);
  out += ",\"dataUrl\":";
  append_json_string(out, p.data_url);
  out += ",\"size\":";
  out += std::to_string(p.size);
  out += p.truncated ? ",\"truncated\":true}" : ",\"truncated\":false}";
  return out;
}

std::optional<std::string> preview_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // Only ASCII letters are lowered: every image extension is ASCII, and no character
  // outside ASCII lowers to one of theirs, so full case mapping would match the same names.
  std::string ext = lossy_utf8(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::optional<std::string_view> image_mime(std::string_view ext) {
  for (const auto& t : kImages)
    if (t.ext == ext) return t.mime;
  return std::nullopt;
}

bool looks_binary(std::string_view bytes) {
  return bytes.substr(0, PREVIEW_SNIFF_LEN).find('\0') != std::string_view::npos;
}

Result<Preview> read_preview(std::string_view path_text, bool hex) {
  const std::string path = files::normalize_path(path_text);
  if (path.find('\0') != std::string::npos) return fail(sys_error_text(EINVAL));

  Preview p;
  std::optional<archive::ArchivePath> inside;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    p.size = static_cast<std::uint64_t>(st.st_size);
  } else {
    const int stat_err = errno;
    inside = archive::split_archive_path(path);
    if (inside) {
      auto size = archive::find_archive_member(inside->archive, inside->inner);
      if (!size) return fail(std::move(size.error()));
      p.size = *size;
    } else {
      struct stat lst {};
      if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (auto target = link_target(path))
          return fail("This link points to " + lossy_utf8(*target) + ", which doesn't exist.");
      }
      return fail(sys_error_text(stat_err));
    }
  }

  const auto ext = preview_extension(path);
  const auto mime = ext ? image_mime(*ext) : std::nullopt;
  if (!hex && mime && p.size <= PREVIEW_IMAGE_MAX) {
    auto bytes = read_file_head(inside, path, PREVIEW_IMAGE_MAX);
    if (!bytes) return fail(std::move(bytes.error()));
    p.kind = "image";
    // The URL is built in place: a 40 MiB image already costs 53 MiB of Base64 text, and
    // a second copy of it would be pure waste.
    p.data_url.append("data:").append(*mime).append(";base64,");
    base64_append(p.data_url, *bytes);
    return p;
  }

  auto bytes = read_file_head(inside, path, PREVIEW_TEXT_MAX);
  if (!bytes) return fail(std::move(bytes.error()));
  if (!hex && !looks_binary(*bytes)) {
    p.kind = "text";
    p.text = lossy_utf8(*bytes);
    p.truncated = p.size > PREVIEW_TEXT_MAX;
    return p;
  }
  p.kind = "hex";
  p.text = hex_dump(std::string_view(*bytes).substr(0, PREVIEW_HEX_MAX));
  p.truncated = p.size > PREVIEW_HEX_MAX;
  return p;
}

}  // namespace dorvane::preview
