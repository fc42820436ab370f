// The volume commands against the recording fake udisksctl: command lines, the passphrase
// on standard input only, answers and errors as the real tool words them, the eject's walk
// up the parents, and devices refused before anything runs.
#include "system/volumes.h"

#include <gtest/gtest.h>

#include "system/fake_devices.h"

namespace dorvane::system {
namespace {

using test::lsblk_row;
using Args = std::vector<std::string>;

// The error text, or "<ok>" when there was none.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  // Lets one comparison cover both success and failure, whatever the value type is.
  return r ? "<ok>" : r.error();
}

TEST(UdisksText, ErrorTailsAndAnswers) {
  struct Tail {
    // The tail is what follows the last ": " once the text has been trimmed; a colon without a
    // blank, as in "x:y", does not split. Text with no such mark comes back whole, and invalid
    // UTF-8 is replaced by U+FFFD.
    const char* err;
    const char* want;
  } tails[] = {
      {"A: B: C", "C"},
      {"Error unlocking /dev/sdb2: Error unlocking /dev/sdb2: Failed to activate device: Operation not permitted\n",
       "Operation not permitted"},
      {"no colon here\n", "no colon here"},
      {"", ""},
      {"  \n", ""},
      {"ends with: ", "ends with:"},  // trimmed first, so the last ": " is gone
      {"x:y", "x:y"},
      {"bad \xFF: t\xFF ", "t\xEF\xBF\xBD"},
  };
  for (const auto& t : tails) EXPECT_EQ(udisks_error_tail(t.err), t.want) << t.err;

  struct Answer {
    std::string text;
    // A mount answer is cut after the first " at ", so "/media/u/at home at last" survives in
    // full, and an unlock answer after the first " as ". Full stops at the end are dropped, three
    // as well as one.
    std::optional<std::string> mount, unlock;  // none: the whole text is the error
  } answers[] = {
      {"Mounted /dev/sdb1 at /media/u/STICK", "/media/u/STICK", std::nullopt},
      {"Mounted /dev/sdb1 at /media/u/STICK.", "/media/u/STICK", std::nullopt},
      {"Mounted /dev/sdb1 at /media/u/x...", "/media/u/x", std::nullopt},
      {"Mounted /dev/sdb1 at /media/u/at home at last", "/media/u/at home at last", std::nullopt},
      {"Unlocked /dev/sdb2 as /dev/dm-0.", std::nullopt, "/dev/dm-0"},
      {"Unlocked /dev/sdb2 as /dev/dm-0", std::nullopt, "/dev/dm-0"},
      {"Mounted /dev/sdb1 as /dev/x at /media/y", "/media/y", "/dev/x at /media/y"},
      {"", std::nullopt, std::nullopt},
  };
  // Each text goes through both parsers, so an answer meant for one of them also checks that the
  // other rejects it and hands the text back unchanged.
  for (const auto& a : answers) {
    const auto m = parse_mount_answer(a.text);
    const auto u = parse_unlock_answer(a.text);
    if (a.mount) EXPECT_EQ(m.value_or("<error>"), *a.mount) << a.text;
    else EXPECT_EQ(error_of(m), a.text);
    if (a.unlock) EXPECT_EQ(u.value_or("<error>"), *a.unlock) << a.text;
    else EXPECT_EQ(error_of(u), a.text);
  }
}

TEST(DeviceArgument, OnlyCleanPathsOfBlockDevicesUnderDev) {
  // The test creates no devices, so these pass on the form of the path alone; a device that does
  // not exist is left for the tool to report.
  for (const char* ok : {"/dev/sdb1", "/dev/mapper/luks-1", "/dev/disk/by-label/My Stick"})
    EXPECT_TRUE(check_device_argument(ok)) << ok;
  // These fail for different reasons: options, relative or empty text, "/dev" itself, paths with
  // "..", "." or doubled and trailing slashes, and places outside /dev. The last two are well
  // formed, but they are character devices.
  for (const char* bad : {"--help", "-b", "", "sdb1", "/dev/", "/dev", "/dev/../etc/passwd", "/dev//sdb", "/dev/./sdb",
                          "/dev/sdb/", "/devx/sdb", "/tmp/sdb", "/dev/null", "/dev/zero"}) {
    const auto r = check_device_argument(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "\"" + std::string(bad) + "\" is not a block device");
  }
  // Ten bytes: "/dev/sdb", a zero byte and "x". Read as a C string it would look like the valid
  // "/dev/sdb", so the check has to see the full length.
  EXPECT_FALSE(check_device_argument(std::string("/dev/sdb\0x", 10)));
}

class Volumes : public ::testing::Test {
 protected:
  // The fakes take their answers from files in a state folder and log their calls there. A test
  // sets the scene with put and rows, then reads the logs with calls and get.
  test::FakeDevices fake;
};

TEST_F(Volumes, MountAnswersTheMountPointAndGivesTheToolNoInput) {
  // The blank in the mount point shows that the answer is not cut at white space.
  fake.put("mountpoint.sdb1", "/media/u/My Stick");
  const auto r = mount_volume("/dev/sdb1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "/media/u/My Stick");
  EXPECT_EQ(fake.calls("udisksctl"), (std::vector<Args>{{"mount", "-b", "/dev/sdb1"}}));
  EXPECT_EQ(fake.get("stdin.mount"), "");
}

TEST_F(Volumes, MountErrorsAreTheLastPartOfTheToolsMessage) {
  fake.put("fail.mount", "Error mounting /dev/sdb1: Error mounting /dev/sdb1 at /media/u/X: wrong fs type\n");
  EXPECT_EQ(error_of(mount_volume("/dev/sdb1")), "wrong fs type");
  // A tool that succeeds without naming a mount point: its whole answer is the error.
  ::unlink((fake.state() + "/fail.mount").c_str());
  // With an empty mount point the fake's answer ends in " at ". Trimming removes the last blank,
  // so the parser finds no " at " and returns the whole text as the error.
  fake.put("mountpoint.sdb1", "");
  const auto odd = mount_volume("/dev/sdb1");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "Mounted /dev/sdb1 at");  // trimmed: " at " lost its blank
}

TEST_F(Volumes, UnlockHandsThePassphraseOverOnStandardInputOnly) {
  // A trailing blank, line breaks and an empty passphrase are the values that trimming or
  // line-based writing would spoil.
  for (const std::string pass : {"correct horse", "trailing blank ", "caf\xC3\xA9\n\tnew line", ""}) {
    ::unlink((fake.state() + "/udisksctl.log").c_str());
    fake.put("passphrase.sdc2", pass);
    fake.put("cleartext.sdc2", "/dev/dm-3");
    const auto r = unlock_volume("/dev/sdc2", pass);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "/dev/dm-3");
    EXPECT_EQ(fake.get("stdin.unlock"), pass) << "byte for byte, no line feed added";
    const auto calls = fake.calls("udisksctl");
    ASSERT_EQ(calls.size(), 1u);
    // With /dev/stdin as the key file the tool takes the passphrase from the pipe, so the command
    // line, which other processes can read, holds only the device.
    EXPECT_EQ(calls[0], (Args{"unlock", "-b", "/dev/sdc2", "--key-file", "/dev/stdin"}));
  }
}

