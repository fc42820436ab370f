#pragma once
// The folder walk of find files: depth first, each folder before its contents, the entries
// of a folder in the order the folder gives them.
//
// A folder is read whole (names and types from the directory itself) before the walk
// goes into any of its sub-folders, and every sub-folder is opened relative to its
// parent's descriptor with O_NOFOLLOW, so the walk never leaves the tree through a link,
// not even one swapped in for a folder meanwhile. Only the most recent folders keep
// their descriptors open; an older one is found again through ".." of its child and
// checked to be the same folder, so trees of any depth walk within the descriptor limit
// (a tree moved away meanwhile ends that part of the walk).
//
// The start folder is opened following a link and is never reported itself. Folders that
// cannot be opened or read are passed over without a report. One walk belongs to one
// thread. A folder's descriptor is shared: a copy of its owner taken from an entry keeps
// it open after the walk leaves the folder (and is not counted among the walk's own).
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.h"

namespace dorvane::search {

struct WalkEntry {
  int dir_fd = -1;                        // the open folder that holds the entry; valid until the next call
  std::string_view name;                  // the raw name bytes, a NUL after them; valid until the next call
  unsigned char type = DT_UNKNOWN;        // the entry's own type (DT_DIR, DT_REG, DT_LNK...), never DT_UNKNOWN
  const std::string* dir_path = nullptr;  // the folder's path as given (root joined with names)
  const std::shared_ptr<const UniqueFd>* dir_owner = nullptr;  // owns dir_fd; valid until the next call
};

class FolderWalk {
 public:
  // Opens root; a root that cannot be opened as a folder gives an empty walk.
  explicit FolderWalk(const std::string& root, size_t max_open = 64);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The next entry, or false when the walk is over.
  bool next(WalkEntry& e);

  // Goes into the folder that the last next() gave (a DT_DIR entry): its entries come
  // next. Does nothing when it cannot be opened.
  void descend();

 private:
  struct Frame {
    int fd = -1;
    std::shared_ptr<const UniqueFd> owner;  // of fd, while the walk holds it
    dev_t dev = 0;
    ino_t ino = 0;
    bool known_id = false;
    std::string names;  // packed: type byte, name bytes, NUL; for every entry not yet given out
    size_t pos = 0;
    size_t path_len = 0;  // length of m_path while this folder is the current one
  };

  bool push(int fd, size_t path_len);
  void pop();
  void read_names(Frame& f);
  void close_oldest();

  std::vector<Frame> m_stack;
  std::string m_path;
  size_t m_max_open;
  size_t m_open = 0;
  std::string_view m_last_name;
  int m_last_fd = -1;
  std::vector<char> m_dents;
};

}  // namespace dorvane::search
