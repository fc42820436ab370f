#pragma once
// Mounting, unlocking and ejecting block devices through the udisks command-line tool
// "udisksctl". This program never mounts, unlocks, locks or powers off anything itself.
//
// Threads: task threads; each call waits for udisksctl (and the eject also for lsblk) on
// the calling thread. No state, no locks. Errors are the finished texts for the page: the
// last part of the tool's standard error, or "udisksctl: …" when it cannot start.
//
// The passphrase of an unlock reaches the tool only on its standard input, written straight
// from the caller's buffer; it is never put on a command line, in the environment, a file,
// a log or an error text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dorvane::system {

// Refuses a device argument that is not a block device path under /dev/ before anything
// runs: the text is handed to udisksctl, whose option parser would take "--help" or "-b"
// as options. A path that exists must be a block device; one that does not is left to
// the tool to report.
Status check_device_argument(std::string_view device);

// Runs udisksctl with the arguments (never through a shell); `input`, when given, is its
// standard input, otherwise the input is empty. Status 0: the trimmed standard output.
// Otherwise the last ": "-separated part of the trimmed standard error.
Result<std::string> run_udisksctl(const std::vector<std::string>& args, std::optional<std::string_view> input);

// The text after the last ": " of a tool's standard error, trimmed ("A: B: C" gives "C").
std::string udisks_error_tail(std::string_view err);

// "Mounted /dev/sdb1 at /media/u/STICK" gives "/media/u/STICK": the text after the first
// " at ", without trailing full stops. The whole answer is the error when there is no " at ".
Result<std::string> parse_mount_answer(std::string_view answer);
// "Unlocked /dev/sdb2 as /dev/dm-0." gives "/dev/dm-0", likewise after the first " as ".
Result<std::string> parse_unlock_answer(std::string_view answer);

// The mount point.
Result<std::string> mount_volume(std::string_view device);
// The cleartext device.
Result<std::string> unlock_volume(std::string_view device, std::string_view passphrase);
// Unmounts; then, walking up the device's parents, locks the LUKS container it came from
// and powers off a removable disk (a failing power-off is ignored).
Status eject_volume(std::string_view device);

}  // namespace dorvane::system
