#include "system/volumes.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "system/block_devices.h"
#include "system/process.h"
#include "system/text_trim.h"

namespace dorvane::system {
namespace {

constexpr size_t kMaxOutput = 1u << 20;

// The text after the first `marker` with every trailing "." removed, or the whole answer
// as the error when the marker is missing.
Result<std::string> after_first(std::string_view answer, std::string_view marker) {
  const size_t at = answer.find(marker);
  if (at == std::string_view::npos) return fail(std::string(answer));
  std::string_view rest = answer.substr(at + marker.size());
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

Status check_device_argument(std::string_view device) {
  const auto refuse = [&] { return fail(fmt::format("\"{}\" is not a block device", lossy_utf8(device))); };
  // Only a clean path below /dev/: no NUL, no "." or ".." steps, no doubled or trailing "/".
  if (!device.starts_with("/dev/") || device.size() == 5 || device.find('\0') != std::string_view::npos ||
      files::normalize_path(device) != device)
    return refuse();
  struct stat st;
  if (::stat(std::string(device).c_str(), &st) == 0 && !S_ISBLK(st.st_mode)) return refuse();
  return {};
}

std::string udisks_error_tail(std::string_view err) {
  const std::string text = lossy_utf8(err);
  std::string_view t = trim_white_space(text);
  const size_t cut = t.rfind(": ");
  if (cut != std::string_view::npos) t = t.substr(cut + 2);
  return std::string(trim_white_space(t));
}

Result<std::string> run_udisksctl(const std::vector<std::string>& args, std::optional<std::string_view> input) {
  Launch how;
  how.argv.reserve(args.size() + 1);
  how.argv.push_back("udisksctl");
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  // The input pipe is closed at once when there is nothing to write, so the tool never
  // waits for a key it was not given.
  auto run = run_capture(std::move(how), input.value_or(std::string_view()), std::nullopt, kMaxOutput);
  if (!run) return fail(fmt::format("udisksctl: {}", run.error().text));
  if (run->write_error != 0) return fail(sys_error_text(run->write_error));
  if (run->exit_status == 0) return std::string(trim_white_space(lossy_utf8(run->out)));
  return fail(udisks_error_tail(run->err));
}

Result<std::string> parse_mount_answer(std::string_view answer) { return after_first(answer, " at "); }

Result<std::string> parse_unlock_answer(std::string_view answer) { return after_first(answer, " as "); }

Result<std::string> mount_volume(std::string_view device) {
  if (auto ok = check_device_argument(device); !ok) return fail(std::move(ok.error()));
  auto answer = run_udisksctl({"mount", "-b", std::string(device)}, std::nullopt);
  if (!answer) return answer;
  return parse_mount_answer(*answer);
}

Result<std::string> unlock_volume(std::string_view device, std::string_view passphrase) {
  if (auto ok = check_device_argument(device); !ok) return fail(std::move(ok.error()));
  // The key file is the tool's standard input: the passphrase goes there byte for byte,
  // without a line feed, and nowhere else.
  auto answer = run_udisksctl({"unlock", "-b", std::string(device), "--key-file", "/dev/stdin"}, passphrase);
  if (!answer) return answer;
  return parse_unlock_answer(*answer);
}

Status eject_volume(std::string_view device) {
  if (auto ok = check_device_argument(device); !ok) return ok;
  if (auto r = run_udisksctl({"unmount", "-b", std::string(device)}, std::nullopt); !r)
    return fail(std::move(r.error()));
  // Read after the unmount, so the rows show the device as it is now.
  const std::vector<Block> rows = run_lsblk(std::nullopt);
  const BlockTree tree(rows);
  const bool removable = is_removable_device(tree, device);
  // The container and the disk are named by lsblk, not by the page: their paths are checked
  // as the device argument is, so a row whose path would read as an option never reaches
  // the tool. The walk is bounded as every walk up the parents is.
  const Block* start = tree.find(device);
  if (start == nullptr) return {};  // not listed: the unmount was all
  for (const Block* row : tree.chain(*start)) {
    const Block* parent = tree.parent(*row);
    if (row->type == "crypt" && parent != nullptr) {
      if (auto ok = check_device_argument(parent->path); !ok) return ok;
      if (auto r = run_udisksctl({"lock", "-b", parent->path}, std::nullopt); !r) return fail(std::move(r.error()));
    }
    if (row->type == "disk" && removable && check_device_argument(row->path)) {
      // The unmount is what matters; a disk that will not power off is still safe to pull.
      (void)run_udisksctl({"power-off", "-b", row->path}, std::nullopt);
    }
  }
  return {};
}

}  // namespace dorvane::system
