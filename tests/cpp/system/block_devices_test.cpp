// lsblk's rows: the strict reader, the removable test, display names and descriptions, and
// running lsblk (the real one, the fake one with its exact command line, and a hung one).
#include "system/block_devices.h"

#include <chrono>

#include <gtest/gtest.h>

#include "system/fake_devices.h"
#include "system/process.h"

namespace dorvane::system {
namespace {

using test::lsblk_row;

// Wraps the rows in a document shaped like lsblk's and sends it through parse_lsblk, so the tests
// below work on rows the strict reader has accepted. A refused document marks the test as failed
// and yields an empty list, so the caller carries on.
std::vector<Block> rows_of(const Json& rows) {
  Json doc = Json::object();
  doc["blockdevices"] = rows;
  auto parsed = parse_lsblk(doc.dump());
  EXPECT_TRUE(parsed.has_value()) << doc.dump();
  return parsed.value_or(std::vector<Block>{});
}

// The result refers into `rows`, so the list must outlive it. A path that is not there throws,
// which gtest reports as a failure of the running test.
const Block& row(const std::vector<Block>& rows, std::string_view path) {
  for (const Block& b : rows)
    if (b.path == path) return b;
  throw std::runtime_error("no row " + std::string(path));
}

// The input is literal text so that nulls, padding and the whitespace after the closing brace
// reach the reader just as written.
TEST(ParseLsblk, ReadsEveryColumnAndKeepsTheRowOrder) {
  const auto rows = parse_lsblk(R"({"blockdevices": [
      {"path":"/dev/sdb","label":null,"size":32000000000,"mountpoint":null,"hotplug":true,"rm":false,
       "type":"disk","fstype":null,"pkname":null,"parttype":null,"tran":"usb","vendor":"SanDisk ","model":"Cruzer Blade"},
      {"path":"/dev/sdb1","label":"STICK","size":31999000000,"mountpoint":"/media/u/STICK","hotplug":true,"rm":false,
       "type":"part","fstype":"vfat","pkname":"sdb","parttype":"0x c","tran":null,"vendor":null,"model":null}
    ]})"
                                "\n\t ");
  // These two must be ASSERTs: the lines below dereference the optional and index rows 0 and 1.
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const Block& d = (*rows)[0];
  EXPECT_EQ(d.path, "/dev/sdb");
  // A null column becomes an absent value, not an empty string.
  EXPECT_EQ(d.label, std::nullopt);
  EXPECT_EQ(d.size, 32000000000u);
  EXPECT_TRUE(d.hotplug);
  EXPECT_FALSE(d.rm);
  EXPECT_EQ(d.type, "disk");
  EXPECT_EQ(d.tran, "usb");
  // The padding blank stays. Trimming belongs to describe_volume, whose cases below turn this
  // vendor and model into "SanDisk Cruzer Blade".
  EXPECT_EQ(d.vendor, "SanDisk ");
  EXPECT_EQ(d.model, "Cruzer Blade");
  const Block& p = (*rows)[1];
  EXPECT_EQ(p.label, "STICK");
  EXPECT_EQ(p.mountpoint, "/media/u/STICK");
  EXPECT_EQ(p.fstype, "vfat");
  EXPECT_EQ(p.pkname, "sdb");
  EXPECT_EQ(p.parttype, "0x c");
}

