#pragma once
// The member cache: a member of an archive that is to be opened in its default program is
// extracted once into a private per-user folder ("dorvane/archives" in the cache folder,
// or "dorvane-{uid}/archives" in the temporary folder when there is no cache folder),
// one sub-folder per archive path, member path and archive modification time, and opened
// from there every later time. Nothing in it is ever removed. Runs on the caller's thread
// (a task thread) and takes no lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/kinds.h"
#include "core/result.h"

namespace dorvane::archive {

// SipHash-1-3 with a zero key.
std::uint64_t siphash13(std::string_view bytes);

// The sub-folder name of a member: 16 lowercase hexadecimal digits of the SipHash-1-3 of
// the archive's name components, their lengths folded, the member path and the archive's
// modification time (seconds, nanoseconds) when it is known. The same in every run.
std::string member_cache_key(std::string_view archive, std::string_view inner,
                             std::optional<std::pair<std::int64_t, std::uint32_t>> mtime);

// The member cache folder, created (mode 0700) when missing; refused when it is not a
// real folder of this user with mode 0700.
Result<std::string> member_cache_dir();

// The path of the cached copy of the member, extracted first unless it is already there.
// Errors: the folder's creation, the extraction's text, or "{inner} not found" when the
// archive does not hold the member.
Result<std::string> cached_member_copy(const ArchivePath& member);

}  // namespace dorvane::archive
