#pragma once
// TagLib is only needed when a file's audio details are asked for, so its half of the reader
// is a module of its own, dorvane-taglib.so, opened on the first such request: linked to the program, TagLib would be
// loaded and relocated at every start and stay resident all day. The module and the program are built together; the
// version and the size of the facts guard against a stale module left beside a newer program.
//
// The module is opened once, on the task thread of the first audio_info that needs it (other
// first requests wait for that opening); its read runs on each caller's thread and calls
// share nothing. A module that is missing, cannot be opened or belongs to another build
// fails every read through it with "cannot read {format} files: {reason}"; the rest of the
// program runs on without it.
#include <cstddef>
#include <string>
#include <vector>

#include "audioinfo/sniff.h"
#include "audioinfo/source.h"
#include "audioinfo/taglib_reader.h"
#include "core/result.h"

namespace dorvane::audioinfo {

inline constexpr int kTaglibModuleVersion = 1;
inline constexpr const char* kTaglibModuleFile = "dorvane-taglib.so";
inline constexpr const char* kTaglibModuleEntry = "dorvane_taglib_module";

struct TaglibModule {
  int version;
  std::size_t facts_size;
  // Properties and tags as TagLib reads them; `format_name` goes into its error texts.
  Result<ReaderFacts> (*read)(AudioSource& src, AudioFormat format, const char* format_name);
};

// Where the module may lie, in the order tried, for the program at `program`: beside it (the
// build folder, where the build links it beside each of its programs that need it), then in
// lib/dorvane of the prefix it is installed under. Never a path fixed when the program was
// built: that could name a folder others may write to, and the module is code we load.
std::vector<std::string> taglib_module_candidates(const std::string& program);

}  // namespace dorvane::audioinfo

extern "C" const dorvane::audioinfo::TaglibModule* dorvane_taglib_module();