// One wrong type, missing path or type, or repeated key makes the whole document unreadable; the
// bad row is not just dropped. An empty list is still a valid answer with 0 rows, distinct from no
// answer. Sizes must be integers that fit 64 unsigned bits: 18446744073709551615 is 2^64 - 1 and
// passes, while one more, 1.0, -1 and "512" are refused.
TEST(ParseLsblk, IsStrictAboutTypesAndShapeButSkipsUnknownKeys) {
  const std::string ok_row = R"({"path":"/dev/sda","type":"disk"})";
  struct Case {
    std::string text;
    std::optional<size_t> rows;  // none: unreadable
  } cases[] = {
      {R"({"blockdevices":[)" + ok_row + "]}", 1},  // absent columns: null and false
      {R"({"blockdevices":[]})", 0},
      {R"({"version":"2.38","blockdevices":[{"path":"/dev/sda","type":"disk","extra":{"a":[1,2]},"x":null}]})", 1},
      {R"({"devices":[]})", std::nullopt},  // no blockdevices
      {R"({"blockdevices":{}})", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","rm":"1"}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","rm":0}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","hotplug":null}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","size":-1}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","size":1.0}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","size":"512"}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","size":18446744073709551616}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","size":18446744073709551615}]})", 1},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","size":null}]})", 1},
      {R"({"blockdevices":[{"type":"disk"}]})", std::nullopt},      // no path
      {R"({"blockdevices":[{"path":"/dev/sda"}]})", std::nullopt},  // no type
      {R"({"blockdevices":[{"path":null,"type":"disk"}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","label":7}]})", std::nullopt},
      {R"({"blockdevices":[{"path":"/dev/sda","type":"disk","path":"/dev/sdb"}]})", std::nullopt},  // key twice
      {R"({"blockdevices":[],"blockdevices":[]})", std::nullopt},
      {"{\"blockdevices\":[{\"path\":\"/dev/sd\xFF\",\"type\":\"disk\"}]}", std::nullopt},  // invalid UTF-8
      {R"({"blockdevices":[]} x)", std::nullopt},                                           // something after the value
      {R"({"blockdevices":[]}{})", std::nullopt},
      {R"({"blockdevices":[)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto rows = parse_lsblk(c.text);
    if (!c.rows) {
      EXPECT_FALSE(rows.has_value()) << c.text;
    } else {
      // ASSERT, because the next line dereferences the optional. A failure here ends the test, so
      // the cases after it do not run.
      ASSERT_TRUE(rows.has_value()) << c.text;
      EXPECT_EQ(rows->size(), *c.rows) << c.text;
    }
  }
  // The first case checked only the row count; this looks at the values that absent columns get.
  const auto absent = parse_lsblk(R"({"blockdevices":[)" + ok_row + "]}");
  ASSERT_TRUE(absent && absent->size() == 1);
  EXPECT_FALSE((*absent)[0].rm);
  EXPECT_FALSE((*absent)[0].hotplug);
  EXPECT_EQ((*absent)[0].fstype, std::nullopt);
}

TEST(ParseLsblk, ReadsWhatTheRealLsblkPrintsOnThisMachine) {
  auto run = run_capture(Launch{kLsblkArgs, ChildStream::Null, ChildStream::Pipe, ChildStream::Pipe, ""},
                         std::chrono::milliseconds(10000), 16u << 20);
  // Some machines have no lsblk, or one that ends with an error; that says nothing about the
  // parser, so the test is skipped.
  if (!run || run->exit_status != 0) GTEST_SKIP() << "lsblk cannot list devices here";
  const auto rows = parse_lsblk(run->out);
  ASSERT_TRUE(rows.has_value()) << run->out;
  for (const Block& b : *rows) {
    EXPECT_TRUE(b.path.starts_with("/dev/")) << b.path;
    EXPECT_FALSE(b.type.empty());
  }
  // run_lsblk starts a process of its own, so this compares two separate runs, and by row count
  // only.
  EXPECT_EQ(run_lsblk(std::chrono::milliseconds(10000)).size(), rows->size());
}

// The steps share one fake and build on each other: good rows, then a malformed file, then a hang,
// then no program to find. Each of the three failures must come out as an empty list, since
// run_lsblk has no other way here to tell them from a machine without devices.
TEST(RunLsblk, AsksForTheThirteenColumnsAndGivesNoRowsWhenHungOrMissing) {
  test::FakeDevices fake;
  fake.rows(Json::array({lsblk_row("/dev/sdz", "disk")}));
  const auto rows = run_lsblk(std::chrono::milliseconds(5000));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, "/dev/sdz");
  // Read before the later runs, so that exactly one call is on record.
  const auto calls = fake.calls("lsblk");
  ASSERT_EQ(calls.size(), 1u);
  // The order matters, as the whole argument list is compared. -b asks for sizes in bytes, which
  // the reader needs because it refuses strings, and -l keeps the rows flat instead of nesting
  // partitions under their disk.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-J", "-b", "-l", "-o",
                                                "PATH,LABEL,SIZE,MOUNTPOINT,HOTPLUG,RM,TYPE,FSTYPE,PKNAME,"
                                                "PARTTYPE,TRAN,VENDOR,MODEL"}));

  fake.put("lsblk.json", "{\"blockdevices\": [{\"path\": \"/dev/sdz\", \"type\": \"disk\", \"rm\": \"1\"}]}");
  EXPECT_TRUE(run_lsblk(std::chrono::milliseconds(5000)).empty()) << "one bad row spoils the output";

  fake.put("lsblk.hang", "60");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_lsblk(std::chrono::milliseconds(300)).empty());
  // The limit is 300 ms; the bound of 3 seconds leaves room for stopping the child on a busy
  // machine. steady_clock is used because changes to the system time do not move it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // This comes last because the guard holds until the end of the test, and nothing after it could
  // find lsblk.
  test::EnvGuard no_path("PATH", "/nonexistent");
  EXPECT_TRUE(run_lsblk(std::chrono::milliseconds(1000)).empty());
}

