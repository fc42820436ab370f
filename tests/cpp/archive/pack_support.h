#pragma once
// Helpers of the packing suites: a source tree with every kind of entry the writers meet,
// and an independent check of a packed archive by python3's zipfile/tarfile against the
// files on disk.
#include <string>
#include <vector>

namespace dorvane::archive::test {

// Builds <root>/docs: plain, empty, executable and 300 KiB files, an empty folder, a nested
// folder, relative and long symbolic links, a name longer than 100 bytes, names with UTF-8
// and with invalid bytes, a FIFO, and a file with a large owner id and a time before 1970.
// Answers the path of docs.
std::string make_source_tree(const std::string& root);

// Runs the python check of an archive made from the sources: "zip" or "tar" (any
// compression). With extracted set, checks that folder (an extraction of the archive by
// another tool) instead. Answers "" when everything matches, else the checker's output.
std::string python_check(const std::string& archive, const std::string& kind, const std::vector<std::string>& sources,
                         const std::string& extracted = "");

// Runs a shell command; its exit status and output (stdout and stderr together).
int run(const std::string& command, std::string* output = nullptr);

// Names in a folder that start with ".dorvane-pack-" (what a packing must never leave).
std::vector<std::string> pack_leftovers(const std::string& dir);

}  // namespace dorvane::archive::test
