/*
 * Decides from a name's ending whether it is an archive and of which kind, splits a path that
 * leads into an archive, and cleans the names of entries. The kind lookup by path reduces a path
 * to its last component before matching the suffix table, and the splitter uses that lookup on the
 * first existing file it finds while walking upward. Only the splitter touches the file system;
 * the rest is plain text work.
 */
#include "archive/kinds.h"

#include <sys/stat.h>

#include <array>

#include "core/utf8.h"

namespace dorvane::archive {
namespace {

// text must be lower case, since it is compared with a lower-cased name.
struct Suffix {
  std::string_view text;
  ArchiveKind kind;
};

using SC = StreamCompression;
// Table order matters: every compound tar ending stands before the single-file ending
// that closes it, and the first match wins.
constexpr std::array<Suffix, 20> kSuffixes{{
    {".zip", {ArchiveKind::Zip}},
    {".jar", {ArchiveKind::Zip}},
    {".cbz", {ArchiveKind::Zip}},
    {".tar", {ArchiveKind::Tar, SC::Uncompressed}},
    {".tar.gz", {ArchiveKind::Tar, SC::Gzip}},
    {".tgz", {ArchiveKind::Tar, SC::Gzip}},
    {".tar.bz2", {ArchiveKind::Tar, SC::Bzip2}},
    {".tbz2", {ArchiveKind::Tar, SC::Bzip2}},
    {".tbz", {ArchiveKind::Tar, SC::Bzip2}},
    {".tar.xz", {ArchiveKind::Tar, SC::Xz}},
    {".txz", {ArchiveKind::Tar, SC::Xz}},
    {".tar.zst", {ArchiveKind::Tar, SC::Zstd}},
    {".tzst", {ArchiveKind::Tar, SC::Zstd}},
    {".gz", {ArchiveKind::Single, SC::Gzip}},
    {".bz2", {ArchiveKind::Single, SC::Bzip2}},
    {".xz", {ArchiveKind::Single, SC::Xz}},
    {".zst", {ArchiveKind::Single, SC::Zstd}},
    {".7z", {ArchiveKind::SevenZip}},
    {".rar", {ArchiveKind::SevenZip}},
    {".iso", {ArchiveKind::SevenZip}},
}};

}  // namespace

std::optional<ArchiveKind> archive_kind(std::string_view name) {
  // Folding ASCII letters is enough here and locale-proof: no non-ASCII character
  // lower-cases to one of the suffix letters, and a name holding any non-ASCII byte is
  // longer than every suffix anyway, so full Unicode folding gives the same answers.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Suffix& s : kSuffixes) {
    // The strict size test refuses a name that is nothing but an ending, such as ".zip".
    if (lower.size() > s.text.size() && std::string_view(lower).ends_with(s.text)) return s.kind;
  }
  return std::nullopt;
}

// Trailing slashes are dropped first, so "/d/b.zip/" is judged as "b.zip"; "/" leaves an empty
// name and no kind.
std::optional<ArchiveKind> archive_kind_of_path(std::string_view path) {
  std::string_view name = path;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return archive_kind(lossy_utf8(name));
}

// Shortens the path until something exists there. For "/d/a.zip/x/y" the first two tries fail,
// then "/d/a.zip" is found and "x/y" is the path inside. The first hit decides: a folder or a file
// of no archive kind ends the search. stat follows links, so a link to an archive counts.
std::optional<ArchivePath> split_archive_path(std::string_view path) {
  std::string candidate(path);
  while (!candidate.empty()) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::nullopt;
      if (!archive_kind_of_path(candidate)) return std::nullopt;
      std::string_view rest = path.substr(candidate.size());
      return ArchivePath{candidate, lossy_utf8(trim_slashes(rest))};
    }
    // Without this, "/" would be cut to "/" again and the loop would not end.
    if (candidate == "/") break;
    auto slash = candidate.rfind('/');
    if (slash == std::string::npos) break;
    candidate.resize(slash == 0 ? 1 : slash);
  }
  return std::nullopt;
}

// Expects a bare name, as a dot in a folder would count too. "a.tar.gz" becomes "a.tar", and ".gz"
// becomes empty.
std::string strip_last_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, dot));
}

// "/a//./b/" becomes "a/b". A ".." part refuses the whole name, even in "a/../b", and so does a
// name with no parts left.
std::optional<std::string> sanitize_entry_path(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    auto end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out += lossy_utf8(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Tells a name refused for ".." from one that is merely empty, as sanitize_entry_path answers
// nullopt to both. Whole parts are compared, so "..a" does not count.
bool climbs_out(std::string_view name) {
  for (std::size_t pos = 0; pos <= name.size();) {
    auto end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

// The result points into the caller's buffer and must not outlive it.
std::string_view trim_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace dorvane::archive
