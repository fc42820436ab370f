#pragma once
// The machine's block devices as "lsblk" describes them: its JSON rows, whether a device
// sits on removable or hot-pluggable hardware, and the display name and one-line
// description the places menu shows for a drive or a volume. Nothing here changes a device.
//
// Threads: run_lsblk waits for the program on the calling thread (the user-interface thread
// for the places list, a task thread for the eject), at most as long as the caller allows.
// It never fails: every failure gives no rows. The rest is pure and stateless.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dorvane::system {

// One row of lsblk's output, its fields in the order of the columns asked for.
struct Block {
  std::string path;  // the device node, such as /dev/sdb1 or /dev/mapper/name
  std::optional<std::string> label;
  std::optional<uint64_t> size;
  std::optional<std::string> mountpoint;
  bool hotplug = false;
  bool rm = false;
  std::string type;  // "disk", "part", "loop", "crypt", …
  std::optional<std::string> fstype;
  std::optional<std::string> pkname;  // kernel name of the parent device
  std::optional<std::string> parttype;
  std::optional<std::string> tran;
  std::optional<std::string> vendor;
  std::optional<std::string> model;
};

// The arguments lsblk is run with: JSON, sizes in bytes, a flat list, these columns.
inline const std::vector<std::string> kLsblkArgs = {
    "lsblk", "-J", "-b",
    "-l",    "-o", "PATH,LABEL,SIZE,MOUNTPOINT,HOTPLUG,RM,TYPE,FSTYPE,PKNAME,PARTTYPE,TRAN,VENDOR,MODEL"};

// Reads lsblk's output strictly: one JSON object with a "blockdevices" list, white space
// after it and nothing else; a missing path or type, a value of the wrong type (rm given as
// a string, a negative or fractional size), a key twice in one object or invalid UTF-8
// makes the whole output unreadable (none). Unknown keys are skipped with their values.
std::optional<std::vector<Block>> parse_lsblk(std::string_view output);

// Runs lsblk and reads its rows; no rows when it cannot start, runs past `limit` (it is
// then killed), or prints anything unreadable. Its exit status is not looked at.
std::vector<Block> run_lsblk(std::optional<std::chrono::milliseconds> limit);

// The text after the last "/" of a row's path (sdb1 for /dev/sdb1).
std::string_view kernel_name(const Block& row);

// The first row whose kernel name equals the row's pkname, or none. Device-mapper nodes
// (/dev/mapper/x, kernel name dm-N) are therefore never found as parents.
const Block* parent_of(const std::vector<Block>& rows, const Block& row);

// No real stack of devices is nearly this deep; a walk up the parents stops here, so a
// loop in the pknames (which lsblk never prints) or a hostile chain ends early.
inline constexpr size_t kMaxDeviceChain = 64;

// The rows with their parents and paths looked up by name, for the many questions the
// places list asks of one output: each answer costs the length of a bounded chain, not a
// pass over every row. Refers to the rows, which must outlive it.
class BlockTree {
 public:
  explicit BlockTree(const std::vector<Block>& rows);

  const std::vector<Block>& rows() const { return m_rows; }
  // As parent_of above.
  const Block* parent(const Block& row) const;
  // The first row with exactly this path, or none.
  const Block* find(std::string_view path) const;
  // Whether some row names this one as its parent.
  bool has_children(const Block& row) const;
  // The row, its parent, the parent's parent…, at most kMaxDeviceChain rows.
  std::vector<const Block*> chain(const Block& row) const;

 private:
  const std::vector<Block>& m_rows;
  std::unordered_map<std::string_view, const Block*> m_by_kernel_name;
  std::unordered_map<std::string_view, const Block*> m_by_path;
  std::unordered_set<std::string_view> m_parent_names;
};

// Whether the row with exactly this path, or one of its parents, is removable or
// hot-pluggable. False for a device that is not listed.
bool is_removable_device(const BlockTree& tree, std::string_view device);
bool is_removable_device(const std::vector<Block>& rows, std::string_view device);

struct VolumeText {
  std::string name;
  std::string detail;  // connection · size · file system, such as "USB · 32 GB · FAT"
};

// The display name and description of one of the rows.
VolumeText describe_volume(const BlockTree& tree, const Block& row);
VolumeText describe_volume(const std::vector<Block>& rows, const Block& row);

// "1.0 TB", "32 GB", "0 MB": decimal units of the row's size.
std::string size_text(uint64_t bytes);

}  // namespace dorvane::system
