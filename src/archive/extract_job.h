#pragma once
// Extract jobs: unpacking a whole archive (the command unpack_archive) and copying members
// out of an archive (a copy whose sources lie inside one). A job extracts into a hidden
// staging folder of its own beside the destination and then moves the result into place
// with the copy engine, under the job's conflict policy, as a move would.
//
// The copy engine sits above this module, so the move into place is handed in by the
// caller (the transfer command and the command layer both have the engine).
//
// start_extract_job runs on the user-interface thread and answers at once. unpack_archive
// reads the listing first (for a compressed tar that is not cached, a decoding of the
// whole archive; for 7z, RAR and ISO a run of the 7-Zip program), so its caller runs it on
// a task thread. The job's work runs on its own detached thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"
#include "core/wire_enums.h"
#include "jobs/job_progress.h"
#include "jobs/jobs.h"

namespace dorvane::archive {

inline constexpr std::string_view kStagingPrefix = ".dorvane-extract-";

// Moves the given paths (the staging folder's entries) into the destination, reporting
// through the job's progress; the job's move flag and conflict policy apply.
using MoveIntoPlace =
    std::function<void(jobs::JobProgress& progress, const std::vector<std::string>& sources, const std::string& dest)>;

// The members chosen in one archive.
struct ExtractPart {
  std::string archive;                 // normalised
  std::vector<std::string> selection;  // member paths; "" stands for everything
  std::string prefix;                  // leading member folder left out of the written paths
};

struct ExtractRequest {
  // One part per archive, in the order the sources named them; each member is read from
  // its own archive.
  std::vector<ExtractPart> parts;
  std::string destination;  // normalised
  ConflictPolicy conflict = ConflictPolicy::Older;
  // The destination is the folder to unpack into: made when missing, whatever number of
  // entries the extraction leaves to move into it. Otherwise a single entry left is moved
  // to the destination's own name, as a copy of one item is.
  bool into_folder = false;
};

// Registers the job on the devices of the archives and the destination (in that order, each
// device once), starts its thread and gives its id.
std::uint64_t start_extract_job(const AppHandle& app, jobs::Jobs& jobs, ExtractRequest request, MoveIntoPlace move);

// The body of unpack_archive: lists the archive (its failure is the command's error, and
// no job is made), puts archives with more than one top-level name into a new folder
// named after the archive, and starts the job. The folder chosen stays a folder, also when
// a single entry is all the extraction could write.
Result<std::uint64_t> unpack_archive(const AppHandle& app, jobs::Jobs& jobs, std::string_view archive,
                                     std::string_view dest, ConflictPolicy conflict, MoveIntoPlace move);

// A copy out of an archive: when the first source (normalised, not on disk) runs through
// an archive, the extraction that stands for the copy; none otherwise. Sources are grouped
// by the archive they run through, each group with the folder above its first member as
// its prefix; sources that run through no archive are left out.
std::optional<ExtractRequest> copy_out_of_archive(const std::vector<std::string>& sources, std::string_view dest,
                                                  ConflictPolicy conflict);

// The folder an archive unpacks into: its name without the archive ending, letter case
// kept ("Photos.TAR.GZ" gives "Photos").
std::string archive_folder_name(std::string_view file_name);

// The extract job's totals: the non-folder members chosen by the selection, and the data of
// the files that chosen hard links below the prefix stand for when those files are not
// extracted themselves. And, when the selection takes everything, the archive's entries
// that its listing left out as unsafe.
struct ExtractTotals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t unsafe = 0;
};
ExtractTotals extract_totals(const std::string& archive, const std::vector<std::string>& selection,
                             std::string_view prefix);

}  // namespace dorvane::archive
