#pragma once
// The places menu's list: home, the user folders, the Trash, the root, the GTK bookmarks,
// mounted drives and block devices that are not mounted. Built anew on every call.
//
// Thread: the user-interface thread. It reads three small files and waits for "lsblk",
// which is given kLsblkTimeLimit and then killed, so a hung device cannot freeze the
// window. It never fails: a source that cannot be read contributes nothing.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "system/block_devices.h"

namespace dorvane::system {

inline constexpr std::chrono::milliseconds kLsblkTimeLimit{2000};

struct Place {
  std::string name;
  std::string path;  // "" for a volume
  std::string kind;  // "home", "folder", "trash", "drive", "bookmark" or "volume"
  std::optional<std::string> device;
  bool removable = false;
  bool encrypted = false;
  std::string detail;
};

// Where the list comes from. The program uses the real ones; tests hand in their own.
struct PlaceSources {
  std::optional<std::string> home;        // none: "/" serves
  std::optional<std::string> config_dir;  // where user-dirs.dirs lies
  std::string mounts_file = "/proc/mounts";
  std::function<std::vector<Block>()> block_devices;
};

PlaceSources real_place_sources();

std::vector<Place> list_places(const PlaceSources& from);
inline std::vector<Place> list_places() { return list_places(real_place_sources()); }

Json to_json(const Place& p);
Json to_json(const std::vector<Place>& places);

// --- the readers, pure ---------------------------------------------------------------------

// The four user folders in the order Desktop, Documents, Downloads, Pictures; none where the
// file names none (or names "$HOME/" alone). Values are "$HOME/…" or absolute, in double
// quotes; backslash escapes are removed; the first usable line for a name counts.
std::vector<std::optional<std::string>> parse_user_dirs(std::string_view text, std::string_view home);

struct Bookmark {
  std::string name;
  std::string path;
};
// Only file:// addresses; the label (after the first blank, untrimmed) or else the path's
// last name is the name.
std::vector<Bookmark> parse_bookmarks(std::string_view text);

struct MountLine {
  std::string device;
  std::string mount_point;  // with \ooo escapes decoded
};
std::vector<MountLine> parse_mounts(std::string_view text);

// Undoes the kernel's escapes in a mount point: a backslash and three octal digits worth
// at most 255 become that character (\040 a blank); any other backslash stays.
std::string decode_mount_escapes(std::string_view text);

}  // namespace dorvane::system
