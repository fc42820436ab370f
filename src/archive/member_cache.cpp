/*
 * Gives an archive member a lasting copy on disk and returns that copy's path. cached_member_copy
 * hashes the archive path, member path and archive time into a folder name below member_cache_dir,
 * and runs the extraction only when the copy is not found there. The hash input and the hash
 * itself must stay as they are: any change gives new folder names, and copies made earlier are no
 * longer found.
 */
#include "archive/member_cache.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "archive/extract.h"
#include "core/syserr.h"
#include "files/paths.h"
#include "system/private_dir.h"

namespace dorvane::archive {
namespace {

// b must lie between 1 and 63; at 0 or 64 one of the shifts would be by the full width, which is
// undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;  // the key is zero
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Writes the low byte first whatever the machine's byte order, so 1 becomes 01 and seven zero
// bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last word holds the 0 to 7 leftover bytes from the bottom up and the length modulo 256 in
  // its top byte. For 10 bytes, bytes 8 and 9 fill the low 16 bits and the top byte is 10.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Components are joined without a separator, so the folded lengths keep different splits apart:
// "/ab/c" and "/a/bc" both give "abc", but fold to 0x6000000000000000 and 0x9000000000000000.
// Empty components are skipped, so doubled or trailing slashes do not change the key.
std::string member_cache_key(std::string_view archive, std::string_view inner,
                             std::optional<std::pair<std::int64_t, std::uint32_t>> mtime) {
  std::string bytes;
  std::uint64_t folded = 0;
  std::string_view rest = archive;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (comp.empty()) continue;
    bytes.append(comp);
    folded += comp.size();
    folded = (folded >> 2) | (folded << 62);
  }
  put_u64(bytes, folded);
  bytes.append(inner);
  // 0xFF does not occur in UTF-8 text, so it marks where the member path ends.
  bytes.push_back(static_cast<char>(0xFF));
  put_u64(bytes, mtime ? 1 : 0);
  if (mtime) {
    put_u64(bytes, static_cast<std::uint64_t>(mtime->first));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((mtime->second >> (8 * i)) & 0xFF));
  }
  return fmt::format("{:016x}", siphash13(bytes));
}

Result<std::string> member_cache_dir() {
  std::string base;
  if (auto cache = files::cache_dir()) {
    base = files::join_path(*cache, "dorvane");
    struct stat st;
    if (::stat(base.c_str(), &st) != 0) {
      // Only the last level of the cache folder is created, not its parents. EEXIST is accepted
      // because another process may have made the folder since the stat.
      if (::mkdir(cache->c_str(), 0700) != 0 && errno != EEXIST) return fail(path_error_text(*cache, errno));
      if (::mkdir(base.c_str(), 0777) != 0 && errno != EEXIST) return fail(path_error_text(base, errno));
    }
  } else {
    // No cache folder: a shared temporary folder, so a folder of this user's own there.
    base = system::private_dir_in(system::private_temp_base());
    if (auto fd = system::open_private_dir(base, true); !fd) return fail(fd.error());
  }
  // Whatever lies in here is opened as it is found, so nobody else may plant a file here.
  std::string dir = files::join_path(base, "archives");
  if (auto fd = system::open_private_dir(dir, true); !fd) return fail(fd.error());
  return dir;
}

// For "docs/a/report.pdf" the name is "report.pdf" and the prefix "docs/a", so the copy is
// expected directly in the member's sub-folder. When the archive's status cannot be read, the key
// is formed without a time. The final lstat does not follow links, so an extracted link counts as
// present even if its target is missing.
Result<std::string> cached_member_copy(const ArchivePath& member) {
  std::optional<std::pair<std::int64_t, std::uint32_t>> mtime;
  struct stat st;
  if (::stat(member.archive.c_str(), &st) == 0)
    mtime.emplace(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  auto cache = member_cache_dir();
  if (!cache) return fail(cache.error());
  const std::string sub = files::join_path(*cache, member_cache_key(member.archive, member.inner, mtime));
  const auto slash = member.inner.rfind('/');
  const std::string name = slash == std::string::npos ? member.inner : member.inner.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? std::string() : member.inner.substr(0, slash);
  const std::string target = files::join_path(sub, name);
  if (::stat(target.c_str(), &st) == 0) return target;
  if (::mkdir(sub.c_str(), 0777) != 0 && errno != EEXIST) return fail(sys_error_text(errno));
  if (auto s = run_extract(member.archive, {member.inner}, prefix, sub, ignore_progress); !s) return fail(s.error());
  // A member the archive does not hold extracts nothing; nothing is there to be opened.
  if (::lstat(target.c_str(), &st) != 0)
    return fail(errno == ENOENT ? fmt::format("{} not found", member.inner) : sys_error_text(errno));
  return target;
}

}  // namespace dorvane::archive
