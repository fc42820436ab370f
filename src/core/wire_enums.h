#pragma once
// The enumerations that cross the bridge, with their wire names: what the page asks for
// (operation, conflict policy, hash, archive format) and what the jobs report back (kind,
// state, phase, each record's status). Wire names match exactly, letter case included.
// Constant tables, read from any thread; a wire name that is not known parses to none.
#include <array>
#include <optional>
#include <string_view>

namespace dorvane {

enum class TransferOp { Copy, Move };
enum class ConflictPolicy { Overwrite, Older, Skip, Rename, Resume };
enum class VerifyHash { Xxh3, Sha256, Blake3 };
enum class PackFormat { Zip, TarGz, TarXz, TarZst, SevenZip };

// What a copy, move, pack or extract job reports.
enum class JobOp { Copy, Move, Pack, Extract };
enum class JobState { Queued, Running, Paused, Done, Cancelled };
enum class JobPhase { Copying, Verifying, Packing, Extracting };
// How one file or item of a job ended. Complete: the conflict policy found the target
// whole already, so nothing was copied.
enum class RecordStatus { Done, Verified, Complete, Skipped, Failed };

template <class E, size_t N>
struct WireNames {
  std::array<std::pair<E, std::string_view>, N> names;

  std::optional<E> parse(std::string_view s) const {
    for (const auto& [value, name] : names)
      if (name == s) return value;
    return std::nullopt;
  }
  std::string_view name(E value) const {
    for (const auto& [v, name] : names)
      if (v == value) return name;
    return {};
  }
};

inline constexpr WireNames<TransferOp, 2> kTransferOps{{{{TransferOp::Copy, "copy"}, {TransferOp::Move, "move"}}}};
inline constexpr WireNames<ConflictPolicy, 5> kConflictPolicies{{{{ConflictPolicy::Overwrite, "overwrite"},
                                                                  {ConflictPolicy::Older, "older"},
                                                                  {ConflictPolicy::Skip, "skip"},
                                                                  {ConflictPolicy::Rename, "rename"},
                                                                  {ConflictPolicy::Resume, "resume"}}}};
inline constexpr WireNames<VerifyHash, 3> kVerifyHashes{
    {{{VerifyHash::Xxh3, "xxh3"}, {VerifyHash::Sha256, "sha256"}, {VerifyHash::Blake3, "blake3"}}}};
inline constexpr WireNames<PackFormat, 5> kPackFormats{{{{PackFormat::Zip, "zip"},
                                                         {PackFormat::TarGz, "tar-gz"},
                                                         {PackFormat::TarXz, "tar-xz"},
                                                         {PackFormat::TarZst, "tar-zst"},
                                                         {PackFormat::SevenZip, "7z"}}}};

inline constexpr WireNames<JobOp, 4> kJobOps{
    {{{JobOp::Copy, "copy"}, {JobOp::Move, "move"}, {JobOp::Pack, "pack"}, {JobOp::Extract, "extract"}}}};
inline constexpr WireNames<JobState, 5> kJobStates{{{{JobState::Queued, "queued"},
                                                     {JobState::Running, "running"},
                                                     {JobState::Paused, "paused"},
                                                     {JobState::Done, "done"},
                                                     {JobState::Cancelled, "cancelled"}}}};
inline constexpr WireNames<JobPhase, 4> kJobPhases{{{{JobPhase::Copying, "copying"},
                                                     {JobPhase::Verifying, "verifying"},
                                                     {JobPhase::Packing, "packing"},
                                                     {JobPhase::Extracting, "extracting"}}}};
inline constexpr WireNames<RecordStatus, 5> kRecordStatuses{{{{RecordStatus::Done, "done"},
                                                              {RecordStatus::Verified, "verified"},
                                                              {RecordStatus::Complete, "complete"},
                                                              {RecordStatus::Skipped, "skipped"},
                                                              {RecordStatus::Failed, "failed"}}}};

}  // namespace dorvane
