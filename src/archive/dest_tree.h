#pragma once
// The folders below an extraction's destination, reached without ever following a
// symbolic link: each is opened one component at a time from the destination's
// descriptor, so a link that a member (or anyone) put inside the destination cannot lead
// a later write outside it.
//
// Runs on the caller's thread and takes no lock; a DestTree belongs to one extraction.
// Failures are reported, never thrown: as an Outcome with the errno of the call that
// failed, or as the system's error text.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "archive/byte_stream.h"
#include "core/result.h"

namespace dorvane::archive {

// A folder opened for reading its entries, never through a link.
inline constexpr int kDirNoFollow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A relative path cut at its last "/": the folder part ("" when none) and the name.
std::pair<std::string_view, std::string_view> split_last(std::string_view rel);

// A folder told by its device and inode.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FolderId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
using MadeFolders = std::set<FolderId>;

// The folders below the destination, opened one component at a time without following
// links. The folder of the last call stays open, so members of one folder (the usual
// order in archives) cost one lookup each.
class DestTree {
 public:
  explicit DestTree(FdHandle root) : m_root(std::move(root)) {}

  enum class Outcome { Ok, Link, Missing, Error };
  struct Opened {
    Outcome outcome;
    int fd = -1;  // borrowed: valid until the next call
    int err = 0;
  };

  // The folder at rel ("" for the destination itself), created when missing and create.
  Opened folder(std::string_view rel, bool create);

  int root() const { return m_root.get(); }
  // The folders this tree made (not those that were there already).
  const MadeFolders& made() const { return m_made; }

 private:
  FdHandle m_root;
  MadeFolders m_made;
  FdHandle m_cached;
  std::string m_cached_rel;
};

// Opens a folder below root one component at a time without following links.
Result<FdHandle> open_below(int root, std::string_view rel);

}  // namespace dorvane::archive
