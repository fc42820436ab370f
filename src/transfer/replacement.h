#pragma once
// A copy that replaces an existing entry is written beside it under a passing name and
// takes the entry's place only once complete, so a failed copy never costs the old one.
// Runs on a job's thread (the passing names are unique across threads). Fails with the
// target's CopyError.
#include <optional>
#include <string>

#include "transfer/copy_error.h"

namespace dorvane::transfer {

// Where a replacing copy of target is written until it is complete.
std::string temp_sibling(const std::string& target);

// Puts the finished copy at its name: an entry there is replaced at once (a folder that
// held the place is removed first, as the policy asked).
std::optional<CopyError> commit_replacement(const std::string& written, const std::string& target);

}  // namespace dorvane::transfer