TEST_F(Volumes, AWrongPassphraseGivesTheToolsReasonAndNeverThePassphrase) {
  fake.put("passphrase.sdc2", "right one");
  // The value differs from the one the fake expects, so the tool fails and its message is cut to
  // the last part.
  const auto r = unlock_volume("/dev/sdc2", "secret-wrong");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Operation not permitted");
  EXPECT_EQ(r.error().find("secret-wrong"), std::string::npos);
  EXPECT_EQ(fake.get("udisksctl.log").find("secret-wrong"), std::string::npos) << "not on the command line";
}

TEST_F(Volumes, ToolMissingIsAStartError) {
  // The folder does not exist, so udisksctl cannot be found. The message names the program, which
  // the plain system error text would not do.
  test::EnvGuard env("PATH", fake.state() + "/nothing-here");
  EXPECT_EQ(error_of(mount_volume("/dev/sdb1")), "udisksctl: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(unlock_volume("/dev/sdb1", "x")), "udisksctl: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(eject_volume("/dev/sdb1")), "udisksctl: No such file or directory (os error 2)");
}

TEST_F(Volumes, BadDevicesAreRefusedBeforeTheToolRuns) {
  EXPECT_EQ(error_of(mount_volume("--help")), "\"--help\" is not a block device");
  EXPECT_EQ(error_of(unlock_volume("-b", "pass")), "\"-b\" is not a block device");
  EXPECT_EQ(error_of(eject_volume("/dev/null")), "\"/dev/null\" is not a block device");
  // Both logs are checked because eject uses two tools, and a refused device must reach neither.
  EXPECT_TRUE(fake.calls("udisksctl").empty());
  EXPECT_TRUE(fake.calls("lsblk").empty());
}

