#pragma once
// The permission bits a copy takes over from its source. Pure: no system call, so it runs
// on whichever thread asks (a job's thread, for files and folders alike) and cannot fail.
#include <sys/stat.h>

namespace dorvane::transfer {

// The source's mode bits, without set-user-ID / set-group-ID when the copy's owner or
// group differs: a copy must not run with rights its new owner never granted.
mode_t carried_mode(const struct stat& source_st, const struct stat& copy_st);

}  // namespace dorvane::transfer
