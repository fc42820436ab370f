/*
 * Builds the flat member list of an archive and keeps recent lists in memory, keyed by path,
 * modification time and size. list_archive reads the file's status, tries the cache and, on a
 * miss, has build_listing pick the reader by kind; implied folders are appended before enter
 * shares the list as constant. The status is read before the archive, so a file changed during the
 * reading is stored under its old key, and a later lookup that sees a new time or size misses.
 */
#include "archive/listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "archive/byte_stream.h"
#include "archive/codecs.h"
#include "archive/sevenzip.h"
#include "archive/tar_reader.h"
#include "archive/zip_reader.h"
#include "core/syserr.h"
#include "core/utf8.h"

namespace dorvane::archive {
namespace {

struct Slot {
  std::string path;
  std::int64_t mtime;
  std::uint64_t size;
  ArchiveListing listing;
};

struct Cache {
  std::mutex lock;
  std::deque<Slot> slots;  // oldest first
};

Cache& cache() {
  static Cache* c = new Cache;  // lives for the whole process, also for detached threads
  return *c;
}

// Paths compare by components, so "/a//b/" equals "/a/b".
bool same_path(std::string_view a, std::string_view b) {
  // next drops leading slashes, so without this test "/a" and "a" would compare equal.
  if (a.starts_with('/') != b.starts_with('/')) return false;
  auto next = [](std::string_view& s) {
    while (s.starts_with('/')) s.remove_prefix(1);
    auto slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    s.remove_prefix(slash == std::string_view::npos ? s.size() : slash);
    return part;
  };
  for (;;) {
    std::string_view pa = next(a), pb = next(b);
    if (pa != pb) return false;
    // The parts are equal here, so an empty one means both paths ended together; had just one
    // ended, the parts would have differed.
    if (pa.empty()) return true;
  }
}

// Keeps the archive's order. A member that yields no entry is counted as unsafe only when its name
// climbs out; one that merely names nothing is dropped uncounted.
Result<std::vector<ArchiveEntry>> list_zip(const std::string& path, std::uint64_t& unsafe) {
  auto zip = ZipArchive::open_file(path);
  if (!zip) return fail(zip.error());
  // Every local header is checked (one damaged header fails the listing) but read in
  // blocks, not one read per member.
  if (auto st = (*zip)->check_local_headers(); !st) return fail(st.error());
  std::vector<ArchiveEntry> out;
  out.reserve((*zip)->members().size());
  LocalTimes local;
  for (const ZipMember& m : (*zip)->members()) {
    if (auto e = zip_listing_entry(m, local)) out.push_back(std::move(*e));
    else if (climbs_out(zip_member_name(m))) ++unsafe;
  }
  return out;
}

Result<std::vector<ArchiveEntry>> list_tar(const std::string& path, StreamCompression c, std::uint64_t& unsafe) {
  auto fd = open_archive_file(path);
  if (!fd) return fail(fd.error());
  auto in = open_decompressor_ahead(std::move(*fd), c);
  if (!in) return fail(in.error());
  TarReader tar(**in);
  std::vector<ArchiveEntry> out;
  for (;;) {
    auto e = tar.next();
    if (!e) return fail(e.error());
    if (!*e) break;
    if (auto entry = tar_listing_entry(**e)) out.push_back(std::move(*entry));
    else if (tar_entry_unsafe(**e)) ++unsafe;
  }
  return out;
}

Result<std::vector<ArchiveEntry>> list_single(const std::string& path, StreamCompression c, std::int64_t mtime) {
  ArchiveEntry e;
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string name = lossy_utf8(path.substr(path.rfind('/') + 1));
  e.path = strip_last_extension(name);
  e.mtime = mtime;
  e.mode = 0100644;
  auto fd = open_archive_file(path);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (c == StreamCompression::Gzip && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 4) {
    // The gzip trailer's ISIZE: the (last member's) size modulo 2^32, without decoding.
    unsigned char isize[4];
    ssize_t n = ::pread(fd->get(), isize, 4, st.st_size - 4);
    if (n < 0) return fail(sys_error_text(errno));
    if (n != 4) return fail("unexpected end of file");
    // Little-endian: the bytes 10 27 00 00 give 0x2710, 10000. The top byte is widened first,
    // since 0x80 or more shifted by 24 as an int would reach the sign bit.
    e.size = isize[0] | (isize[1] << 8) | (isize[2] << 16) | (static_cast<std::uint64_t>(isize[3]) << 24);
    return std::vector<ArchiveEntry>{std::move(e)};
  }
  auto in = open_decompressor(std::move(*fd), c);
  if (!in) return fail(in.error());
  auto n = count_to_end(**in);
  if (!n) return fail(n.error());
  e.size = *n;
  return std::vector<ArchiveEntry>{std::move(e)};
}

}  // namespace

// Gives each missing ancestor the oldest time of the entries below it: with a/b/x at 50 and a/y at
// 30, a/b gets 50 and a gets 30. listed_dirs holds views into entries, so nothing may be appended
// before the last lookup; push_back can move the strings they point to.
void append_implied_folders(std::vector<ArchiveEntry>& entries) {
  std::set<std::string_view> listed_dirs;
  for (const auto& e : entries)
    if (e.is_dir) listed_dirs.insert(e.path);
  std::map<std::string, std::int64_t> implied;  // ordered by bytes
  for (const auto& e : entries) {
    std::string_view p = e.path;
    for (auto slash = p.rfind('/'); slash != std::string_view::npos; slash = p.rfind('/')) {
      p = p.substr(0, slash);
      // The walk goes on above a listed folder, as its own parents may still be missing.
      if (listed_dirs.count(p)) continue;
      auto [it, fresh] = implied.try_emplace(std::string(p), e.mtime);
      if (!fresh && e.mtime < it->second) it->second = e.mtime;
    }
  }
  for (auto& [path, mtime] : implied) {
    ArchiveEntry d;
    d.path = path;
    d.mtime = mtime;
    d.mode = 040755;
    d.is_dir = true;
    entries.push_back(std::move(d));
  }
}

Result<std::vector<ArchiveEntry>> build_listing(const std::string& path, std::int64_t file_mtime,
                                                std::uint64_t* unsafe) {
  auto kind = archive_kind_of_path(path);
  if (!kind) return fail("not an archive");
  Result<std::vector<ArchiveEntry>> members = fail("");
  std::uint64_t left_out = 0;
  switch (kind->tag) {
    case ArchiveKind::Zip: members = list_zip(path, left_out); break;
    case ArchiveKind::Tar: members = list_tar(path, kind->compression, left_out); break;
    case ArchiveKind::Single: members = list_single(path, kind->compression, file_mtime); break;
    case ArchiveKind::SevenZip: members = list_7z_archive(path, &left_out); break;
  }
  if (!members) return fail(members.error());
  // Reached only on success, so a failed listing leaves the caller's count as it was.
  if (unsafe) *unsafe += left_out;
  append_implied_folders(*members);
  return members;
}

namespace {

// A hit leaves the slot in its place, so eviction goes by when a listing was entered, not by when
// it was last used.
std::optional<ArchiveListing> cached(const std::string& path, std::int64_t mtime, std::uint64_t size) {
  Cache& c = cache();
  std::lock_guard g(c.lock);
  for (const Slot& s : c.slots)
    if (s.mtime == mtime && s.size == size && same_path(s.path, path)) return s.listing;
  return std::nullopt;
}

ArchiveListing enter(const std::string& path, std::int64_t mtime, std::uint64_t size, std::vector<ArchiveEntry> entries,
                     std::uint64_t unsafe) {
  auto members = std::make_shared<ArchiveMembers>();
  static_cast<std::vector<ArchiveEntry>&>(*members) = std::move(entries);
  members->unsafe = unsafe;
  ArchiveListing listing = std::move(members);
  Cache& c = cache();
  std::lock_guard g(c.lock);
  // Dropping the path's older slots first keeps one slot per path, so an archive that keeps
  // changing does not push out the others.
  std::erase_if(c.slots, [&](const Slot& s) { return same_path(s.path, path); });
  c.slots.push_back(Slot{path, mtime, size, listing});
  while (c.slots.size() > LISTING_CACHE_CAPACITY) c.slots.pop_front();
  return listing;
}

}  // namespace

// The lock is not held between lookup and entry: two threads that miss together both read the
// archive, and the later enter replaces the earlier slot.
Result<ArchiveListing> list_archive(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(sys_error_text(errno));
  const std::int64_t mtime = st.st_mtim.tv_sec;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (auto hit = cached(path, mtime, size)) return *hit;
  std::uint64_t unsafe = 0;
  auto built = build_listing(path, mtime, &unsafe);
  if (!built) return fail(built.error());
  return enter(path, mtime, size, std::move(*built), unsafe);
}

std::optional<ArchiveListing> cached_listing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return cached(path, st.st_mtim.tv_sec, static_cast<std::uint64_t>(st.st_size));
}

// The entries are stored as given. Implied folders are not added here, so the caller must have
// appended them for later hits to show them.
void remember_listing(const std::string& path, std::int64_t mtime, std::uint64_t size,
                      std::vector<ArchiveEntry> entries, std::uint64_t unsafe) {
  enter(path, mtime, size, std::move(entries), unsafe);
}

// Apart from outer slashes, member must be spelled as in the listing. The first match in listing
// order wins; an implied folder has size 0.
Result<std::uint64_t> find_archive_member(const std::string& archive, std::string_view member) {
  std::string_view want = trim_slashes(member);
  auto listing = list_archive(archive);
  if (!listing) return fail(listing.error());
  for (const auto& e : **listing)
    if (e.path == want) return e.size;
  return fail(fmt::format("{} not found", want));
}

void clear_listing_cache() {
  Cache& c = cache();
  std::lock_guard g(c.lock);
  c.slots.clear();
}

}  // namespace dorvane::archive