// A USB stick with a FAT partition and a LUKS partition whose cleartext device is open, an
// internal disk, a loop device holding an ISO image.
Json machine() {
  // The removable and the description tests both use these rows, so a change here can alter
  // expectations in either. PKNAME holds a kernel name without "/dev/": "sdb2" points to the row
  // "/dev/sdb2". Only the disk sdb carries the hotplug flag, so its partitions can learn it only
  // through their parents.
  return Json::array({
      lsblk_row("/dev/sda", "disk",
                {{"size", 500107862016}, {"tran", "sata"}, {"vendor", "ATA     "}, {"model", "Samsung SSD 870"}}),
      lsblk_row("/dev/sda1", "part", {{"size", 536870912}, {"fstype", "vfat"}, {"pkname", "sda"}}),
      lsblk_row("/dev/sdb", "disk",
                {{"size", 32000000000},
                 {"hotplug", true},
                 {"tran", "usb"},
                 {"vendor", "SanDisk "},
                 {"model", "Cruzer Blade"}}),
      lsblk_row("/dev/sdb1", "part",
                {{"size", 32000000000}, {"fstype", "vfat"}, {"label", "STICK"}, {"pkname", "sdb"}}),
      lsblk_row("/dev/sdb2", "part",
                {{"size", 8000000000}, {"fstype", "crypto_LUKS"}, {"label", "Vault"}, {"pkname", "sdb"}}),
      lsblk_row("/dev/mapper/luks-1", "crypt", {{"size", 7980000000}, {"fstype", "ext4"}, {"pkname", "sdb2"}}),
      lsblk_row("/dev/dm-1", "crypt", {{"size", 1000000}, {"fstype", "ext4"}, {"pkname", "dm-0"}, {"rm", false}}),
      lsblk_row("/dev/loop0", "loop", {{"size", 4000000000}, {"fstype", "iso9660"}}),
  });
}

// For /dev/mapper/luks-1 the parent is sdb2, whose parent is sdb, whose hotplug is true, so the
// answer is true. For /dev/sda1 the walk ends at sda, which has no such flag, so it is false.
TEST(RemovableDevice, FollowsTheParentsUpToTheDisk) {
  const auto rows = rows_of(machine());
  struct Case {
    const char* device;
    bool removable;
  } cases[] = {
      {"/dev/sdb1", true},           // the partition's own flags are false: the disk is hot-pluggable
      {"/dev/mapper/luks-1", true},  // through sdb2 to sdb
      {"/dev/sdb", true},
      {"/dev/sda1", false},
      {"/dev/dm-1", false},  // its parent is a device-mapper name no row carries as kernel name
      {"/dev/sdx", false},   // not listed
      {"sdb1", false},       // paths match exactly
  };
  for (const auto& c : cases) EXPECT_EQ(is_removable_device(rows, c.device), c.removable) << c.device;
}

