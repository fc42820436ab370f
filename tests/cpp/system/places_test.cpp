// The places list: the user-dirs, bookmarks and mounts readers, the whole list built from a
// private home, mounts file and lsblk rows, and the real sources with a hung lsblk.
#include "system/places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/fifo.h"
#include "system/fake_devices.h"

namespace dorvane::system {
namespace {

using test::lsblk_row;
using test::make_dirs;
using test::TempDir;
using test::write_file;

using Dirs = std::vector<std::optional<std::string>>;

// Desktop, Documents, Downloads and Pictures keep their slots whatever order the lines come in:
// the first case names Downloads before Documents. In the wanted lists {} and std::nullopt are the
// same empty optional, so a list cannot tell a name settled without a place from one never found.
// The second case shows the difference through its later line, whose /home/u/Later must not turn
// up.
TEST(UserDirs, HomeFormsAbsolutePathsEscapesAndTheFirstUsableLine) {
  struct Case {
    std::string text;
    Dirs want;  // Desktop, Documents, Downloads, Pictures
  } cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\n"
       "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\r\n",
       {"/home/u/Desktop", "/srv/docs", "/home/u/Down loads", "/home/u/Pics"}},
      // "$HOME/" alone is the home folder itself: no place, and it settles the name.
      {"XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME/Later\"\n", {std::nullopt, {}, {}, {}}},
      // Unusable values (relative, unquoted, "$HOME" without "/") leave the name to a later line.
      {"XDG_PICTURES_DIR=\"Pictures\"\nXDG_PICTURES_DIR=$HOME/P\nXDG_PICTURES_DIR=\"$HOME\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Second\"\nXDG_PICTURES_DIR=\"$HOME/Third\"\n",
       {{}, {}, {}, "/home/u/Second"}},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My\\ \\\"Docs\\\"\"\n", {{}, "/home/u/My \"Docs\"", {}, {}}},
      {"  XDG_DOWNLOAD_DIR = \"/abs/dl\"  \n", {{}, {}, "/abs/dl", {}}},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DESKTOP=\"$HOME/D\"\n#XDG_DESKTOP_DIR=\"$HOME/C\"\n", {{}, {}, {}, {}}},
      {"", {{}, {}, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_user_dirs(c.text, "/home/u"), c.want) << c.text;
}

// Ten lines go in and eight marks come out: the sftp address and the empty line give nothing. A
// mark without a label is named after the last part of its path, so /home/u/Music becomes Music,
// while "/" and a path ending in ".." have no such part and get an empty name.
TEST(Bookmarks, FileAddressesLabelsAndPercentEscapes) {
  // The last line has no line feed and must still be read. %FF decodes to a byte that is not valid
  // UTF-8, so the result holds the replacement character (EF BF BD) in both name and path, and the
  // line itself is kept.
  const auto marks = parse_bookmarks(
      "file:///home/u/Music\n"
      "file:///home/u/Music  Tunes\n"
      "file:///home/u/My%20Docs\r\n"
      "sftp://host/x Remote\n"
      "file:///\n"
      "file://localhost/srv\n"
      "file:///home/u/caf%C3%A9/ Caf\xC3\xA9\n"
      "\n"
      "file:///home/u/bad%FF\n"
      "file:///home/u/up/..");
  // Reduced to pairs of name and path, so one comparison checks the count, the order and the
  // contents, and a failure prints both lists.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& b : marks) got.emplace_back(b.name, b.path);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Music", "/home/u/Music"},
      {" Tunes", "/home/u/Music"},  // the label starts after the first blank, untrimmed
      {"My Docs", "/home/u/My Docs"},
      {"", "/"},
      {"srv", "localhost/srv"},  // no host part: the rest is the path
      {"Caf\xC3\xA9", "/home/u/caf\xC3\xA9/"},
      {"bad\xEF\xBF\xBD", "/home/u/bad\xEF\xBF\xBD"},
      {"", "/home/u/up/.."},
  };
  EXPECT_EQ(got, want);
}

