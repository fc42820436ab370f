#include "system/places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/unique_fd.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "system/text_trim.h"

namespace dorvane::system {
namespace {

// Partition types never offered as volumes: EFI System, BIOS boot, Microsoft reserved and
// Windows recovery.
constexpr std::array<std::string_view, 4> kHiddenPartTypes = {
    "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "21686148-6449-6e6f-744e-656564454649",
    "e3c9e316-0b5c-4db8-817d-f92df00215ae", "de94bba4-06d1-4d40-a16a-bfd50179d6ac"};

constexpr std::array<std::string_view, 5> kMemberTypes = {"swap", "LVM2_member", "linux_raid_member", "zfs_member",
                                                          "bcache"};

constexpr std::array<std::string_view, 3> kMediaPrefixes = {"/media/", "/mnt/", "/run/media/"};

// The whole file as valid UTF-8, or none. Only regular files (and the kernel's /proc
// files, which are regular too) are read: a FIFO planted under the name would otherwise
// hold the window.
std::optional<std::string> read_text_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    break;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Lines at each LF, the one CR that ends a line dropped; a last line without LF counts,
// and so does a CR that ends it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view line = text.substr(i, j - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    i = j + 1;
  }
  return lines;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool listed(const std::vector<Place>& list, std::string_view path) {
  for (const Place& p : list)
    if (p.path == path) return true;
  return false;
}

void add_place(std::vector<Place>& list, std::string name, std::string_view path, const char* kind) {
  std::string text = lossy_utf8(path);
  if (!is_folder(text) || listed(list, text)) return;
  list.push_back(Place{std::move(name), std::move(text), kind, std::nullopt, false, false, ""});
}

// The last name of a path, as a path library sees it: trailing slashes and "." ignored,
// nothing for the root or a path ending in "..".
std::string last_component(std::string_view path) {
  std::string_view last;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") last = part;
    i = j + 1;
  }
  return last == ".." ? std::string() : lossy_utf8(last);
}

bool is_media(std::string_view mount_point) {
  for (auto prefix : kMediaPrefixes)
    if (mount_point.starts_with(prefix)) return true;
  return false;
}

// A block device worth offering as a volume that is not mounted.
bool offered_as_volume(const BlockTree& tree, const Block& r) {
  if (!r.fstype) return false;
  if (r.parttype) {
    std::string lower = *r.parttype;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto hidden : kHiddenPartTypes)
      if (lower == hidden) return false;
  }
  if (r.mountpoint) return false;
  if (r.type == "disk" || *r.fstype == "crypto_LUKS") {
    // A whole disk with partitions, or an unlocked container whose cleartext device is
    // listed on its own.
    if (tree.has_children(r)) return false;
  }
  for (auto member : kMemberTypes)
    if (*r.fstype == member) return false;
  return r.type == "part" || r.type == "disk" || r.type == "loop" || r.type == "crypt";
}

}  // namespace

std::string decode_mount_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '7'; };
    if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const unsigned v = (text[i + 1] - '0') * 64u + (text[i + 2] - '0') * 8u + (text[i + 3] - '0');
      if (v <= 255) {
        // The character with that code point, written as UTF-8.
        if (v < 0x80) {
          out += static_cast<char>(v);
        } else {
          out += static_cast<char>(0xC0 | (v >> 6));
          out += static_cast<char>(0x80 | (v & 0x3F));
        }
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<std::optional<std::string>> parse_user_dirs(std::string_view text, std::string_view home) {
  static constexpr std::array<std::string_view, 4> kKeys = {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
                                                            "XDG_PICTURES_DIR"};
  std::vector<std::optional<std::string>> found(kKeys.size());
  std::array<bool, kKeys.size()> decided{};
  for (std::string_view line : split_lines(text)) {
    line = trim_white_space(line);
    if (line.starts_with('#')) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, eq));
    const std::string_view value = trim_white_space(line.substr(eq + 1));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    const std::string_view raw = value.substr(1, value.size() - 2);
    for (size_t k = 0; k < kKeys.size(); ++k) {
      if (key != kKeys[k] || decided[k]) continue;
      const bool below_home = raw.starts_with("$HOME/");
      if (!below_home && !raw.starts_with('/')) break;  // not a usable value; a later line may be
      std::string unescaped;
      const std::string_view rest = below_home ? raw.substr(6) : raw;
      for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        unescaped += rest[i];
      }
      decided[k] = true;
      // "$HOME/" alone names the home folder itself, which is already listed.
      if (below_home && unescaped.empty()) break;
      found[k] = below_home ? files::join_path(home, unescaped) : unescaped;
      break;
    }
  }
  return found;
}

