#pragma once
// The 7-Zip program, which reads 7z, RAR and ISO archives for us: finding it, its
// technical listing, reading one member, and the progress protocol of its extraction and
// packing runs. Each run happens on the calling thread, which waits for the program; runs
// share nothing. Failures are error texts: the fixed texts below, the program's own last
// error line, or the system's text when it cannot be started.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/byte_stream.h"
#include "archive/dos_time.h"
#include "archive/kinds.h"
#include "archive/progress.h"
#include "core/result.h"

namespace dorvane::archive {

inline constexpr std::string_view kNo7zProgram = "7z, RAR and ISO archives need the 7z program (sudo apt install 7zip)";

// The first of "7z", "7zz" and "7za" (looked up in PATH) that starts when run with "i";
// probed anew on every call.
Result<std::string> find_7z_program();

// Arguments after the program name. The runs that name members or files pass "-spd", so
// that "*" and "?" in a name are that name and not a pattern matching others.
std::vector<std::string> sevenzip_list_args(const std::string& archive);
std::vector<std::string> sevenzip_member_args(const std::string& archive, const std::string& member);
std::vector<std::string> sevenzip_extract_args(const std::string& temp_dir, const std::string& archive,
                                               const std::vector<std::string>& items);
std::vector<std::string> sevenzip_pack_args(const std::string& dest, const std::vector<std::string>& names);

// The members of a 7z, RAR or ISO archive in the program's order (no implied folders); the
// entries left out as unsafe (climbs_out) are counted into *unsafe when given.
Result<std::vector<ArchiveEntry>> list_7z_archive(const std::string& archive, std::uint64_t* unsafe = nullptr);

// The members of a technical listing ("7z l -slt -ba" output), likewise.
std::vector<ArchiveEntry> parse_7z_listing(std::string_view output, std::uint64_t* unsafe = nullptr);

// The same listing read as it arrives, in pieces of any size: each block (the lines of one
// member, ended by an empty line) is parsed as soon as it is whole. One listing per parser.
class SevenZipListingParser {
 public:
  void feed(std::string_view bytes);
  // The members in the program's order, the last block included.
  std::vector<ArchiveEntry> finish();
  // The entries left out so far because their names climb out.
  std::uint64_t unsafe() const { return m_unsafe; }

 private:
  void take(std::string_view raw_block);
  std::string m_pending;
  LocalTimes m_local;  // one look at the time zone for the whole listing
  std::vector<ArchiveEntry> m_entries;
  std::uint64_t m_unsafe = 0;
};

// The error of a failed listing: the last line of the trimmed standard error, or "7z failed".
std::string sevenzip_error_text(std::string_view stderr_bytes);

// At most limit bytes of one member, read from the program's output; the program is then
// stopped. Whatever it wrote is the content, possibly nothing.
Result<std::string> read_7z_member(const std::string& archive, const std::string& member, std::uint64_t limit);

// Appends the bytes up to and including the next carriage return, line feed or backspace
// (7-Zip redraws its progress line with backspaces when its output is a pipe); gives the
// count appended, 0 at the end of the output.
Result<std::size_t> read_7z_output_line(ByteReader& in, std::string& chunk);

std::string strip_backspaces(std::string_view text);

// A progress chunk read as text: its percentage and the name between the first separator
// and the next one. None when the chunk is no progress line.
struct ProgressLine {
  std::uint64_t percent = 0;
  std::string name;
};
std::optional<ProgressLine> parse_progress_line(std::string_view chunk_text, std::string_view separator);

enum class SevenZipRun { Extract, Pack };

// Runs the program with the progress protocol: progress lines report percent × total / 100
// and the current name; a callback answering false kills the program ("cancelled"). For
// extraction the last line holding "ERROR" or "Wrong password" is the error of a failed
// run; otherwise the fixed texts "7z couldn't extract this archive" and
// "7z couldn't create the archive".
Status run_7z_with_progress(const std::string& program, const std::vector<std::string>& args, SevenZipRun kind,
                            std::uint64_t total, const ProgressCallback& cb,
                            const std::optional<std::string>& cwd = std::nullopt);

}  // namespace dorvane::archive
