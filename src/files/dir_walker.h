#pragma once
// A depth-first walk below one open folder, by descriptors. Every folder below the start
// is opened relative to its parent's descriptor with O_NOFOLLOW, so the walk never leaves
// the tree through a symbolic link, not even one swapped in for a folder while the walk
// runs. The start folder itself is whatever descriptor the caller opened (following a
// link there or not is the caller's choice), and it is never reported.
//
// The number of folders held open at once is bounded, so a tree of any depth walks within
// the descriptor limit: when the bound is reached, the oldest open folder has its remaining
// names read into memory and is closed; the walk finds it again through ".." of its child
// when it returns there, and stops with an error if ".." is no longer that folder.
//
// Not thread-safe; one walker belongs to one thread. No exceptions beyond std::bad_alloc.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::files {

enum class WalkKind {
  Entry,      // an entry that is not a folder (links included: they are never followed)
  Dir,        // a folder, reported before the walk enters it (unless skip_dir is called)
  DirDone,    // a folder the walk entered, after everything below it was reported
  OpenError,  // a folder that could not be entered; nothing below it is reported
  Error,      // an entry whose type could not be read (name set), a folder that could not
              // be read to its end (name empty), or a walk that had to stop (dir_fd -1)
};

struct WalkStep {
  WalkKind kind = WalkKind::Entry;
  int dir_fd = -1;        // the open folder that holds `name`; valid until the next call
  std::string_view name;  // the entry's raw name bytes; valid until the next call
  int error = 0;          // errno for OpenError and Error
  // The entry's own status (not following a link) when the walker had to read it, else
  // null; valid until the next call.
  const struct stat* status = nullptr;
  // The entry's type as the folder listed it (DT_REG, DT_LNK, ...), or as its status gave
  // it where the file system lists none. Only a hint: the entry may change before it is
  // opened.
  unsigned char type = DT_UNKNOWN;
};

class DirWalker {
 public:
  // Takes over start_fd, an open folder. max_open bounds the folders held open at once
  // (at least 2).
  explicit DirWalker(int start_fd, size_t max_open = 48);
  ~DirWalker();
  DirWalker(const DirWalker&) = delete;
  DirWalker& operator=(const DirWalker&) = delete;

  // The next step of the walk, or none when it is over.
  std::optional<WalkStep> next();

  // Called right after a Dir step: the walk does not enter that folder.
  void skip_dir() { m_enter_pending = false; }

 private:
  struct Buffered {
    std::string name;
    unsigned char type;
  };
  struct Frame {
    DIR* dir = nullptr;  // open stream, or null once the names were buffered
    int fd = -1;         // the folder's descriptor, -1 while it is closed
    std::vector<Buffered> rest;
    size_t pos = 0;
    int read_error = 0;  // a failed read, reported once the names run out
    bool done = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // its name in the parent folder
  };

  std::optional<WalkStep> enter_pending();
  std::optional<WalkStep> leave_top();
  void close_oldest();
  void close_frame(Frame& f);
  void abort_walk();

  std::vector<Frame> m_stack;
  size_t m_max_open;
  size_t m_open = 0;
  bool m_enter_pending = false;
  std::string m_name;  // storage for the name of the step last returned
  std::string m_pending;
  struct stat m_status {};
};

}  // namespace dorvane::files