// A USB stick: sdb1 FAT, sdb2 LUKS open as luks-2; an internal disk sda with sda1 and an
// open LUKS partition sda2; a removable disk sdd formatted whole.
Json machine() {
  // pkname gives the parent by its short name, so "sdb2" leads to /dev/sdb2. The signs of a
  // removable disk (hotplug, rm, usb) are on the disk rows only, so an eject that starts at a
  // partition has to climb to the disk to find them.
  return Json::array({
      lsblk_row("/dev/sda", "disk", {{"size", 500000000000}}),
      lsblk_row("/dev/sda1", "part", {{"fstype", "ext4"}, {"pkname", "sda"}}),
      lsblk_row("/dev/sda2", "part", {{"fstype", "crypto_LUKS"}, {"pkname", "sda"}}),
      lsblk_row("/dev/mapper/home", "crypt", {{"fstype", "ext4"}, {"pkname", "sda2"}}),
      lsblk_row("/dev/sdb", "disk", {{"hotplug", true}, {"tran", "usb"}}),
      lsblk_row("/dev/sdb1", "part", {{"fstype", "vfat"}, {"pkname", "sdb"}}),
      lsblk_row("/dev/sdb2", "part", {{"fstype", "crypto_LUKS"}, {"pkname", "sdb"}}),
      lsblk_row("/dev/mapper/luks-2", "crypt", {{"fstype", "ext4"}, {"pkname", "sdb2"}}),
      lsblk_row("/dev/sdd", "disk", {{"rm", true}, {"fstype", "exfat"}}),
  });
}

// Follow the first case: luks-2 is unmounted, its parent sdb2 is a LUKS container and is locked,
// and the next parent sdb is a hotplug disk and is powered off. For "home" the walk locks sda2 and
// ends at sda, which is not removable. sdd has no partitions, so the same device is both unmounted
// and powered off.
TEST_F(Volumes, EjectWalksUpLockingTheContainerAndPoweringOffARemovableDisk) {
  struct Case {
    const char* device;
    std::vector<Args> calls;
  } cases[] = {
      {"/dev/mapper/luks-2",
       {{"unmount", "-b", "/dev/mapper/luks-2"}, {"lock", "-b", "/dev/sdb2"}, {"power-off", "-b", "/dev/sdb"}}},
      {"/dev/sdb1", {{"unmount", "-b", "/dev/sdb1"}, {"power-off", "-b", "/dev/sdb"}}},
      {"/dev/sdd", {{"unmount", "-b", "/dev/sdd"}, {"power-off", "-b", "/dev/sdd"}}},
      {"/dev/sda1", {{"unmount", "-b", "/dev/sda1"}}},
      {"/dev/mapper/home", {{"unmount", "-b", "/dev/mapper/home"}, {"lock", "-b", "/dev/sda2"}}},
      {"/dev/sdx9", {{"unmount", "-b", "/dev/sdx9"}}},  // not listed: the unmount alone
  };
  // The rows are set once and serve every case, while the logs are cleared each round so that the
  // calls compared belong to one eject.
  fake.rows(machine());
  for (const auto& c : cases) {
    ::unlink((fake.state() + "/udisksctl.log").c_str());
    ::unlink((fake.state() + "/lsblk.log").c_str());
    const auto r = eject_volume(c.device);
    EXPECT_TRUE(r) << c.device << ": " << error_of(r);
    EXPECT_EQ(fake.calls("udisksctl"), c.calls) << c.device;
    // One reading serves the whole walk, so the lock and the power-off are decided from the same
    // picture of the devices.
    EXPECT_EQ(fake.calls("lsblk").size(), 1u) << "read once, after the unmount";
  }
}

TEST_F(Volumes, EjectReadsTheDevicesAfterTheUnmountAndBeforeTheLock) {
  fake.rows(machine());
  ASSERT_TRUE(eject_volume("/dev/mapper/luks-2"));
  // Each tool's own log cannot show the order between the two, so the fakes also write to a common
  // one. Locking removes the opened device, so its row and the link to its parent have to be read
  // before that.
  EXPECT_EQ(fake.get("sequence.log"),
            "udisksctl unmount -b /dev/mapper/luks-2\n"
            "lsblk -J -b -l -o PATH,LABEL,SIZE,MOUNTPOINT,HOTPLUG,RM,TYPE,FSTYPE,PKNAME,PARTTYPE,TRAN,VENDOR,MODEL\n"
            "udisksctl lock -b /dev/sdb2\n"
            "udisksctl power-off -b /dev/sdb\n");
}

