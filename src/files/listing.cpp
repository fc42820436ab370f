#include "files/listing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "files/fs_util.h"
#include "files/paths.h"

namespace dorvane::files {
namespace {

void fill_from(DirEntry& e, const struct stat& st) {
  e.is_dir = S_ISDIR(st.st_mode);
  e.size = e.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  e.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  e.mode = static_cast<uint32_t>(st.st_mode);
}

// The status fields of `raw` inside the folder dir_fd (or a whole path with AT_FDCWD):
// its own status, replaced by the target's for a link whose target can be read.
void read_status(DirEntry& e, int dir_fd, const char* raw) {
  struct stat st {};
  if (::fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    e.is_link = true;
    struct stat target {};
    if (::fstatat(dir_fd, raw, &target, 0) == 0) st = target;
  }
  fill_from(e, st);
}

DirEntry entry_at(int dir_fd, const char* raw, std::string name) {
  DirEntry e;
  e.name = std::move(name);
  read_status(e, dir_fd, raw);
  return e;
}

std::string utf8_name(const char* raw) {
  std::string_view bytes(raw);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return lossy_utf8(bytes);
}

template <class N>
void append_number(std::string& out, N n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// --- the entry's text, written into a buffer with room for it ----------------------------

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

template <class N>
char* put_number(char* p, N n) {
  return std::to_chars(p, p + 24, n).ptr;
}

// As append_json_string: '"', '\\' and the control characters escaped, the rest copied.
char* put_json_string(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    p = put(p, s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': p = put(p, "\\\""); break;
      case '\\': p = put(p, "\\\\"); break;
      case '\b': p = put(p, "\\b"); break;
      case '\f': p = put(p, "\\f"); break;
      case '\n': p = put(p, "\\n"); break;
      case '\r': p = put(p, "\\r"); break;
      case '\t': p = put(p, "\\t"); break;
      default:
        p = put(p, "\\u00");
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
  }
  p = put(p, s.substr(run));
  *p++ = '"';
  return p;
}

// The most one entry's text takes besides its name: the keys, two booleans, three numbers.
constexpr size_t kEntryFrame = 160;

// An upper bound of an entry's text for a name of n bytes (each escaped as six at most).
size_t entry_room(size_t name_bytes) { return kEntryFrame + 6 * name_bytes; }

// The entry's object (its name given apart), with a comma before it.
char* put_entry(char* p, std::string_view name, const DirEntry& e) {
  *p++ = ',';
  p = put(p, "{\"name\":");
  p = put_json_string(p, name);
  p = put(p, e.is_dir ? ",\"isDir\":true" : ",\"isDir\":false");
  p = put(p, e.is_link ? ",\"isLink\":true" : ",\"isLink\":false");
  p = put(p, ",\"size\":");
  p = put_number(p, e.size);
  p = put(p, ",\"mtime\":");
  p = put_number(p, e.mtime);
  p = put(p, ",\"mode\":");
  p = put_number(p, e.mode);
  *p++ = '}';
  return p;
}

// The text of a listing as it is written: blocks of 1 MiB taken from the system directly
// and given back one at a time while they are joined into the answer, so the whole text
// is in memory once (plus one block), whatever the allocator did before.
class TextBlocks {
 public:
  TextBlocks() = default;
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;
  ~TextBlocks() {
    for (Block& b : m_blocks) ::munmap(b.data, kBlock);
  }

  // Where up to n bytes (n <= kBlock) may be written; commit() says how far it went.
  char* room(size_t n) {
    if (m_blocks.empty() || kBlock - m_blocks.back().used < n) new_block();
    return m_blocks.back().data + m_blocks.back().used;
  }
  void commit(const char* end) { m_blocks.back().used = static_cast<size_t>(end - m_blocks.back().data); }
  void append(std::string_view s) {
    while (!s.empty()) {
      if (m_blocks.empty() || m_blocks.back().used == kBlock) new_block();
      Block& b = m_blocks.back();
      const size_t n = std::min(s.size(), kBlock - b.used);
      std::memcpy(b.data + b.used, s.data(), n);
      b.used += n;
      s.remove_prefix(n);
    }
  }

  std::string join() {
    size_t total = 0;
    for (const Block& b : m_blocks) total += b.used;
    std::string out;
    out.reserve(total);
    for (Block& b : m_blocks) {
      out.append(b.data, b.used);
      ::munmap(b.data, kBlock);
      b.data = nullptr;
    }
    m_blocks.clear();
    return out;
  }

  static constexpr size_t kBlock = 1 << 20;

 private:
  struct Block {
    char* data;
    size_t used;
  };
  void new_block() {
    void* mem = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) throw std::bad_alloc();
    m_blocks.push_back({static_cast<char*>(mem), 0});
  }
  std::vector<Block> m_blocks;
};

// The folder's names straight from getdents64, a megabyte of records per call (readdir
// asks for 32 KiB at a time).
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

constexpr size_t kDentsBuffer = 1 << 20;

// Memory taken from the system directly and given back when dropped: the texts of a
// listing never stay behind in the allocator's free lists once they are joined.
class MappedText {
 public:
  explicit MappedText(size_t cap) : m_cap(cap) {
    if (cap == 0) return;
    void* mem = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<char*>(mem);
  }
  MappedText(MappedText&& o) noexcept
      : m_data(std::exchange(o.m_data, nullptr)), m_len(std::exchange(o.m_len, 0)), m_cap(std::exchange(o.m_cap, 0)) {}
  MappedText& operator=(MappedText&& o) noexcept {
    std::swap(m_data, o.m_data);
    std::swap(m_len, o.m_len);
    std::swap(m_cap, o.m_cap);
    return *this;
  }
  ~MappedText() {
    if (m_data) ::munmap(m_data, m_cap);
  }
  char* data() { return m_data; }
  void set_length(size_t n) { m_len = n; }
  std::string_view view() const { return {m_data, m_len}; }

