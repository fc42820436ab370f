/*
 * Runs an external 7-Zip program and turns its text output into entries, member data or progress
 * reports. For a listing, the output is fed piece by piece to SevenZipListingParser, which cuts it
 * into blocks at blank lines and makes an entry of each block whose path is acceptable. A single
 * member is read through a pipe up to a limit. Packing and extraction share one loop that reads
 * progress from the program's standard output, and they depend on the switches chosen by the
 * argument builders here, which send progress and errors there.
 */
#include "archive/sevenzip.h"

#include <sys/wait.h>

#include <ctime>
#include <limits>

#include "core/utf8.h"
#include "system/process.h"

namespace dorvane::archive {
namespace {

using system::Child;
using system::ChildStream;
using system::Launch;

// The program's output as a buffered stream.
FileReader output_reader(UniqueFd& fd) { return FileReader(FdHandle(fd.release())); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Trims ASCII white space and the Unicode spaces 7-Zip could print (NBSP and the like).
std::string_view trim_unicode(std::string_view s) {
  // Goes round until a pass removes nothing, since the two kinds of space can alternate: for NBSP,
  // space, "a" the first pass takes the NBSP and the second the space.
  for (;;) {
    std::string_view before = s;
    s = trim(s);
    if (s.starts_with("\xC2\xA0") || s.starts_with("\xC2\x85")) s.remove_prefix(2);
    if (s.ends_with("\xC2\xA0") || s.ends_with("\xC2\x85")) s.remove_suffix(2);
    if (s.size() == before.size()) return s;
  }
}

// The text has to be digits throughout after an optional "+"; an empty text, a stray character or
// an overflow gives none, not a partial number.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product would wrap round. After 1844674407370955161 a 5
    // still fits and a 6 does not.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A decimal with an optional sign; 0 when unreadable.
int parse_signed_field(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  // There is no overflow check: callers pass fields of at most four characters.
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

// The values of one member's block that its entry is made of, each from the first line that
// gives it ("Key = value"), read in one pass over the block.
struct BlockFields {
  // These are views into the block's text and are valid as long as it is. None means that the key
  // was missing, which differs from an empty value.
  std::optional<std::string_view> path, attributes, folder, modified, link, size;
};

BlockFields read_block(std::string_view block) {
  BlockFields f;
  std::size_t pos = 0;
  while (pos <= block.size()) {
    auto nl = block.find('\n', pos);
    std::string_view line = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Split at the first " = ", so a value may contain the same text: "Path = a = b" gives "a =
    // b". Lines without it are skipped.
    if (auto eq = line.find(" = "); eq != std::string_view::npos) {
      const std::string_view key = line.substr(0, eq), value = line.substr(eq + 3);
      std::optional<std::string_view>* slot = key == "Path"            ? &f.path
                                              : key == "Attributes"    ? &f.attributes
                                              : key == "Folder"        ? &f.folder
                                              : key == "Modified"      ? &f.modified
                                              : key == "Symbolic Link" ? &f.link
                                              : key == "Size"          ? &f.size
                                                                       : nullptr;
      if (slot && !*slot) *slot = value;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return f;
}

// A Unix permission text such as "drwxr-xr-x" or "-rw-r--r--".
bool is_permission_word(std::string_view w) {
  // One character for the type and three each for owner, group and others.
  if (w.size() != 10) return false;
  if (std::string_view("-dlcbps").find(w[0]) == std::string_view::npos) return false;
  for (char c : w.substr(1))
    if (std::string_view("-rwxsStT").find(c) == std::string_view::npos) return false;
  return true;
}

// Reads fixed columns, as in "2024-03-15 12:30:45"; what follows the seconds, such as a fraction,
// is ignored. A shorter text gives 0.
std::int64_t parse_modified(std::string_view v, LocalTimes& local) {
  if (v.size() < 19) return 0;
  return local.to_unix(parse_signed_field(v.substr(0, 4)), parse_signed_field(v.substr(5, 2)),
                       parse_signed_field(v.substr(8, 2)), parse_signed_field(v.substr(11, 2)),
                       parse_signed_field(v.substr(14, 2)), parse_signed_field(v.substr(17, 2)));
}

std::optional<ArchiveEntry> parse_block(const BlockFields& block, LocalTimes& local) {
  // A block without a path is treated as one with an empty path.
  auto path = sanitize_entry_path(block.path.value_or(""));
  if (!path) return std::nullopt;
  ArchiveEntry e;
  e.path = std::move(*path);
  std::string_view attrs = block.attributes.value_or("");
  // Either sign is enough, as not every block need have both fields.
  e.is_dir = block.folder == std::optional<std::string_view>("+") || attrs.starts_with('D');
  if (block.modified) e.mtime = parse_modified(*block.modified, local);
  // The permission word is the second word for 7z and zip archives ("A -rw-r--r--"); RAR
  // archives from Unix print it after an empty first word. Take the first such word.
  std::optional<std::string_view> perm;
  std::size_t pos = 0;
  while (pos < attrs.size()) {
    while (pos < attrs.size() && is_space(attrs[pos])) ++pos;
    std::size_t end = pos;
    while (end < attrs.size() && !is_space(attrs[end])) ++end;
    std::string_view word = attrs.substr(pos, end - pos);
    if (is_permission_word(word)) {
      perm = word;
      break;
    }
    pos = end;
  }
  if (perm) {
    char t = (*perm)[0];
    // The types other than folder and link are taken as regular files.
    e.mode = t == 'd' ? 040000 : t == 'l' ? 0120000 : 0100000;
    // "-rw-r--r--" adds 0400, 0200, 040 and 04, so the mode becomes 0100644. A letter such as "s"
    // sets the execute bit of its place and no set-id bit.
    static constexpr std::uint32_t kBits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
    for (int i = 0; i < 9; ++i)
      if ((*perm)[1 + i] != '-') e.mode |= kBits[i];
    if (t == 'l') e.link = std::string(block.link.value_or(""));
  } else {
    // Without a permission word, as in archives made on Windows, the usual modes for a folder or a
    // file are assumed.
    e.mode = e.is_dir ? 040755 : 0100644;
  }
  if (block.size) e.size = parse_u64(*block.size).value_or(0);
  return e;
}

}  // namespace

Result<std::string> find_7z_program() {
  // Looked up in PATH rather than run: running "7z i" to see that it starts cost as much as a
  // small archive's whole listing, and whatever starts is what this finds.
  for (const char* name : {"7z", "7zz", "7za"})
    if (system::program_in_path(name)) return std::string(name);
  return fail(std::string(kNo7zProgram));
}

std::vector<std::string> sevenzip_list_args(const std::string& archive) {
  // "-slt" prints the "Key = value" blocks that read_block expects, and "-ba" leaves out the
  // banner that would otherwise come before the first one. After "--" an archive name that starts
  // with "-" is not taken for a switch.
  return {"l", "-slt", "-ba", "-sccUTF-8", "--", archive};
}

std::vector<std::string> sevenzip_member_args(const std::string& archive, const std::string& member) {
  // "-so" sends the member's data to standard output. "-spd" turns wildcards off, so a member
  // called "a*" matches just that name.
  return {"x", "-so", "-sccUTF-8", "-spd", "--", archive, member};
}

std::vector<std::string> sevenzip_extract_args(const std::string& temp_dir, const std::string& archive,
                                               const std::vector<std::string>& items) {
  // "-bsp1" and "-bse1" send both progress and errors to standard output, where
  // run_7z_with_progress reads them from one pipe; "-bso0" silences the ordinary messages. "-o"
  // takes its folder without a space between.
  std::vector<std::string> a{"x",  "-y",   "-bsp1", "-bso0", "-bse1", "-sccUTF-8", "-spd", "-o" + lossy_utf8(temp_dir),
                             "--", archive};
  // Empty names are left out. With no names at all the program extracts the whole archive.
  for (const auto& i : items)
    if (!i.empty()) a.push_back(i);
  return a;
}

std::vector<std::string> sevenzip_pack_args(const std::string& dest, const std::vector<std::string>& names) {
  // "-snl" stores symbolic links as links instead of following them.
  std::vector<std::string> a{"a", "-y", "-bsp1", "-bso0", "-bse1", "-snl", "-sccUTF-8", "-spd", "--", dest};
  a.insert(a.end(), names.begin(), names.end());
  return a;
}

std::string sevenzip_error_text(std::string_view stderr_bytes) {
  std::string text = lossy_utf8(stderr_bytes);
  // t and last are views into text, so the answer is copied out before text goes away. Of "ERROR:
  // a\nCannot open\n" the last line, "Cannot open", is returned.
  std::string_view t = trim_unicode(text);
  auto nl = t.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? t : t.substr(nl + 1);
  if (last.ends_with('\r')) last.remove_suffix(1);
  if (last.empty()) return "7z failed";
  return std::string(last);
}

// The unfinished block at the end is kept for the next call. The search covers the kept bytes too,
// so a blank line split between two pieces is still found.
void SevenZipListingParser::feed(std::string_view bytes) {
  m_pending.append(bytes);
  std::size_t from = 0;
  for (auto cut = m_pending.find("\n\n"); cut != std::string::npos; cut = m_pending.find("\n\n", from)) {
    take(std::string_view(m_pending).substr(from, cut - from));
    from = cut + 2;
  }
  // Erased once after the loop: doing it for each block would move the remaining bytes every time
  // and upset the positions in from.
  m_pending.erase(0, from);
}

// The last block need not be followed by a blank line, so what is pending is taken as one. The
// entries are moved out, so this is called once, after the last feed.
std::vector<ArchiveEntry> SevenZipListingParser::finish() {
  take(m_pending);
  m_pending.clear();
  return std::move(m_entries);
}

void SevenZipListingParser::take(std::string_view raw) {
  // A block never splits a character: no byte of a multi-byte character is a line feed. A
  // block that is already valid text (nearly all are) is read where it lies.
  std::string repaired;
  // repaired owns the corrected text while raw and the fields view it, so it has to live until
  // parse_block is done.
  if (!is_valid_utf8(raw)) raw = repaired = lossy_utf8(raw);
  const BlockFields fields = read_block(raw);
  // A block without an acceptable path gives no entry; it is counted when the path climbs out of
  // the target folder and otherwise passed over.
  if (auto e = parse_block(fields, m_local)) m_entries.push_back(std::move(*e));
  else if (climbs_out(fields.path.value_or(""))) ++m_unsafe;
}

std::vector<ArchiveEntry> parse_7z_listing(std::string_view output, std::uint64_t* unsafe) {
  SevenZipListingParser parser;
  parser.feed(output);
  auto entries = parser.finish();
  // Added to the caller's count, not set, so one counter can serve several listings; null when the
  // count is not wanted.
  if (unsafe) *unsafe += parser.unsafe();
  return entries;
}

Result<std::vector<ArchiveEntry>> list_7z_archive(const std::string& archive, std::uint64_t* unsafe) {
  // The program would wait on a named pipe as we would: refused before it is started.
  if (auto s = check_archive_file(archive); !s) return fail(s.error());
  auto program = find_7z_program();
  if (!program) return fail(program.error());
  Launch listing;
  listing.argv.push_back(*program);
  for (auto& a : sevenzip_list_args(archive)) listing.argv.push_back(std::move(a));
  // A program that asks for a password meets the end of its input at once instead of waiting for
  // someone to type.
  listing.in = ChildStream::Null;
  // No time limit: the listing of a large archive takes what it takes. It is parsed as it
  // arrives, so that little is left to do when the program ends.
  SevenZipListingParser parser;
  auto run = system::run_capture(std::move(listing), [&](std::string_view piece) { parser.feed(piece); });
  if (!run) return fail(std::move(run.error().text));
  // A failed run gives up the entries parsed so far, so a partial listing is not mistaken for a
  // whole one.
  if (run->exit_status != 0) return fail(sevenzip_error_text(run->err));
  auto entries = parser.finish();
  if (unsafe) *unsafe += parser.unsafe();
  return entries;
}

Result<std::string> read_7z_member(const std::string& archive, const std::string& member, std::uint64_t limit) {
  if (auto s = check_archive_file(archive); !s) return fail(s.error());
  auto program = find_7z_program();
  if (!program) return fail(program.error());
  Launch run;
  run.argv.push_back(*program);
  for (auto& a : sevenzip_member_args(archive, member)) run.argv.push_back(std::move(a));
  run.in = ChildStream::Null;
  run.out = ChildStream::Pipe;
  run.err = ChildStream::Null;
  auto child = Child::start(run);
  if (!child) return fail(std::move(child.error().text));
  // The reader takes the descriptor over from the child.
  FileReader out = output_reader(child->out());
  auto data = read_up_to(out, limit);
  // Stop the program at once: a member longer than the limit is not decoded to its end.
  child->kill_and_wait();
  return data;
}

// Appends to chunk, so the caller clears it between lines. 7-Zip redraws its progress with
// carriage returns and backspaces instead of line feeds, so these end a line as well. The ending
// character is counted, so 0 means the end of the output and an empty line gives 1.
Result<std::size_t> read_7z_output_line(ByteReader& in, std::string& chunk) {
  std::size_t appended = 0;
  char c;
  for (;;) {
    auto got = in.read(&c, 1);
    if (!got) return fail(got.error());
    if (*got == 0) return appended;
    chunk.push_back(c);
    ++appended;
    if (c == '\r' || c == '\n' || c == '\b') return appended;
  }
}

// Removes the backspaces themselves and not the characters before them: "42%\b" becomes "42%".
std::string strip_backspaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\b') out.push_back(c);
  return out;
}

// "42% 7 - dir/a.txt" with the separator " - " gives 42 and "dir/a.txt". Text that does not begin
// with a number is no progress line; without a separator the name stays empty.
std::optional<ProgressLine> parse_progress_line(std::string_view text, std::string_view separator) {
  auto pct = text.find('%');
  auto number = parse_u64(trim_unicode(text.substr(0, pct)));
  if (!number) return std::nullopt;
  ProgressLine line;
  line.percent = *number;
  auto first = text.find(separator);
  if (first != std::string_view::npos) {
    std::string_view after = text.substr(first + separator.size());
    auto second = after.find(separator);
    line.name = std::string(after.substr(0, second));
  }
  return line;
}

Status run_7z_with_progress(const std::string& program, const std::vector<std::string>& args, SevenZipRun kind,
                            std::uint64_t total, const ProgressCallback& cb, const std::optional<std::string>& cwd) {
  Launch run;
  run.argv.push_back(program);
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.in = kind == SevenZipRun::Extract ? ChildStream::Null : ChildStream::Own;
  run.out = ChildStream::Pipe;
  run.err = ChildStream::Own;
  run.cwd = cwd.value_or("");
  auto child = Child::start(run);
  if (!child) return fail(std::move(child.error().text));
  // The sign before the name depends on the operation: "-" when extracting and "+" when packing.
  const std::string_view separator = kind == SevenZipRun::Extract ? " - " : " + ";
  FileReader out = output_reader(child->out());
  std::string chunk, remembered;
  for (;;) {
    chunk.clear();
    auto got = read_7z_output_line(out, chunk);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    std::string text = strip_backspaces(lossy_utf8(chunk));
    std::string_view t = trim_unicode(text);
    if (auto line = parse_progress_line(t, separator)) {
      // The program reports just a percentage, so the bytes are worked out from the total: 42 of
      // 2000 bytes gives 840.
      if (!cb(line->name, line->percent * total / 100)) {
        // Waiting as well as killing makes sure that the program no longer writes when the caller
        // starts to clean up.
        child->kill_and_wait();
        return fail_cancelled();
      }
      continue;
    }
    // The latest such line is kept but used only if the program fails, so a message from a run
    // that ends well is dropped.
    if (kind == SevenZipRun::Extract &&
        (t.find("ERROR") != std::string_view::npos || t.find("Wrong password") != std::string_view::npos))
      remembered = std::string(t);
  }
  // Reached when the output has been read to its end; waiting sooner could hang, with the program
  // blocked on a full pipe.
  auto status = child->wait();
  if (!status) return fail(status.error());
  if (system::exited_ok(*status)) return {};
  if (kind == SevenZipRun::Pack) return fail("7z couldn't create the archive");
  if (!remembered.empty()) return fail(remembered);
  return fail("7z couldn't extract this archive");
}

}  // namespace dorvane::archive
