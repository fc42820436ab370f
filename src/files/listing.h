#pragma once
// Folder listings: one DirEntry per entry, in the order the folder gives them. Runs on a
// task thread; nothing here keeps state between calls, so listings run side by side.
#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dorvane::files {

// One folder entry. For a symbolic link whose target exists, type, size, time and mode
// are the target's; isLink stays true. An entry whose status cannot be read has both
// flags false and zeros elsewhere.
struct DirEntry {
  std::string name;  // valid UTF-8 (repaired)
  bool is_dir = false;
  bool is_link = false;
  uint64_t size = 0;  // 0 for folders
  int64_t mtime = 0;  // whole seconds since 1970, may be negative
  uint32_t mode = 0;  // type and permission bits
};

struct DirListing {
  std::string path;  // the normalised folder
  std::vector<DirEntry> entries;
  std::optional<uint64_t> free;        // bytes writable by ordinary users, none when unknown
  std::optional<std::string> archive;  // the archive file when the folder lies inside one
  uint64_t unsafe = 0;                 // entries of that archive left out as unsafe
};

// Builds the entry for the file at full_path (raw bytes), shown under name.
DirEntry make_entry(const std::string& full_path, std::string name);

// The entries of an open folder stream, in the order it yields them; names starting with
// "." are left out unless show_hidden. The status of each entry is read relative to the
// stream's descriptor with its raw name bytes. An entry the stream cannot read ends the
// reading; an entry gone before its status was read is listed with zeros.
std::vector<DirEntry> read_dir_entries(DIR* dir, bool show_hidden);

// Lists the folder the page named (normalised here). Fails with "{path}: {error}".
Result<DirListing> list_dir(std::string_view path, bool show_hidden);

// The answer's JSON text, keys in the page's order: path, entries, free, archive, and
// unsafe only when above 0; each entry name, isDir, isLink, size, mtime, mode. Written directly rather than through a
// JSON tree: a folder may hold a million entries.
std::string to_json_text(const DirListing& listing);

// list_dir and to_json_text in one: the same text, byte for byte, written while the
// folder is read (its names a megabyte of them at a time, straight from the system), so
// that no list of entries is kept beside the text and the text is never held twice. Same
// errors as list_dir.
Result<std::string> list_dir_json(std::string_view path, bool show_hidden);

}  // namespace dorvane::files
