#pragma once
// The second pass over a tar for hard links whose file this extraction does not write
// (not chosen, or above the prefix): the user asked for the link, so it gets the data of
// the member it links to, read in a pass of its own after the first.
//
// Runs on the caller's thread and takes no lock. The archive's and the system's errors
// end the pass; a link whose source holds no data is marked Unreadable and fails alone
// when the links are made.
#include <string>

#include "archive/extract_context.h"
#include "archive/kinds.h"
#include "core/result.h"

namespace dorvane::archive {

// Writes the data of every DataOf link in ctx that a later member did not supersede.
Status extract_linked_data(ExtractContext& ctx, const std::string& archive, StreamCompression c);

}  // namespace dorvane::archive
