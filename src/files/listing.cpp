#include "files/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/json_text.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "files/fs_util.h"
#include "files/paths.h"

namespace dorvane::files {
namespace {

void fill_from(DirEntry& e, const struct stat& st) {
  e.is_dir = S_ISDIR(st.st_mode);
  e.size = e.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  e.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  e.mode = static_cast<uint32_t>(st.st_mode);
}

// The entry for `raw` inside the folder dir_fd (or a whole path with AT_FDCWD): its own
// status, replaced by the target's for a link whose target can be read.
DirEntry entry_at(int dir_fd, const char* raw, std::string name) {
  DirEntry e;
  e.name = std::move(name);
  struct stat st {};
  if (::fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
  if (S_ISLNK(st.st_mode)) {
    e.is_link = true;
    struct stat target {};
    if (::fstatat(dir_fd, raw, &target, 0) == 0) st = target;
  }
  fill_from(e, st);
  return e;
}

std::string utf8_name(const char* raw) {
  std::string_view bytes(raw);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return lossy_utf8(bytes);
}

template <class N>
void append_number(std::string& out, N n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

DirEntry make_entry(const std::string& full_path, std::string name) {
  return entry_at(AT_FDCWD, full_path.c_str(), std::move(name));
}

std::vector<DirEntry> read_dir_entries(DIR* dir, bool show_hidden) {
  std::vector<DirEntry> out;
  const int fd = ::dirfd(dir);
  for (;;) {
    const dirent* de = ::readdir(dir);
    if (de == nullptr) break;
    const char* raw = de->d_name;
    if (raw[0] == '.') {
      if (!show_hidden) continue;
      if (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')) continue;
    }
    out.push_back(entry_at(fd, raw, utf8_name(raw)));
  }
  return out;
}

Result<DirListing> list_dir(std::string_view path, bool show_hidden) {
  if (auto refused = nul_path_error(path)) return fail(std::move(*refused));
  const std::string p = normalize_path(path);

  // Paths that run through an archive file are answered from the archive's listing by
  // the archive reader; every other path that is not a folder reaches the open below,
  // whose failure tells the page why.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(path_error_text(p, errno));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail(path_error_text(p, errno));
  fd.release();  // the stream owns it now

  DirListing listing;
  listing.path = lossy_utf8(p);
  listing.entries = read_dir_entries(dir, show_hidden);
  struct statvfs vfs {};
  if (::fstatvfs(::dirfd(dir), &vfs) == 0)
    listing.free = static_cast<uint64_t>(vfs.f_frsize) * static_cast<uint64_t>(vfs.f_bavail);
  ::closedir(dir);
  return listing;
}

std::string to_json_text(const DirListing& listing) {
  // Reserve the whole text up front: growing a string of a hundred megabytes by doubling
  // would hold two copies at once.
  size_t size = 64 + listing.path.size() + (listing.archive ? listing.archive->size() : 0);
  for (const DirEntry& e : listing.entries) size += e.name.size() + 112;
  std::string out;
  out.reserve(size);

  out.append("{\"path\":");
  append_json_string(out, listing.path);
  out.append(",\"entries\":[");
  bool first = true;
  for (const DirEntry& e : listing.entries) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"name\":");
    append_json_string(out, e.name);
    out.append(e.is_dir ? ",\"isDir\":true" : ",\"isDir\":false");
    out.append(e.is_link ? ",\"isLink\":true" : ",\"isLink\":false");
    out.append(",\"size\":");
    append_number(out, e.size);
    out.append(",\"mtime\":");
    append_number(out, e.mtime);
    out.append(",\"mode\":");
    append_number(out, e.mode);
    out.push_back('}');
  }
  out.append("],\"free\":");
  if (listing.free)
    append_number(out, *listing.free);
  else
    out.append("null");
  out.append(",\"archive\":");
  if (listing.archive)
    append_json_string(out, *listing.archive);
  else
    out.append("null");
  out.push_back('}');
  return out;
}

}  // namespace dorvane::files
