// The readers of what other programs and files say about places: lsblk's JSON (then the
// names, details and removable test over its rows, which walk the parents), the mounts
// table, GTK bookmarks, user-dirs.dirs, udisksctl's answers and zoxide's lines. The first
// byte picks the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/block_devices.h"
#include "system/places.h"
#include "system/volumes.h"
#include "system/zoxide.h"

using namespace dorvane::system;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto rows = parse_lsblk(text)) {
        for (const Block& r : *rows) {
          (void)describe_volume(*rows, r);
          (void)is_removable_device(*rows, r.path);
        }
      }
      break;
    case 1:
      for (const MountLine& m : parse_mounts(text)) (void)decode_mount_escapes(m.mount_point);
      break;
    case 2: (void)parse_bookmarks(text); break;
    case 3: (void)parse_user_dirs(text, "/home/u"); break;
    case 4:
      (void)udisks_error_tail(text);
      (void)parse_mount_answer(text);
      (void)parse_unlock_answer(text);
      break;
    case 5: (void)parse_zoxide_output(text); break;
  }
  return 0;
}
