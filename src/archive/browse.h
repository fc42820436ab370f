#pragma once
// Folders inside archives as the panels see them: the listing of one folder of an archive
// and the size of everything below it, both answered from the archive's (normally cached)
// listing. Run on task threads; the only lock on the way is the listing cache's.
#include <string>

#include "archive/kinds.h"
#include "core/result.h"
#include "files/file_commands.h"
#include "files/listing.h"

namespace dorvane::archive {

// The direct children of the folder `where.inner` of the archive, in listing order, for
// the normalised path `path` that named it. Fails with "{archive}: {listing error}" or
// "{archive}: {inner} isn't a folder in {archive}".
Result<files::DirListing> list_archive_dir(const std::string& path, const ArchivePath& where, bool show_hidden);

// Everything below the folder (the whole archive for the archive itself); three zeros when
// the listing cannot be read or the path names a file member.
files::DirSize archive_dir_size(const ArchivePath& where);

}  // namespace dorvane::archive
