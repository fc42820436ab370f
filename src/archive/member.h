#pragma once
// Reading the first bytes of one archive member into memory, for previews and audio. The
// archive is opened anew on every call (no listing, no cache); the member is streamed and
// reading stops at the caller's limit, so a member larger than the limit (or a
// decompression bomb) never costs more than the limit. Runs on the caller's thread with no
// shared state. Failures are error texts ("not an archive", "not found", the readers').
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dorvane::archive {

// The text of the error for a zip or tar archive without the wanted member.
std::string entry_not_found_error();

// At most limit bytes of the member; whether it was longer is not said. In a zip the
// first member of the path is read; in a tar the last, which supersedes the others.
Result<std::string> read_archive_member(const std::string& archive, std::string_view inner, std::uint64_t limit);

}  // namespace dorvane::archive