std::vector<Bookmark> parse_bookmarks(std::string_view text) {
  std::vector<Bookmark> out;
  for (std::string_view line : split_lines(text)) {
    const size_t blank = line.find(' ');
    const std::string_view address = line.substr(0, blank);
    const std::string_view label = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (!address.starts_with("file://")) continue;
    // No host part is recognised: everything after the scheme is the path.
    std::string path = files::decode_percent_escapes(address.substr(7));
    std::string name = label.empty() ? last_component(path) : std::string(label);
    out.push_back(Bookmark{std::move(name), std::move(path)});
  }
  return out;
}

std::vector<MountLine> parse_mounts(std::string_view text) {
  std::vector<MountLine> out;
  for (std::string_view line : split_lines(text)) {
    const auto fields = split_white_space(line);
    if (fields.size() < 2) continue;
    out.push_back(MountLine{std::string(fields[0]), decode_mount_escapes(fields[1])});
  }
  return out;
}

PlaceSources real_place_sources() {
  PlaceSources s;
  s.home = files::home_dir();
  s.config_dir = files::config_dir();
  s.block_devices = [] { return run_lsblk(kLsblkTimeLimit); };
  return s;
}

std::vector<Place> list_places(const PlaceSources& from) {
  std::vector<Place> list;
  const std::string home = from.home.value_or("/");
  add_place(list, "Home", home, "home");

  if (from.home && from.config_dir) {
    static constexpr std::array<const char*, 4> kNames = {"Desktop", "Documents", "Downloads", "Pictures"};
    if (auto text = read_text_file(files::join_path(*from.config_dir, "user-dirs.dirs"))) {
      const auto dirs = parse_user_dirs(*text, home);
      for (size_t k = 0; k < kNames.size(); ++k)
        if (dirs[k]) add_place(list, kNames[k], *dirs[k], "folder");
    }
  }

  add_place(list, "Trash", files::join_path(home, ".local/share/Trash/files"), "trash");
  add_place(list, "File System", "/", "drive");

  // Always below the home folder, whatever XDG_CONFIG_HOME says: that is where GTK keeps it.
  if (auto text = read_text_file(files::join_path(home, ".config/gtk-3.0/bookmarks")))
    for (auto& b : parse_bookmarks(*text)) add_place(list, std::move(b.name), b.path, "bookmark");

  const std::vector<Block> rows = from.block_devices ? from.block_devices() : std::vector<Block>{};
  // Every row is asked about: the parents are looked up by name, not by a pass over all.
  const BlockTree tree(rows);

  if (auto text = read_text_file(from.mounts_file)) {
    for (const MountLine& m : parse_mounts(*text)) {
      const bool media = is_media(m.mount_point);
      const bool used = media || (m.device.starts_with("/dev/") && m.mount_point != "/" &&
                                  !m.mount_point.starts_with("/boot") && !m.mount_point.starts_with("/snap"));
      if (!used || !is_folder(m.mount_point) || listed(list, m.mount_point)) continue;
      Place p;
      p.name = last_component(m.mount_point);
      if (p.name.empty()) p.name = m.mount_point;
      p.path = m.mount_point;
      p.kind = "drive";
      if (const Block* r = tree.find(m.device)) {
        VolumeText t = describe_volume(tree, *r);
        p.name = std::move(t.name);
        p.detail = std::move(t.detail);
      }
      if (media) {
        p.device = m.device;
        p.removable = is_removable_device(tree, m.device);
      }
      list.push_back(std::move(p));
    }
  }

  for (const Block& r : rows) {
    if (!offered_as_volume(tree, r)) continue;
    VolumeText t = describe_volume(tree, r);
    list.push_back(Place{std::move(t.name), "", "volume", r.path, is_removable_device(tree, r.path),
                         *r.fstype == "crypto_LUKS", std::move(t.detail)});
  }
  return list;
}

Json to_json(const Place& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["path"] = p.path;
  j["kind"] = p.kind;
  j["device"] = p.device ? Json(*p.device) : Json(nullptr);
  j["removable"] = p.removable;
  j["encrypted"] = p.encrypted;
  j["detail"] = p.detail;
  return j;
}

Json to_json(const std::vector<Place>& places) {
  Json j = Json::array();
  for (const Place& p : places) j.push_back(to_json(p));
  return j;
}

}  // namespace dorvane::system
