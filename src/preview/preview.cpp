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

namespace {

// What a path names, found before anything is read.
struct Target {
  std::string path;  // normalised
  std::optional<archive::ArchivePath> inside;
  std::uint64_t size = 0;
  std::optional<std::string_view> mime;  // for an image small enough to show as one
};

Result<Target> find_target(std::string_view path_text, bool hex) {
  Target t;
  t.path = files::normalize_path(path_text);
  const std::string& path = t.path;
  if (path.find('\0') != std::string::npos) return fail(sys_error_text(EINVAL));

  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    t.size = static_cast<std::uint64_t>(st.st_size);
  } else {
    const int stat_err = errno;
    t.inside = archive::split_archive_path(path);
    if (t.inside) {
      auto size = archive::find_archive_member(t.inside->archive, t.inside->inner);
      if (!size) return fail(std::move(size.error()));
      t.size = *size;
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
  if (!hex && mime && t.size <= PREVIEW_IMAGE_MAX) t.mime = mime;
  return t;
}

// Appends the data URL of an image target, encoded while the file is read.
Status append_data_url(std::string& out, const Target& t) {
  const std::size_t start = out.size();
  out.append("data:").append(*t.mime).append(";base64,");
  auto encoded = append_file_base64(out, t.inside, t.path, PREVIEW_IMAGE_MAX, t.size);
  if (!encoded) out.resize(start);
  return encoded;
}

// The text or dump of a target that is not shown as an image.
Result<Preview> read_text_or_dump(const Target& t, bool hex) {
  Preview p;
  p.size = t.size;
  auto bytes = read_file_head(t.inside, t.path, PREVIEW_TEXT_MAX);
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

}  // namespace

Result<Preview> read_preview(std::string_view path_text, bool hex) {
  auto t = find_target(path_text, hex);
  if (!t) return fail(std::move(t.error()));
  if (!t->mime) return read_text_or_dump(*t, hex);
  Preview p;
  p.kind = "image";
  p.size = t->size;
  auto url = append_data_url(p.data_url, *t);
  if (!url) return fail(std::move(url.error()));
  return p;
}

Result<bool> append_preview_json(std::string& out, std::string_view path, bool hex) {
  auto t = find_target(path, hex);
  if (!t) return fail(std::move(t.error()));
  if (!t->mime) {
    auto p = read_text_or_dump(*t, hex);
    if (!p) return fail(std::move(p.error()));
    out += to_json_text(*p);
    return false;
  }
  // The same text as to_json_text gives, with the data URL written in place: its characters
  // (a MIME type and Base64) need no escaping. Sized once for the whole answer.
  const std::size_t start = out.size();
  out.reserve(start + 128 + base64_length(static_cast<std::size_t>(t->size)));
  out += R"({"kind":"image","text":"","dataUrl":")";
  auto url = append_data_url(out, *t);
  if (!url) {
    out.resize(start);
    return fail(std::move(url.error()));
  }
  out += R"(","size":)";
  out += std::to_string(t->size);
  out += R"(,"truncated":false})";
  return true;
}

}  // namespace dorvane::preview
