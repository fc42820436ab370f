/*
 * Reads lsblk's JSON into Block rows and derives from them what a places list shows: parents,
 * removability, names and descriptions. run_lsblk captures the output and hands it to parse_lsblk,
 * which gives all rows or none. BlockTree then indexes the rows by views and pointers into them,
 * so the vector must stay unchanged while a tree or its answers are in use. describe_volume and
 * is_removable_device both walk BlockTree::chain upwards from a row; their vector overloads build
 * a tree for that one call.
 */
#include "system/block_devices.h"

#include <set>

#include <fmt/format.h>

#include "core/json.h"
#include "system/process.h"
#include "system/text_trim.h"

namespace dorvane::system {
namespace {

// lsblk prints a few hundred bytes per device; anything near this is not lsblk.
constexpr size_t kMaxOutput = 16u << 20;

// Reads an optional text field: absent or null is none, a string is the value, anything
// else makes the row unreadable.
bool read_text(const Json& row, const char* key, std::optional<std::string>& out) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Stricter than read_text: null is no boolean, so it makes the row unreadable. An absent key
// leaves out as it was, which for a Block is false.
bool read_flag(const Json& row, const char* key, bool& out) {
  const auto it = row.find(key);
  if (it == row.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<Block> read_row(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  Block b;
  const auto path = row.find("path");
  const auto type = row.find("type");
  if (path == row.end() || !path->is_string() || type == row.end() || !type->is_string()) return std::nullopt;
  b.path = path->get<std::string>();
  b.type = type->get<std::string>();
  // A null or absent size is kept as none, which describe_volume later shows as "0 MB".
  if (const auto size = row.find("size"); size != row.end() && !size->is_null()) {
    // Only a non-negative integer: the reader keeps those apart from negative ones and
    // from fractions (1.0 is a fraction here).
    if (!size->is_number_unsigned()) return std::nullopt;
    b.size = size->get<uint64_t>();
  }
  if (!read_text(row, "label", b.label) || !read_text(row, "mountpoint", b.mountpoint) ||
      !read_text(row, "fstype", b.fstype) || !read_text(row, "pkname", b.pkname) ||
      !read_text(row, "parttype", b.parttype) || !read_text(row, "tran", b.tran) ||
      !read_text(row, "vendor", b.vendor) || !read_text(row, "model", b.model) ||
      !read_flag(row, "hotplug", b.hotplug) || !read_flag(row, "rm", b.rm))
    return std::nullopt;
  return b;
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters and the locale play no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Without a model there is no text, even when a vendor is known. Vendor "SanDisk" and model
// "Ultra" give "SanDisk Ultra".
std::optional<std::string> maker_text(const Block& drive) {
  std::string_view vendor = drive.vendor ? trim_white_space(*drive.vendor) : std::string_view();
  while (!vendor.empty() && vendor.back() == '-') vendor.remove_suffix(1);
  // Trailing dashes are gone by now, so "Generic-" counts as a placeholder too. The comparison is
  // case-sensitive.
  const bool no_vendor = vendor.empty() || vendor == "Generic" || vendor == "ATA" || vendor == "USB";
  const std::string_view model = drive.model ? trim_white_space(*drive.model) : std::string_view();
  if (model.empty()) return std::nullopt;
  if (no_vendor) return std::string(model);
  // Keeps the maker from showing twice: vendor "Kingston" with model "KINGSTON SA400" gives the
  // model alone.
  if (ascii_lower(model).starts_with(ascii_lower(vendor))) return std::string(model);
  return fmt::format("{} {}", vendor, model);
}

// Types without a word of their own, such as ext4, pass through unchanged; the empty result makes
// describe_volume leave the part out.
std::string file_system_word(const std::optional<std::string>& fstype) {
  if (!fstype) return "";
  if (*fstype == "vfat") return "FAT";
  if (*fstype == "ntfs" || *fstype == "ntfs3") return "NTFS";
  if (*fstype == "exfat") return "exFAT";
  if (*fstype == "iso9660") return "CD/DVD image";
  if (*fstype == "crypto_LUKS") return "encrypted";
  return *fstype;
}

}  // namespace

std::optional<std::vector<Block>> parse_lsblk(std::string_view output) {
  // The reader keeps the last of two equal keys without a word, so every object's keys
  // are watched while it is read.
  std::vector<std::set<std::string>> open_objects;
  // Set once and never cleared; parsing goes on to the end and the result is refused afterwards.
  bool duplicate = false;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      // Back to the enclosing object's keys. With one set per open object, two rows may each have
      // a "path", but one row may not have it twice.
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    // Returning false would drop the value from the document.
    return true;
  };
  // With exceptions off, malformed input comes back as a discarded value, tested on the next line.
  const Json doc = Json::parse(output, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;
  const auto list = doc.find("blockdevices");
  if (list == doc.end() || !list->is_array()) return std::nullopt;
  std::vector<Block> rows;
  rows.reserve(list->size());
  for (const Json& r : *list) {
    auto b = read_row(r);
    if (!b) return std::nullopt;
    rows.push_back(std::move(*b));
  }
  return rows;
}

std::vector<Block> run_lsblk(std::optional<std::chrono::milliseconds> limit) {
  Launch how{kLsblkArgs, ChildStream::Null, ChildStream::Pipe, ChildStream::Pipe, ""};
  auto run = run_capture(std::move(how), limit, kMaxOutput);
  // Output that reaches the cap may have been cut short, so it is refused unparsed.
  if (!run || run->timed_out || run->out.size() >= kMaxOutput) return {};
  auto rows = parse_lsblk(run->out);
  return rows ? std::move(*rows) : std::vector<Block>{};
}

// The view points into row.path and is valid only as long as that string. A path without "/" is
// returned whole.
std::string_view kernel_name(const Block& row) {
  const std::string_view p = row.path;
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Scans all rows on each call; BlockTree::parent gives the same answer by lookup, as both take the
// first match.
const Block* parent_of(const std::vector<Block>& rows, const Block& row) {
  if (!row.pkname) return nullptr;
  for (const Block& r : rows)
    if (kernel_name(r) == *row.pkname) return &r;
  return nullptr;
}

BlockTree::BlockTree(const std::vector<Block>& rows) : m_rows(rows) {
  m_by_kernel_name.reserve(rows.size());
  m_by_path.reserve(rows.size());
  for (const Block& r : rows) {
    m_by_kernel_name.emplace(kernel_name(r), &r);  // the first row of a name stays
    m_by_path.emplace(r.path, &r);
    // Several partitions of one disk add its name once.
    if (r.pkname) m_parent_names.insert(*r.pkname);
  }
}

const Block* BlockTree::parent(const Block& row) const {
  if (!row.pkname) return nullptr;
  const auto it = m_by_kernel_name.find(*row.pkname);
  return it == m_by_kernel_name.end() ? nullptr : it->second;
}

const Block* BlockTree::find(std::string_view path) const {
  const auto it = m_by_path.find(path);
  return it == m_by_path.end() ? nullptr : it->second;
}

bool BlockTree::has_children(const Block& row) const { return m_parent_names.contains(kernel_name(row)); }

// The row itself comes first, so the chain is never empty. Two rows naming each other as parent
// would alternate until 64 entries are reached.
std::vector<const Block*> BlockTree::chain(const Block& row) const {
  std::vector<const Block*> chain{&row};
  while (chain.size() < kMaxDeviceChain) {
    const Block* up = parent(*chain.back());
    if (up == nullptr) break;
    chain.push_back(up);
  }
  return chain;
}

// A partition with both flags false still counts when its disk has one set.
bool is_removable_device(const BlockTree& tree, std::string_view device) {
  const Block* r = tree.find(device);
  if (r == nullptr) return false;
  for (const Block* b : tree.chain(*r))
    if (b->rm || b->hotplug) return true;
  return false;
}

bool is_removable_device(const std::vector<Block>& rows, std::string_view device) {
  return is_removable_device(BlockTree(rows), device);
}

// The unit is chosen before rounding, so 999,999,999 bytes give "1000 MB", while 1,000,000,000
// give "1 GB".
std::string size_text(uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000'000ull) return fmt::format("{:.1f} TB", b / 1e12);
  if (bytes >= 1'000'000'000ull) return fmt::format("{:.0f} GB", b / 1e9);
  return fmt::format("{:.0f} MB", b / 1e6);
}

VolumeText describe_volume(const std::vector<Block>& rows, const Block& row) {
  return describe_volume(BlockTree(rows), row);
}

VolumeText describe_volume(const BlockTree& tree, const Block& row) {
  const auto chain = tree.chain(row);
  // The nearest disk or loop row going upwards, possibly the row itself; null when the chain has
  // neither.
  const Block* drive = nullptr;
  for (const Block* b : chain)
    if (b->type == "disk" || b->type == "loop") {
      drive = b;
      break;
    }
  const std::optional<std::string> maker = drive ? maker_text(*drive) : std::nullopt;
  const std::string size = size_text(row.size.value_or(0));
  std::string connection;
  // The order matters: a loop device or USB drive is named as such whatever its removable flags
  // say.
  if (drive && drive->type == "loop") connection = "disk image";
  else if (drive && drive->tran == "usb") connection = "USB";
  else connection = is_removable_device(tree, row.path) ? "removable" : "internal";
  const std::string fs = file_system_word(row.fstype);

  VolumeText out;
  // A whole disk's own label is used here, but the walk below skips disks, so partitions do not
  // inherit it.
  if (row.label && !row.label->empty()) {
    out.name = *row.label;
  } else {
    // A LUKS container's label names the cleartext device above it.
    for (const Block* b : chain)
      if (b->type != "disk" && b->label && !b->label->empty()) {
        out.name = *b->label;
        break;
      }
    // Without label or maker, a 32 GB USB stick becomes "32 GB USB drive".
    if (out.name.empty()) out.name = maker ? *maker : fmt::format("{} {} drive", size, connection);
  }
  out.detail = connection + " · " + size;
  if (!fs.empty()) out.detail += " · " + fs;
  return out;
}

}  // namespace dorvane::system
