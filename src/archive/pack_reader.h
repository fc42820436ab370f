#pragma once
// Reading the items of a packing ahead of the writer. While the writer packs one item, a
// few reader threads already read the items after it, in the walk's order: each item's own
// status (links not followed), a link's target, or a regular file opened without following
// links, checked to still be a regular file, and its first bytes. These are the same system
// calls, made in the same order per item, that the writer would make itself; only the time
// moves earlier. The writer takes the items back one by one in the walk's order, so the
// archive's bytes are those of reading one item after another, and a failure is met at the
// item it belongs to. An entry its folder lists as a regular file is opened first and its
// status read from the open file, one look-up of its name instead of two; whatever else it
// turns out to be by then is read as above.
//
// Memory and descriptors stay bounded whatever the tree: at most kWindow items wait, each
// with at most kHead bytes of its file; a longer file keeps its descriptor and the writer
// reads the rest itself, and at most kOpenFiles such files (one more for the item the
// writer waits for) are held. The items waiting hold a duplicate of their folder's
// descriptor, one per run of items in the same folder.
//
// add, full, empty, first and pop belong to the caller's thread (the pack job's); the
// readers run on threads of their own, which end with the object. The caller reads an item
// itself when no reader has taken it by the time it is needed, and reads every item itself
// when there are no readers. Failures are kept as errno values with their item.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/byte_stream.h"
#include "archive/pack_sources.h"
#include "core/result.h"

namespace dorvane::archive {

// Where a writer reads one regular file's content from.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // As read(2): the bytes read, 0 at the end of the file, or -1 with errno set.
  virtual ssize_t read(char* buf, std::size_t len) = 0;
  // Starts again at the file's first byte: 0, or the errno of the failure.
  virtual int rewind() = 0;
  // When every byte still to come is in the file itself (none held in memory): its
  // descriptor, borrowed, which read() would go on from at *at. Otherwise -1. Reading
  // it elsewhere with pread leaves the source where it was.
  virtual int rest_fd(std::uint64_t* at) {
    (void)at;
    return -1;
  }
};

// A file read straight from its descriptor (borrowed).
class FdSource final : public FileSource {
 public:
  explicit FdSource(int fd) : m_fd(fd) {}
  ssize_t read(char* buf, std::size_t len) override;
  int rewind() override;
  int rest_fd(std::uint64_t* at) override;

 private:
  int m_fd;
};

// A file's first bytes as a reader read them, then the rest from the file itself when it
// went on past them, or else what the read after them gave: the end, or a failure.
class ReadAheadFile final : public FileSource {
 public:
  ssize_t read(char* buf, std::size_t len) override;
  int rewind() override;
  int rest_fd(std::uint64_t* at) override;

 private:
  friend class PackReadAhead;
  std::string m_head;
  std::size_t m_pos = 0;
  FdHandle m_fd;  // open while the file goes on past the head
  int m_end = 0;  // without m_fd: 0 for the end of the file, else the errno of the failure
};

// One item as the writer needs it.
struct ReadItem {
  std::string path;      // on disk
  std::string name;      // in the archive
  int status_error = 0;  // errno of reading the item's own status; 0 when `status` holds it
  struct stat status {};
  bool is_self = false;                             // the archive being written, met inside a source folder
  Result<std::string> link_target = std::string();  // a symbolic link's target
  int open_error = 0;                               // a regular file that could not be opened
  // A regular file that was opened and still is one (has_content): its status then and
  // its content.
  bool has_content = false;
  struct stat opened_status {};
  ReadAheadFile content;
};

struct ReadRules {
  dev_t self_dev = 0;  // the archive being written
  ino_t self_ino = 0;
  // A tar entry holds the size its header promised: a file is read no further than the
  // size its status gave when it was opened. Otherwise (zip) to its end.
  bool stop_at_size = false;
};

class PackReadAhead {
 public:
  // While the writer streams a long file, the readers go on with the small ones after it;
  // 128 items ahead packed our mixed benchmark tree 7 % faster than 64, and 256 no faster.
  // The heads held stay within kWindow * kHead (16 MiB).
  static constexpr std::size_t kWindow = 128;
  static constexpr std::size_t kHead = 128 * 1024;
  static constexpr std::size_t kOpenFiles = 8;
  static constexpr unsigned kReaders = 4;
  // Items are handed to the readers, and taken by a reader, a few at a time: a wake-up or a
  // contended lock costs more than reading a small file.
  static constexpr std::size_t kBatch = 16;

  PackReadAhead(ReadRules rules, unsigned threads);
  ~PackReadAhead();
  PackReadAhead(const PackReadAhead&) = delete;
  PackReadAhead& operator=(const PackReadAhead&) = delete;

  // Adds the item the walk is visiting (its references are copied).
  void add(const PackItemRef& ref);
  // Whether the window is full: the first item is to be taken before another is added.
  bool full() const { return m_end - m_first == kWindow; }
  bool empty() const { return m_end == m_first; }
  // The first item, once it was read.
  ReadItem& first();
  // Drops the first item, closing what it held open.
  void pop();

  // The number of reader threads for this machine.
  static unsigned default_threads();

 private:
  struct Slot {
    ReadItem item;
    std::shared_ptr<FdHandle> dir;  // the folder's descriptor; none for a source
    std::string name_in_dir;
    bool listed_regular = false;
    bool holds_open_file = false;
    std::atomic<std::uint32_t> done{0};
  };

  Slot& slot(std::uint64_t seq) { return m_slots[seq % kWindow]; }
  void read_item(std::uint64_t seq) noexcept;
  bool read_listed_file(std::uint64_t seq, int dir_fd, const char* name);
  void read_head(std::uint64_t seq, FdHandle fd);
  void finish(std::uint64_t seq);
  void publish();
  void reader() noexcept;

  ReadRules m_rules;
  std::array<Slot, kWindow> m_slots;
  // The caller's: the first item and the end of the window.
  std::uint64_t m_first = 0, m_end = 0;

  // Handing items out takes no lock: readers claim runs of items by moving m_next on, up
  // to what the caller published, and sleep on m_signal when there is none.
  std::atomic<std::uint64_t> m_published{0};
  std::atomic<std::uint64_t> m_next{0};    // the first item nobody has taken
  std::atomic<std::uint32_t> m_signal{0};  // moves on with every publication and at the end
  std::atomic<int> m_idle_readers{0};
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_first_shared{0};
  std::atomic<std::uint64_t> m_caller_waits{UINT64_MAX};  // the item the caller waits for
  // Keeping a file open past its head: rare, under a lock.
  std::mutex m_lock;
  std::condition_variable m_fd_free;
  std::atomic<std::size_t> m_fd_waiters{0};
  std::size_t m_open_files = 0;
  std::vector<std::thread> m_threads;

  // The folder of the last item added, shared by the items of one run in that folder.
  std::shared_ptr<FdHandle> m_last_dir;
  int m_last_dir_fd = -1;
  std::string m_last_parent;
};

}  // namespace dorvane::archive
