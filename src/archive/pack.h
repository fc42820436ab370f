#pragma once
// Packing: one new archive out of a list of files and folders. zip and the tar formats are
// written by our own writers; 7z by the 7-Zip program. The archive never appears half
// made: it is written under a temporary name beside the destination and renamed into
// place (refusing to replace anything) only when complete, so a failed or cancelled
// packing leaves nothing behind and an existing file is never overwritten. The new
// archive is never packed into itself when it lies inside a source folder.
//
// Runs on the calling thread (a pack job's), which walks the sources, writes the archive
// and receives every progress call; a few reader threads read the next items ahead
// (pack_reader.h), and the tar formats encode and write on threads of their own
// (pack_output.h). Everything streams: memory does not grow with file sizes, and only
// slowly (the zip central directory's duplicate check) with the number of entries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/progress.h"
#include "core/result.h"
#include "core/wire_enums.h"

namespace dorvane::archive {

// Packs the sources (absolute, normalised paths) into dest. Errors: "{dest} already
// exists"; "cancelled" when the callback answered false; the system's text for a file
// that cannot be created, read or written; the writers' and the 7-Zip program's texts.
Status run_pack(const std::vector<std::string>& sources, const std::string& dest, PackFormat format,
                const ProgressCallback& cb);

}  // namespace dorvane::archive