TEST_F(Volumes, EjectStopsAtAFailedUnmountOrLockButNotAtAFailedPowerOff) {
  fake.rows(machine());
  // This failure stays in place for the rest of the test. The volume is already unmounted when the
  // power-off fails, so the eject still counts as a success.
  fake.put("fail.power-off", "Error powering off drive: The drive is busy (udisks-error-quark, 0)\n");
  EXPECT_TRUE(eject_volume("/dev/sdb1"));
  // The two calls are the unmount and the power-off: the failing step was really tried and not
  // skipped.
  EXPECT_EQ(fake.calls("udisksctl").size(), 2u);

  ::unlink((fake.state() + "/udisksctl.log").c_str());
  // The reason is the part after the last ": ", "Device busy". No power-off may follow, as the
  // container on that disk is still open.
  fake.put("fail.lock", "Error locking /dev/sdb2: Error locking /dev/sdb2 (/dev/dm-2): Device busy\n");
  EXPECT_EQ(error_of(eject_volume("/dev/mapper/luks-2")), "Device busy");
  EXPECT_EQ(fake.calls("udisksctl"),
            (std::vector<Args>{{"unmount", "-b", "/dev/mapper/luks-2"}, {"lock", "-b", "/dev/sdb2"}}));

  ::unlink((fake.state() + "/udisksctl.log").c_str());
  ::unlink((fake.state() + "/lsblk.log").c_str());
  fake.put("fail.unmount", "Error unmounting /dev/sdb1: Error unmounting /dev/sdb1: target is busy\n");
  EXPECT_EQ(error_of(eject_volume("/dev/sdb1")), "target is busy");
  EXPECT_EQ(fake.calls("udisksctl").size(), 1u);
  EXPECT_TRUE(fake.calls("lsblk").empty()) << "nothing after a failed unmount";
}

// The container and the disk come from lsblk's rows, not from the page, and are checked as
// the device argument is: a path the tool would read as an option never reaches it. A
// container that cannot be locked so ends the eject with that reason; a disk that cannot be
// powered off is passed over, as a failing power-off is.
TEST_F(Volumes, EjectPassesNoPathFromLsblkThatIsNotABlockDevice) {
  // In each case only the unmount is expected, because the argument itself is acceptable and the
  // bad path turns up later, in a parent row.
  struct Case {
    const char* device;
    std::string error;  // "<ok>" for success
    std::vector<Args> calls;
  } cases[] = {
      {"/dev/mapper/luks-9", "\"--help\" is not a block device", {{"unmount", "-b", "/dev/mapper/luks-9"}}},
      {"/dev/mapper/luks-8", "\"/dev/null\" is not a block device", {{"unmount", "-b", "/dev/mapper/luks-8"}}},
      {"/dev/sdy1", "<ok>", {{"unmount", "-b", "/dev/sdy1"}}},
      {"/dev/sdw1", "<ok>", {{"unmount", "-b", "/dev/sdw1"}}},
  };
  // The rows lead each device to a different bad parent: an option as container, a character
  // device as container, an option as disk, and a disk path with ".." in it. That last one is
  // found because its final part, "w", matches the pkname, so it gets as far as the path check.
  fake.rows(Json::array({
      lsblk_row("/dev/sdz", "disk", {{"hotplug", true}}),
      lsblk_row("--help", "part", {{"fstype", "crypto_LUKS"}, {"pkname", "sdz"}}),
      lsblk_row("/dev/mapper/luks-9", "crypt", {{"fstype", "ext4"}, {"pkname", "--help"}}),
      lsblk_row("/dev/null", "part", {{"fstype", "crypto_LUKS"}, {"pkname", "sdz"}}),
      lsblk_row("/dev/mapper/luks-8", "crypt", {{"fstype", "ext4"}, {"pkname", "null"}}),
      lsblk_row("-b", "disk", {{"rm", true}}),
      lsblk_row("/dev/sdy1", "part", {{"fstype", "vfat"}, {"pkname", "-b"}}),
      lsblk_row("/dev/sdw/../../tmp/w", "disk", {{"rm", true}}),
      lsblk_row("/dev/sdw1", "part", {{"fstype", "vfat"}, {"pkname", "w"}}),
  }));
  // luks-9 and luks-8 end with an error because their container would stay open. sdy1 and sdw1
  // succeed, since only the power-off is left out.
  for (const auto& c : cases) {
    ::unlink((fake.state() + "/udisksctl.log").c_str());
    EXPECT_EQ(error_of(eject_volume(c.device)), c.error) << c.device;
    EXPECT_EQ(fake.calls("udisksctl"), c.calls) << c.device;
  }
}

TEST_F(Volumes, EjectSucceedsWhenLsblkCannotRunAfterTheUnmount) {
  // The answer does not parse, so no parents are known and there is nothing to lock or power off.
  // The unmount has already succeeded, and that decides the result.
  fake.put("lsblk.json", "not json");
  EXPECT_TRUE(eject_volume("/dev/sdb1"));
  EXPECT_EQ(fake.calls("udisksctl"), (std::vector<Args>{{"unmount", "-b", "/dev/sdb1"}}));
}

}  // namespace
}  // namespace dorvane::system