 private:
  char* m_data = nullptr;
  size_t m_len = 0, m_cap = 0;
};

// The text of names[begin, end) of one read of the folder, each entry with a comma before
// it. A name that is valid UTF-8 (nearly all) is written from the folder's own bytes.
MappedText entries_text(int dir_fd, const std::vector<const char*>& names, size_t begin, size_t end) {
  size_t room = 0;
  for (size_t i = begin; i < end; ++i) room += entry_room(std::strlen(names[i]));
  MappedText out(room);
  char* p = out.data();
  for (size_t i = begin; i < end; ++i) {
    const char* raw = names[i];
    DirEntry e;
    read_status(e, dir_fd, raw);
    const std::string_view bytes(raw);
    if (is_valid_utf8(bytes)) {
      p = put_entry(p, bytes, e);
    } else {
      p = put_entry(p, lossy_utf8(bytes), e);
    }
  }
  out.set_length(static_cast<size_t>(p - out.data()));
  return out;
}

// Reads of the folder with fewer names than this are done on the listing's thread alone;
// larger ones are split among threads (split_among_threads), one a core up to twelve but
// never fewer than four (on a cold cache the statuses wait on the disk, not on a core).
// Their texts are joined in the folder's order.
constexpr size_t kSplitFrom = 4096;

size_t stat_threads() {
  static const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 12);
  return n;
}

}  // namespace

DirEntry make_entry(const std::string& full_path, std::string name) {
  return entry_at(AT_FDCWD, full_path.c_str(), std::move(name));
}