// A line that ends in a carriage return loses it, also the file's last line when no line
// feed follows; a carriage return elsewhere is part of the line.
TEST(Bookmarks, ACarriageReturnEndingTheLastLineIsDropped) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;  // name, path
  } cases[] = {
      {"file:///home/u/Last\r", {{"Last", "/home/u/Last"}}},
      {"file:///home/u/A\r\nfile:///home/u/B Bee\r", {{"A", "/home/u/A"}, {"Bee", "/home/u/B"}}},
      {"file:///home/u/A\r\r", {{"A\r", "/home/u/A\r"}}},  // only the one that ends the line
      {"file:///home/u/C\rD\n", {{"C\rD", "/home/u/C\rD"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& b : parse_bookmarks(c.text)) got.emplace_back(b.name, b.path);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// An escape is a backslash and three octal digits giving one character: \040 is 4*8 = 32, a space,
// and \351 is 3*64 + 5*8 + 1 = 233, which comes out as the two UTF-8 bytes C3 A9. \400 would be
// 256. Whatever does not fit the form stays as written, backslash included.
TEST(Mounts, FieldsAtAnyWhiteSpaceAndOctalEscapesInTheMountPoint) {
  struct Case {
    const char* in;
    const char* out;
  } escapes[] = {
      {"/media/u/My\\040Stick", "/media/u/My Stick"},
      {"/mnt/a\\011b\\012c\\134d", "/mnt/a\tb\nc\\d"},
      {"/mnt/caf\\351", "/mnt/caf\xC3\xA9"},  // the character U+00E9, as UTF-8
      {"/mnt/x\\400", "/mnt/x\\400"},         // above 255: stays
      {"/mnt/x\\04", "/mnt/x\\04"},           // two digits only
      {"/mnt/x\\08a", "/mnt/x\\08a"},         // 8 is not octal
      {"/mnt/x\\", "/mnt/x\\"},
  };
  for (const auto& c : escapes) EXPECT_EQ(decode_mount_escapes(c.in), c.out) << c.in;

  // Five lines, three mounts: "lonely" has no second field and the empty line has none at all. The
  // last line ends right after its mount point, so neither the later fields nor a line feed may be
  // required.
  const auto lines = parse_mounts(
      "/dev/sdb1 /media/u/My\\040Stick vfat rw 0 0\n"
      "tmpfs\t/mnt/ram tmpfs rw 0 0\r\n"
      "lonely\n"
      "\n"
      "/dev/sdc1\xE3\x80\x80/mnt/wide");
  // An assertion that stops the test, because the lines below index the vector and would read past
  // its end if fewer came back.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].device, "/dev/sdb1");
  EXPECT_EQ(lines[0].mount_point, "/media/u/My Stick");
  EXPECT_EQ(lines[1].device, "tmpfs");
  EXPECT_EQ(lines[1].mount_point, "/mnt/ram");
  EXPECT_EQ(lines[2].device, "/dev/sdc1");  // an ideographic space separates fields too
  EXPECT_EQ(lines[2].mount_point, "/mnt/wide");
}

// A folder under a media prefix for the test's mounts, removed afterwards. Only root can
// make one; the checks that need it are skipped otherwise.
class MediaDir {
 public:
  // mkdtemp replaces the six X's in the string's own buffer, so the template has to be a writable
  // string and holds the real name afterwards.
  MediaDir() {
    std::string tmpl = "/mnt/dorvane-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) m_path = tmpl;
  }
  // Without the check for an empty path, a failed constructor would still lead to an rm command
  // being run. The single quotes are enough for the shell because the path is the fixed prefix
  // plus the characters mkdtemp filled in.
  ~MediaDir() {
    if (!m_path.empty()) (void)std::system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  // Empty when the folder could not be made; tests look at this to decide whether to skip.
  std::string m_path;
};

// Flattens a place to "kind|name|path|device|flags|detail", so whole lists compare as text and a
// mismatch can be read directly. "-" stands for no device, which keeps it apart from an empty
// device string. The flags are R for removable and E for encrypted, so a locked USB partition has
// "RE" and an internal one has nothing there.
std::vector<std::string> summary(const std::vector<Place>& places) {
  std::vector<std::string> out;
  for (const Place& p : places)
    out.push_back(p.kind + "|" + p.name + "|" + p.path + "|" + p.device.value_or("-") + "|" + (p.removable ? "R" : "") +
                  (p.encrypted ? "E" : "") + "|" + p.detail);
  return out;
}

// Feeds list_places through sources, with a private home, config folder, mounts file and lsblk
// rows. A test adjusts the files, rows or sources first and then calls list_places(sources).
class Places : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() + "/home";
    make_dirs(home + "/Desktop");
    make_dirs(home + "/Docs");
    make_dirs(home + "/.local/share/Trash/files");
    make_dirs(home + "/Music");
    make_dirs(home + "/My Docs");
    make_dirs(tmp.path() + "/data");
    make_dirs(tmp.path() + "/config");
    write_file(home + "/notes.txt", "x");
    // This file is found through sources.config_dir, whereas the bookmarks below are found under
    // the home folder. The two are kept in separate folders here, so pointing config_dir elsewhere
    // takes away the user folders without touching the bookmarks file.
    write_file(tmp.path() + "/config/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_PICTURES_DIR=\"" +
                   home + "\"\n");
    make_dirs(home + "/.config/gtk-3.0");
    write_file(home + "/.config/gtk-3.0/bookmarks", "file://" + home + "/Music\nfile://" + home +
                                                        "/My%20Docs Papers\nsftp://h/x\nfile:///\n"
                                                        "file://" +
                                                        home + "/gone\nfile://" + home + "/notes.txt\nfile://" + home +
                                                        "/Desktop Again\n");
    sources.home = home;
    sources.config_dir = tmp.path() + "/config";
    sources.mounts_file = tmp.path() + "/mounts";
    // Present but empty: no drive besides the root is expected unless a test writes its own
    // mounts.
    write_file(sources.mounts_file, "");
    // Reads rows when it is called, not when it is set, so a test can assign them after SetUp.
    // They pass through JSON text and parse_lsblk, which puts the real parser in the path of these
    // tests. It captures the fixture by pointer and must not be called once the fixture is gone.
    sources.block_devices = [this] {
      Json doc = Json::object();
      doc["blockdevices"] = rows;
      return parse_lsblk(doc.dump()).value();
    };
  }

  TempDir tmp;
  std::string home;
  PlaceSources sources;
  Json rows = Json::array();
};

TEST_F(Places, FoldersTrashRootAndBookmarksInOrderWithoutDuplicates) {
  const std::vector<std::string> want = {
      "home|Home|" + home + "|-||",
      "folder|Desktop|" + home + "/Desktop|-||",
      "folder|Documents|" + home + "/Docs|-||",  // Downloads does not exist; Pictures is the home folder
      "trash|Trash|" + home + "/.local/share/Trash/files|-||",
      "drive|File System|/|-||",
      "bookmark|Music|" + home + "/Music|-||",
      "bookmark|Papers|" + home + "/My Docs|-||",  // "/", a missing folder, a file and Desktop are left out
  };
  EXPECT_EQ(summary(list_places(sources)), want);
}

// The config folder still holds a user-dirs file here, and its Pictures line is an absolute path
// to an existing folder. Even so, no "folder" place may appear without a home.
TEST_F(Places, WithoutAHomeTheRootIsHomeAndNoUserFolders) {
  sources.home.reset();
  const auto places = list_places(sources);
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places[0].kind, "home");
  EXPECT_EQ(places[0].path, "/");
  // Starts at 1 because entry 0 is the home place, which is allowed to be "/".
  for (size_t i = 1; i < places.size(); ++i) {
    EXPECT_NE(places[i].path, "/") << "File System is the home place's duplicate";
    EXPECT_NE(places[i].kind, "folder");
  }
}

// Both files begin with a well-formed line and have a raw FF byte only in the second. A single
// byte that is not UTF-8 discards the whole file, so the good Music line must not show up either.
// This differs from an escaped %FF in a bookmark, which is plain ASCII in the file.
TEST_F(Places, UnreadableOrInvalidSourcesGiveNothing) {
  write_file(home + "/.config/gtk-3.0/bookmarks", "file://" + home + "/Music\nfile:///x\xFF\n");
  write_file(sources.mounts_file, "/dev/sdq1 " + home + "/Music ext4 rw 0 0\n\xFF\n");
  sources.config_dir = tmp.path() + "/nowhere";
  const auto got = summary(list_places(sources));
  const std::vector<std::string> want = {
      "home|Home|" + home + "|-||", "trash|Trash|" + home + "/.local/share/Trash/files|-||", "drive|File System|/|-||"};
  EXPECT_EQ(got, want);
}

TEST_F(Places, AFifoInPlaceOfTheBookmarksFileIsNotWaitedFor) {
  // The fixture's regular file has to go first, since a FIFO cannot be created under a name that
  // exists.
  const std::string bookmarks = home + "/.config/gtk-3.0/bookmarks";
  ::unlink(bookmarks.c_str());
  test::make_fifo(bookmarks);
  // On a thread of its own: a reader that waits for a writer fails here instead of hanging.
  std::vector<Place> places;
  EXPECT_TRUE(test::ends_within(std::chrono::seconds(5), {bookmarks}, [&] { places = list_places(sources); }))
      << "list_places waited for a writer of the bookmarks FIFO";
  for (const Place& p : places) EXPECT_NE(p.kind, "bookmark");
}

TEST_F(Places, MountedDrivesWhichLinesCountAndHowTheyAreNamed) {
  MediaDir media;
  if (media.path().empty()) GTEST_SKIP() << "cannot make a folder under /mnt (not root)";
  const std::string stick = media.path() + "/My Stick";
  const std::string ram = media.path() + "/ram";
  const std::string plain = media.path() + "/plain";
  make_dirs(stick);
  make_dirs(ram);
  make_dirs(plain);
  make_dirs(tmp.path() + "/data/home2");
  const std::string m = media.path();
  const std::string t = tmp.path();
  // Writes spaces the way the mounts file does. The loop ends because the replacement text
  // contains no space, so each pass leaves one fewer.
  auto esc = [](std::string s) {
    for (size_t i; (i = s.find(' ')) != std::string::npos;) s.replace(i, 1, "\\040");
    return s;
  };
  write_file(sources.mounts_file,
             "proc /proc proc rw 0 0\n"
             "/dev/sda2 / ext4 rw 0 0\n"
             "/dev/sda1 /boot/efi vfat rw 0 0\n"
             "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
             "/dev/sdb1 " +
                 esc(stick) +
                 " vfat rw 0 0\n"
                 "tmpfs " +
                 ram +
                 " tmpfs rw 0 0\n"
                 "/dev/sda3 " +
                 t +
                 "/data/home2 ext4 rw 0 0\n"
                 "/dev/sdc1 " +
                 plain +
                 " ext4 rw 0 0\n"
                 "/dev/sdb1 " +
                 esc(stick) +
                 " vfat rw 0 0\n"  // mounted twice: listed once
                 "/dev/sdd1 " +
                 home +
                 "/Music ext4 rw 0 0\n"  // already a bookmark
                 "/dev/sde1 " +
                 m +
                 "/missing ext4 rw 0 0\n"
                 "tmpfs /run tmpfs rw 0 0\n");
  // The stick's partition has neither hotplug nor tran of its own; its R flag and "USB" come from
  // the disk /dev/sdb, found through pkname. /dev/sda3 has no label, so its name is built from its
  // size, 400000000000 bytes being 400 GB in decimal units. /dev/sdc1 and the tmpfs have no row,
  // which is why they end up named after their folders with an empty detail.
  rows = Json::array({
      lsblk_row("/dev/sdb", "disk", {{"size", 32000000000}, {"hotplug", true}, {"tran", "usb"}}),
      lsblk_row(
          "/dev/sdb1", "part",
          {{"size", 32000000000}, {"fstype", "vfat"}, {"label", "STICK"}, {"pkname", "sdb"}, {"mountpoint", stick}}),
      lsblk_row("/dev/sda", "disk", {{"size", 500000000000}}),
      lsblk_row("/dev/sda3", "part",
                {{"size", 400000000000}, {"fstype", "ext4"}, {"pkname", "sda"}, {"mountpoint", t + "/data/home2"}}),
  });
  std::vector<std::string> got;
  for (const auto& line : summary(list_places(sources)))
    if (line.starts_with("drive|") && !line.starts_with("drive|File System")) got.push_back(line);
  const std::vector<std::string> want = {
      "drive|STICK|" + stick + "|/dev/sdb1|R|USB · 32 GB · FAT",
      "drive|ram|" + ram + "|tmpfs||",
      "drive|400 GB internal drive|" + t + "/data/home2|-||internal · 400 GB · ext4",  // not media: no device
      "drive|plain|" + plain + "|/dev/sdc1||",
  };
  EXPECT_EQ(got, want);
}

// Fifteen rows, five volumes. Left out are disks that have partitions, the partition with the type
// in esp, swap, the mounted one, the unformatted one and the LVM member. A file system alone is
// not enough: the rom and raid1 rows have one and are not mounted, yet they are missing too, while
// the loop row with the same iso9660 as the rom is offered.
TEST_F(Places, VolumesAreTheUnmountedDevicesWorthOffering) {
  const std::string esp = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
  rows = Json::array({
      lsblk_row("/dev/sda", "disk", {{"size", 500000000000}}),
      lsblk_row("/dev/sda1", "part", {{"size", 500000000}, {"fstype", "vfat"}, {"pkname", "sda"}, {"parttype", esp}}),
      lsblk_row("/dev/sda2", "part", {{"size", 8000000000}, {"fstype", "swap"}, {"pkname", "sda"}}),
      lsblk_row("/dev/sda3", "part",
                {{"size", 100000000000}, {"fstype", "ext4"}, {"pkname", "sda"}, {"mountpoint", "/"}}),
      lsblk_row("/dev/sda4", "part",
                {{"size", 200000000000}, {"fstype", "ntfs"}, {"label", "Windows"}, {"pkname", "sda"}}),
      lsblk_row("/dev/sda5", "part", {{"size", 1000000}, {"pkname", "sda"}}),  // unformatted
      lsblk_row("/dev/sda6", "part", {{"size", 1000000}, {"fstype", "LVM2_member"}, {"pkname", "sda"}}),
      lsblk_row("/dev/sdb", "disk", {{"size", 16000000000}, {"rm", true}, {"fstype", "exfat"}, {"label", "CAM"}}),
      lsblk_row("/dev/sdc", "disk", {{"size", 64000000000}, {"hotplug", true}, {"tran", "usb"}}),
      lsblk_row("/dev/sdc1", "part", {{"size", 32000000000}, {"fstype", "crypto_LUKS"}, {"pkname", "sdc"}}),
      lsblk_row("/dev/sdc2", "part",
                {{"size", 32000000000}, {"fstype", "crypto_LUKS"}, {"pkname", "sdc"}, {"label", "Vault"}}),
      lsblk_row("/dev/mapper/luks-2", "crypt", {{"size", 31980000000}, {"fstype", "ext4"}, {"pkname", "sdc2"}}),
      lsblk_row("/dev/sr0", "rom", {{"size", 700000000}, {"fstype", "iso9660"}}),
      lsblk_row("/dev/loop1", "loop", {{"size", 4000000000}, {"fstype", "iso9660"}}),
      lsblk_row("/dev/md0", "raid1", {{"size", 4000000000}, {"fstype", "ext4"}}),
  });
  std::vector<std::string> got;
  for (const auto& line : summary(list_places(sources)))
    if (line.starts_with("volume|")) got.push_back(line);
  // Vault combines three rows: the device and ext4 come from the mapper row, the label from its
  // parent sdc2, and USB and R from the disk sdc above that. It has no E because it is already
  // unlocked, sdc2 itself is not listed, and 31980000000 bytes are shown rounded as 32 GB.
  const std::vector<std::string> want = {
      "volume|Windows||/dev/sda4||internal · 200 GB · NTFS",
      "volume|CAM||/dev/sdb|R|removable · 16 GB · exFAT",              // a whole disk without partitions
      "volume|32 GB USB drive||/dev/sdc1|RE|USB · 32 GB · encrypted",  // locked
      "volume|Vault||/dev/mapper/luks-2|R|USB · 32 GB · ext4",         // unlocked: the cleartext device
      "volume|4 GB disk image drive||/dev/loop1||disk image · 4 GB · CD/DVD image",
  };
  EXPECT_EQ(got, want);
}

// Hostile lsblk output: 6,000 partitions each naming the one before as its parent, and a
// ring of 1,000 naming each other. Every row is described and tested for removable
// hardware: the parents are found through an index and each walk up them is bounded.
TEST_F(Places, LongParentChainsAndRingsAreListedInLinearTime) {
  // k0 is the one real disk, and k1 to k5999 hang below it in a single line. In the ring the
  // remainder makes r999 name r0 as its parent, so a walk up from there never reaches a row
  // without one.
  rows = Json::array({lsblk_row("/dev/k0", "disk", {{"size", 32000000000}, {"hotplug", true}, {"tran", "usb"}})});
  for (int i = 1; i < 6000; ++i)
    rows.push_back(lsblk_row("/dev/k" + std::to_string(i), "part",
                             {{"size", 1000000000}, {"fstype", "ext4"}, {"pkname", "k" + std::to_string(i - 1)}}));
  for (int i = 0; i < 1000; ++i)
    rows.push_back(
        lsblk_row("/dev/r" + std::to_string(i), "part",
                  {{"size", 1000000000}, {"fstype", "ext4"}, {"pkname", "r" + std::to_string((i + 1) % 1000)}}));
  // Parsed before the clock starts, so the deadline measures the listing and not the JSON work.
  const std::vector<Block> parsed = sources.block_devices();
  PlaceSources from = sources;
  // Replaces the fixture's function, which points back at the fixture, with one that owns its
  // rows. The detached thread may still be running after a failed test has destroyed the fixture.
  from.block_devices = [parsed] { return parsed; };
  // On a thread of its own, so a slow list fails the test at the deadline instead of
  // holding it for minutes.
  auto out = std::make_shared<std::promise<std::vector<Place>>>();
  auto done = out->get_future();
  // Both captures are copies, and the shared pointer keeps the promise alive for set_value even if
  // the test has already returned.
  std::thread([out, from] { out->set_value(list_places(from)); }).detach();
  // Returning from here on a timeout does not block: a future taken from a promise does not wait
  // in its destructor, as one from std::async would.
  ASSERT_TRUE(done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) << "not listed within 20 s";
  std::vector<std::string> volumes;
  for (const auto& line : summary(done.get()))
    if (line.starts_with("volume|")) volumes.push_back(line);
  // k0 is not counted, being a disk with partitions. For rows far down the chain only their
  // presence is checked, not how they are described.
  ASSERT_EQ(volumes.size(), 5999u + 1000u);
  // A partition close to its disk is still described through it.
  EXPECT_EQ(volumes[0], "volume|1 GB USB drive||/dev/k1|R|USB · 1 GB · ext4");
  // Ten steps below the disk, and still recognised as USB and removable.
  EXPECT_EQ(volumes[9], "volume|1 GB USB drive||/dev/k10|R|USB · 1 GB · ext4");
  // Indexes 0 to 5998 are k1 to k5999, so this is the first row of the ring. No disk can be found
  // above it, and it is described as internal and not removable.
  EXPECT_EQ(volumes[5999], "volume|1 GB internal drive||/dev/r0||internal · 1 GB · ext4");
}

// Compares the dumped text rather than parsed values, because only the text shows the order of the
// keys. A missing device has to be null, not an empty string.
TEST(PlaceJson, KeysInOrderAndNullDevice) {
  const Place p{"Home", "/home/u", "home", std::nullopt, false, false, ""};
  EXPECT_EQ(
      to_json(p).dump(),
      R"({"name":"Home","path":"/home/u","kind":"home","device":null,"removable":false,"encrypted":false,"detail":""})");
  const Place v{"Vault", "", "volume", "/dev/sdc2", true, true, "USB · 32 GB · encrypted"};
  EXPECT_EQ(to_json(std::vector<Place>{v}).dump(),
            "[{\"name\":\"Vault\",\"path\":\"\",\"kind\":\"volume\",\"device\":\"/dev/sdc2\",\"removable\":true,"
            "\"encrypted\":true,\"detail\":\"USB \xC2\xB7 32 GB \xC2\xB7 encrypted\"}]");
}

TEST(PlacesReal, AHungLsblkCostsTheWindowAtMostTwoSeconds) {
  TempDir home;
  test::FakeDevices fake;
  fake.put("lsblk.hang", "60");
  test::EnvGuard env("HOME", home.path());
  // This folder is never created, and setting it keeps the configuration of whoever runs the tests
  // out of the result.
  env.set("XDG_CONFIG_HOME", home.path() + "/config");
  const auto start = std::chrono::steady_clock::now();
  // Without an argument the list uses the real sources, so lsblk is looked up on PATH, where the
  // fake comes first.
  const auto places = list_places();
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound proves the fake really hung: an lsblk that failed at once would also give no
  // volumes, but much sooner. The upper bound leaves 1.5 s beyond the limit for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places[0].path, home.path());
  for (const Place& p : places) EXPECT_NE(p.kind, "volume");
  // One start means the timeout was paid once; a second attempt would add its own wait.
  EXPECT_EQ(fake.calls("lsblk").size(), 1u);
}

}  // namespace
}  // namespace dorvane::system