// The name is the volume's own label if it has one, or that of the LUKS partition it was opened
// from; next comes the drive's vendor and model, and last a text made of size and connection. The
// detail joins connection, size and file system, leaving out a missing file system.
TEST(DescribeVolume, NamesAndDetailsFromTheRowAndItsDrive) {
  struct Case {
    std::string what;
    Json rows;
    std::string device;
    std::string name, detail;
  };
  // Builds a disk and its partition, then lays the given fields over the defaults. A nullptr value
  // replaces a default with null, which is how the "no fstype" case loses its vfat; an empty {}
  // changes nothing.
  auto stick = [](Json disk_fields, Json part_fields) {
    Json disk = lsblk_row(
        "/dev/sdb", "disk",
        {{"size", 32000000000}, {"hotplug", true}, {"tran", "usb"}, {"vendor", "SanDisk "}, {"model", "Cruzer Blade"}});
    Json part = lsblk_row("/dev/sdb1", "part", {{"size", 32000000000}, {"fstype", "vfat"}, {"pkname", "sdb"}});
    for (auto it = disk_fields.begin(); it != disk_fields.end(); ++it) disk[it.key()] = it.value();
    for (auto it = part_fields.begin(); it != part_fields.end(); ++it) part[it.key()] = it.value();
    return Json::array({disk, part});
  };
  // Size and file system come from the volume's row, connection and maker from its drive: the
  // "internal" case shows the partition's 500 GB, not the disk's 32 GB. A vendor already in the
  // model, whatever its case, is not repeated, so "SANDISK" with "SanDisk Ultra" gives "SanDisk
  // Ultra". For luks-1, 7980000000 bytes round to 8 GB, "Vault" comes from sdb2 and "USB" from
  // sdb.
  const Case cases[] = {
      {"label", stick({}, {{"label", "STICK"}}), "/dev/sdb1", "STICK", "USB · 32 GB · FAT"},
      {"untrimmed label", stick({}, {{"label", " My Stick "}}), "/dev/sdb1", " My Stick ", "USB · 32 GB · FAT"},
      {"maker", stick({}, {}), "/dev/sdb1", "SanDisk Cruzer Blade", "USB · 32 GB · FAT"},
      {"ATA vendor", stick({{"vendor", "ATA"}}, {}), "/dev/sdb1", "Cruzer Blade", "USB · 32 GB · FAT"},
      {"Generic vendor", stick({{"vendor", " Generic "}}, {}), "/dev/sdb1", "Cruzer Blade", "USB · 32 GB · FAT"},
      {"vendor in model", stick({{"vendor", "SANDISK"}, {"model", "SanDisk Ultra"}}, {}), "/dev/sdb1", "SanDisk Ultra",
       "USB · 32 GB · FAT"},
      {"hyphens after the blank", stick({{"vendor", "Kingston-- "}, {"model", "DataTraveler"}}, {}), "/dev/sdb1",
       "Kingston DataTraveler", "USB · 32 GB · FAT"},
      {"vendor only", stick({{"model", "  "}}, {}), "/dev/sdb1", "32 GB USB drive", "USB · 32 GB · FAT"},
      {"no fstype", stick({}, {{"fstype", nullptr}}), "/dev/sdb1", "SanDisk Cruzer Blade", "USB · 32 GB"},
      {"ext4 as is", stick({}, {{"fstype", "ext4"}}), "/dev/sdb1", "SanDisk Cruzer Blade", "USB · 32 GB · ext4"},
      {"ntfs3", stick({}, {{"fstype", "ntfs3"}}), "/dev/sdb1", "SanDisk Cruzer Blade", "USB · 32 GB · NTFS"},
      {"exfat", stick({}, {{"fstype", "exfat"}}), "/dev/sdb1", "SanDisk Cruzer Blade", "USB · 32 GB · exFAT"},
      {"removable, not usb", stick({{"tran", nullptr}, {"model", nullptr}}, {}), "/dev/sdb1", "32 GB removable drive",
       "removable · 32 GB · FAT"},
      {"internal", stick({{"tran", "sata"}, {"hotplug", false}, {"model", nullptr}}, {{"size", 500000000000}}),
       "/dev/sdb1", "500 GB internal drive", "internal · 500 GB · FAT"},
      {"loop ISO", Json::array({lsblk_row("/dev/loop0", "loop", {{"size", 4000000000}, {"fstype", "iso9660"}})}),
       "/dev/loop0", "4 GB disk image drive", "disk image · 4 GB · CD/DVD image"},
      {"null size", Json::array({lsblk_row("/dev/sdc", "disk", {{"fstype", "crypto_LUKS"}})}), "/dev/sdc",
       "0 MB internal drive", "internal · 0 MB · encrypted"},
      {"cleartext named by its LUKS label", machine(), "/dev/mapper/luks-1", "Vault", "USB · 8 GB · ext4"},
      {"samsung", machine(), "/dev/sda1", "Samsung SSD 870", "internal · 537 MB · FAT"},
      {"dm parent: a chain of one", machine(), "/dev/dm-1", "1 MB internal drive", "internal · 1 MB · ext4"},
  };
  for (const auto& c : cases) {
    const auto rows = rows_of(c.rows);
    // Both arguments must come from the same list, because the parents of the row are looked up in
    // `rows`.
    const VolumeText t = describe_volume(rows, row(rows, c.device));
    EXPECT_EQ(t.name, c.name) << c.what;
    EXPECT_EQ(t.detail, c.detail) << c.what;
  }
}

// The unit is chosen before rounding, so 999'999'999'999 is still below a terabyte and prints as
// "1000 GB" rather than "1.0 TB". Only terabytes show a decimal. Megabytes are the smallest unit,
// so 400'000 bytes, or 0.4 MB, round down to "0 MB".
TEST(DescribeVolume, SizesInDecimalUnits) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {999'999'999'999, "1000 GB"},
      {1'000'000'000'000, "1.0 TB"},
      {2'000'000'000'000, "2.0 TB"},
      {999'999, "1 MB"},
      {400'000, "0 MB"},
      {0, "0 MB"},
      {32'000'000'000, "32 GB"},
      {1'000'000'000, "1 GB"},
      {999'999'999, "1000 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(DescribeVolume, APknameLoopEndsTheWalks) {
  // lsblk never prints one; the walks must still end.
  const auto rows = rows_of(Json::array({lsblk_row("/dev/a", "part", {{"pkname", "b"}, {"fstype", "ext4"}}),
                                         lsblk_row("/dev/b", "part", {{"pkname", "a"}})}));
  // From a the walk goes to b and would then return to a. Neither row sets a removable flag, so
  // the answer is false.
  EXPECT_FALSE(is_removable_device(rows, "/dev/a"));
  // With no label, maker, size or connection on either row, the name falls back to its last form.
  EXPECT_EQ(describe_volume(rows, rows[0]).name, "0 MB internal drive");
}

}  // namespace
}  // namespace dorvane::system