std::vector<DirEntry> read_dir_entries(DIR* dir, bool show_hidden) {
  std::vector<DirEntry> out;
  const int fd = ::dirfd(dir);
  for (;;) {
    const dirent* de = ::readdir(dir);
    if (de == nullptr) break;
    const char* raw = de->d_name;
    if (raw[0] == '.') {
      if (!show_hidden) continue;
      if (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')) continue;
    }
    out.push_back(entry_at(fd, raw, utf8_name(raw)));
  }
  return out;
}

Result<DirListing> list_dir(std::string_view path, bool show_hidden) {
  if (auto refused = nul_path_error(path)) return fail(std::move(*refused));
  const std::string p = normalize_path(path);

  // Paths that run through an archive file are answered from the archive's listing by
  // the archive reader; every other path that is not a folder reaches the open below,
  // whose failure tells the page why.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(path_error_text(p, errno));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail(path_error_text(p, errno));
  fd.release();  // the stream owns it now

  DirListing listing;
  listing.path = lossy_utf8(p);
  listing.entries = read_dir_entries(dir, show_hidden);
  struct statvfs vfs {};
  if (::fstatvfs(::dirfd(dir), &vfs) == 0)
    listing.free = static_cast<uint64_t>(vfs.f_frsize) * static_cast<uint64_t>(vfs.f_bavail);
  ::closedir(dir);
  return listing;
}

Result<std::string> list_dir_json(std::string_view path, bool show_hidden) {
  if (auto refused = nul_path_error(path)) return fail(std::move(*refused));
  const std::string p = normalize_path(path);
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(path_error_text(p, errno));

  TextBlocks text;
  text.append("{\"path\":");
  {
    const std::string shown = lossy_utf8(p);
    std::string quoted;
    append_json_string(quoted, shown);
    text.append(quoted);
  }
  text.append(",\"entries\":[");
  bool first = true;
  auto add = [&](const MappedText& part) {
    const std::string_view t = part.view();
    if (t.empty()) return;
    text.append(first ? t.substr(1) : t);
    first = false;
  };
  auto dents = std::make_unique<char[]>(kDentsBuffer);
  std::vector<const char*> names;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd.get(), dents.get(), kDentsBuffer);
    // An error ends the reading with what was read, as readdir would.
    if (got <= 0) break;
    names.clear();
    for (long at = 0; at < got;) {
      const auto* de = reinterpret_cast<const LinuxDirent64*>(dents.get() + at);
      at += de->d_reclen;
      const char* raw = de->d_name;
      if (raw[0] == '.') {
        if (!show_hidden) continue;
        if (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')) continue;
      }
      names.push_back(raw);
    }
    if (names.size() < kSplitFrom) {
      add(entries_text(fd.get(), names, 0, names.size()));
      continue;
    }
    std::vector<MappedText> parts;
    for (size_t k = 0; k < stat_threads(); ++k) parts.emplace_back(0);
    split_among_threads(names.size(), stat_threads(), [&](size_t k, size_t begin, size_t end) {
      parts[k] = entries_text(fd.get(), names, begin, end);
    });
    for (const MappedText& s : parts) add(s);
  }
  dents.reset();
  names = {};
  text.append("],\"free\":");
  struct statvfs vfs {};
  if (::fstatvfs(fd.get(), &vfs) == 0) {
    char* at = text.room(24);
    text.commit(put_number(at, static_cast<uint64_t>(vfs.f_frsize) * static_cast<uint64_t>(vfs.f_bavail)));
  } else {
    text.append("null");
  }
  text.append(",\"archive\":null}");
  fd.reset();
  return text.join();
}

std::string to_json_text(const DirListing& listing) {
  // Reserve the whole text up front: growing a string of a hundred megabytes by doubling
  // would hold two copies at once.
  size_t size = 64 + listing.path.size() + (listing.archive ? listing.archive->size() : 0);
  for (const DirEntry& e : listing.entries) size += e.name.size() + 112;
  std::string out;
  out.reserve(size);

  out.append("{\"path\":");
  append_json_string(out, listing.path);
  out.append(",\"entries\":[");
  bool first = true;
  for (const DirEntry& e : listing.entries) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"name\":");
    append_json_string(out, e.name);
    out.append(e.is_dir ? ",\"isDir\":true" : ",\"isDir\":false");
    out.append(e.is_link ? ",\"isLink\":true" : ",\"isLink\":false");
    out.append(",\"size\":");
    append_number(out, e.size);
    out.append(",\"mtime\":");
    append_number(out, e.mtime);
    out.append(",\"mode\":");
    append_number(out, e.mode);
    out.push_back('}');
  }
  out.append("],\"free\":");
  if (listing.free) append_number(out, *listing.free);
  else out.append("null");
  out.append(",\"archive\":");
  if (listing.archive) append_json_string(out, *listing.archive);
  else out.append("null");
  if (listing.unsafe > 0) {
    out.append(",\"unsafe\":");
    append_number(out, listing.unsafe);
  }
  out.push_back('}');
  return out;
}

}  // namespace dorvane::files
