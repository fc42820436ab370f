#pragma once
// Carries a former installation's per-user folders over to the current names at start-up:
// "brevane" in the configuration and cache folders, the former application identifier's
// folder in the data folder. Nothing is ever created, merged or copied; every failure is
// ignored and start-up goes on.
// Runs once on the main thread at start-up, before any other thread of the program exists.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::app {

struct LegacyFolder {
  std::optional<std::string> base;  // none: the row does not apply
  std::string former;
  std::string current;
};

// The three rows for these base folders, in the order they are walked.
std::vector<LegacyFolder> legacy_folders(const std::optional<std::string>& config_dir,
                                         const std::optional<std::string>& data_dir,
                                         const std::optional<std::string>& cache_dir);

// For each row: when base/former is a folder (a link to one counts, and then the link is
// what moves) and base/current cannot be examined, renames the former to the current name.
// The rename never replaces anything that appeared at the current name meanwhile.
void migrate_legacy_folders(const std::vector<LegacyFolder>& rows);

}  // namespace dorvane::app
