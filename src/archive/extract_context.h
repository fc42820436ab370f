#pragma once
// The state of one extraction from an archive the program reads itself (zip, tar, single
// compressed files), and the writing of one member's file into the destination. Link
// members are only recorded here; they are made after every file.
//
// Runs on the caller's thread and takes no lock; one context belongs to one extraction.
// Failures are error texts naming the member: "{member}: " and the system's or the
// reader's text, or "refusing to write through a symbolic link"; and "cancelled" (the
// progress callback said stop; the file being written is removed).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/byte_stream.h"
#include "archive/dest_tree.h"
#include "archive/extract.h"
#include "archive/file_writers.h"
#include "archive/kinds.h"
#include "archive/progress.h"
#include "core/result.h"

namespace dorvane::archive {

// Data is written in whole chunks of this size: the decoders hand out smaller pieces, and
// each chunk costs one write and one progress call.
inline constexpr std::size_t kExtractChunk = 256 * 1024;

// A link member, made only after every file was written.
struct DeferredLink {
  enum class Kind {
    Symbolic,  // link: the target text
    Hard,      // link: the member path of a file this extraction writes
    // A hard link to a member this extraction does not write (not chosen, or above the
    // prefix): the user asked for the file, so it gets that member's data, found in a
    // second pass over the archive.
    DataOf,
  };
  enum class Data { Missing, Written, SameAs, Unreadable };

  std::string target;  // relative to the destination
  std::string link;
  Kind kind = Kind::Symbolic;
  std::string member;         // the link member's own path, for progress and failures
  std::string source;         // DataOf: the cleaned path of the member linked to ("" when refused)
  std::uint64_t ordinal = 0;  // DataOf: the link member's place among the archive's entries
  bool dropped = false;       // a later member wrote the same path
  Data data = Data::Missing;  // DataOf: what the second pass found
  std::size_t same_as = 0;    // Data::SameAs: the record whose file this one is a hard link to
};

struct ExtractContext {
  std::string prefix;
  DestTree tree;
  std::vector<DeferredLink> links;
  const ProgressCallback& cb;
  std::vector<std::string> items;
  std::uint64_t bytes = 0;
  mode_t umask = 022;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kExtractChunk);
  // The record in links that stands for each target path, while no later member wrote it.
  std::unordered_map<std::string, std::size_t> pending{};
  std::uint64_t ordinal = 0;  // the place of the tar entry being written
  std::vector<ExtractFailure> failures{};
  // One pass over a tar that was not listed before: every entry's listing record is
  // collected here, and folders are made as they are met instead of all first.
  std::vector<ArchiveEntry>* listing_out = nullptr;
  std::uint64_t listing_unsafe = 0;  // entries of listing_out's archive left out as unsafe
  bool folders_as_met = false;
  // Threads that write the small files of a tar pass, and the folder they were last given.
  FileWriters* writers = nullptr;
  std::shared_ptr<const FdHandle> writer_dir{};
  std::string writer_dir_rel{};
};

// The text of a member's failure: "{member}: {text}", the member named by its path in
// the archive, so that the user can tell which one failed.
std::string member_error(std::string_view member, std::string_view text);

// Why a folder could not be had for `member`, naming it.
Status folder_error(const DestTree::Opened& o, std::string_view member);
// The same for the folder at rel (below the destination), with the text a one-pass
// extraction must give to match a listed one.
Status folder_error(const ExtractContext& ctx, const DestTree::Opened& o, std::string_view member,
                    std::string_view rel);

// Writes one file at rel (below the destination) from the content, replacing an earlier
// member of that name; `member` names it to the progress callback and in its errors
// (all but a cancellation). With an entry, the file gets its mode (masked with the
// umask) and modification time. With writer threads, a file whose content fits in one
// chunk is handed to them once read, and the failure may be that of an earlier file they
// were given, named by its own member.
Status write_member_file(ExtractContext& ctx, std::string_view member, std::string_view rel, const ArchiveEntry* entry,
                         ByteReader& content);

}  // namespace dorvane::archive
