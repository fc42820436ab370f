#include "archive/pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "archive/pack_output.h"
#include "archive/pack_reader.h"
#include "archive/pack_sources.h"
#include "archive/pack_tar.h"
#include "archive/pack_zip.h"
#include "archive/sevenzip.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"

namespace dorvane::archive {
namespace {

std::string already_exists(const std::string& dest) { return fmt::format("{} already exists", lossy_utf8(dest)); }

std::string random_suffix() {
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
    r = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(std::rand());
  return fmt::format("{:016x}", r);
}

// Moves the finished archive from its temporary name to its own, never replacing what
// may have appeared there meanwhile.
Status move_into_place(int from_dir, const char* from, int to_dir, const char* to, const std::string& dest) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) return fail(already_exists(dest));
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // File systems without the no-replace rename: a hard link refuses an existing name
    // just as well.
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
      ::unlinkat(from_dir, from, 0);
      return {};
    }
    err = errno;
    if (err == EEXIST) return fail(already_exists(dest));
    // Nor hard links (FAT and the like): the last look before a plain rename.
    struct stat st {};
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(already_exists(dest));
    if (::renameat(from_dir, from, to_dir, to) == 0) return {};
    err = errno;
  }
  return fail(sys_error_text(err));
}

// Another sink, borrowed.
class SinkRef final : public ByteSink {
 public:
  explicit SinkRef(ByteSink& to) : m_to(to) {}
  using ByteSink::write;
  Status write(const char* data, std::size_t len) override { return m_to.write(data, len); }
  Status finish() override { return m_to.finish(); }

 private:
  ByteSink& m_to;
};

class DirFd {
 public:
  explicit DirFd(int fd) : m_fd(fd) {}
  ~DirFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// The temporary archive file; removed unless it was moved into place.
class TempArchive {
 public:
  TempArchive(int dir, std::string name, int fd) : m_dir(dir), m_name(std::move(name)), m_fd(fd) {}
  ~TempArchive() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_kept) ::unlinkat(m_dir, m_name.c_str(), 0);
  }
  int fd() const { return m_fd; }
  const std::string& name() const { return m_name; }
  Status close() {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(sys_error_text(errno));
    return {};
  }
  void keep() { m_kept = true; }

 private:
  int m_dir;
  std::string m_name;
  int m_fd;
  bool m_kept = false;
};

// What a writer needs of one item, read again at the moment it is written.
struct Item {
  const PackItemRef& ref;
  const struct stat& st;
};

class FormatWriter {
 public:
  virtual ~FormatWriter() = default;
  virtual Status dir(const Item& it) = 0;
  virtual Status symlink(const Item& it, std::string_view target) = 0;
  virtual Status file(const Item& it, FileSource& in, const std::function<bool(std::uint64_t)>& progress) = 0;
  virtual Status finish() = 0;
};

class ZipFormat final : public FormatWriter {
 public:
  ZipFormat(FileSink& out, int dir) : m_zip(out, dir) {}
  Status dir(const Item& it) override { return m_zip.add_dir(it.ref.name, it.st.st_mode, it.st.st_mtime); }
  Status symlink(const Item& it, std::string_view target) override {
    return m_zip.add_symlink(it.ref.name, lossy_utf8(target), it.st.st_mode, it.st.st_mtime);
  }
  Status file(const Item& it, FileSource& in, const std::function<bool(std::uint64_t)>& progress) override {
    return m_zip.add_file(it.ref.name, in, static_cast<std::uint64_t>(it.st.st_size), it.st.st_mode, it.st.st_mtime,
                          progress);
  }
  Status finish() override { return m_zip.finish(); }

 private:
  ZipWriter m_zip;
};

class TarFormat final : public FormatWriter {
 public:
  explicit TarFormat(std::unique_ptr<ByteSink> sink) : m_sink(std::move(sink)), m_tar(*m_sink) {}
  static TarFields fields(const Item& it, char type) {
    TarFields f;
    f.name = it.ref.name;
    f.mode = it.st.st_mode;
    f.uid = it.st.st_uid;
    f.gid = it.st.st_gid;
    f.mtime = it.st.st_mtime;
    f.type = type;
    return f;
  }
  Status dir(const Item& it) override { return m_tar.add_entry(fields(it, '5')); }
  Status symlink(const Item& it, std::string_view target) override {
    TarFields f = fields(it, '2');
    f.link = target;
    return m_tar.add_entry(f);
  }
  Status file(const Item& it, FileSource& in, const std::function<bool(std::uint64_t)>& progress) override {
    TarFields f = fields(it, '0');
    f.size = static_cast<std::uint64_t>(it.st.st_size);
    return m_tar.add_file(f, in, progress);
  }
  Status finish() override { return m_tar.finish(); }

 private:
  std::unique_ptr<ByteSink> m_sink;
  TarWriter m_tar;
};

// Writes one item as it was read: a failure to read its status or to open it is the
// packing's; the archive itself, and a file that is no longer a regular one, are left out.
Status write_item(FormatWriter& writer, ReadItem& it, std::uint64_t& cumulative, const ProgressCallback& cb) {
  if (it.status_error != 0) return fail(sys_error_text(it.status_error));
  if (it.is_self) return {};
  const PackItemRef ref{it.path, it.name, AT_FDCWD, it.path.c_str()};
  if (S_ISDIR(it.status.st_mode)) return writer.dir(Item{ref, it.status});
  if (S_ISLNK(it.status.st_mode)) {
    if (!it.link_target) return fail(it.link_target.error());
    return writer.symlink(Item{ref, it.status}, *it.link_target);
  }
  if (!S_ISREG(it.status.st_mode)) return {};
  if (it.open_error != 0) return fail(sys_error_text(it.open_error));
  if (!it.has_content) return {};
  const std::uint64_t before = cumulative;
  const std::string& name = it.name;
  return writer.file(Item{ref, it.opened_status}, it.content, [&](std::uint64_t file_bytes) {
    cumulative = before + file_bytes;
    return cb(name, cumulative);
  });
}

Status pack_own_format(const std::vector<std::string>& sources, const std::string& dest, PackFormat format,
                       const ProgressCallback& cb) {
  const std::string parent = files::parent_of(dest);
  const std::string dest_name(files::last_name(dest));
  DirFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (dir.get() < 0) return fail(sys_error_text(errno));
  int fd = -1;
  std::string temp_name;
  for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
    temp_name = ".dorvane-pack-" + random_suffix();
    // 0666 before the umask, as the finished archive is to have.
    fd = ::openat(dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) return fail(sys_error_text(errno));
  }
  if (fd < 0) return fail(sys_error_text(EEXIST));
  TempArchive temp(dir.get(), temp_name, fd);
  struct stat self {};
  if (::fstat(fd, &self) != 0) return fail(sys_error_text(errno));

  FileSink out(fd);
  std::unique_ptr<ByteSink> file_stage;
  std::unique_ptr<FormatWriter> writer;
  if (format == PackFormat::Zip) {
    writer = std::make_unique<ZipFormat>(out, dir.get());
  } else {
    const PackCompression c = format == PackFormat::TarGz   ? PackCompression::Gzip
                              : format == PackFormat::TarXz ? PackCompression::Xz
                                                            : PackCompression::Zstd;
    // The archive file is written on a thread of its own, so that the encoder's thread
    // only feeds the encoder.
    file_stage = pipelined_sink(std::make_unique<SinkRef>(out));
    auto sink = compressing_sink(*file_stage, c);
    if (!sink) return fail(sink.error());
    writer = std::make_unique<TarFormat>(pipelined_sink(std::move(*sink)));
  }

  // Reader threads read the items ahead; they are written here in the walk's order.
  PackReadAhead ahead({self.st_dev, self.st_ino, format != PackFormat::Zip}, PackReadAhead::default_threads());
  std::uint64_t cumulative = 0;
  Status outcome;
  auto write_first = [&]() -> bool {
    ReadItem& item = ahead.first();
    outcome = write_item(*writer, item, cumulative, cb);
    ahead.pop();
    return outcome.has_value();
  };
  walk_pack_sources(sources, [&](const PackItemRef& ref) {
    ahead.add(ref);
    while (ahead.full())
      if (!write_first()) return false;
    return true;
  });
  while (outcome && !ahead.empty()) write_first();
  if (!outcome) return outcome;
  if (auto s = writer->finish(); !s) return s;

  if (auto s = temp.close(); !s) return s;
  if (auto s = move_into_place(dir.get(), temp.name().c_str(), dir.get(), dest_name.c_str(), dest); !s) return s;
  temp.keep();
  return {};
}

// Removes a temporary folder of ours with what 7-Zip left in it (files only, one level).
void remove_temp_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      std::vector<std::string> names;
      while (const dirent* de = ::readdir(d)) {
        const std::string_view n = de->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
      }
      for (const std::string& n : names) ::unlinkat(::dirfd(d), n.c_str(), 0);
      ::closedir(d);
    } else {
      ::close(fd);
    }
  }
  ::rmdir(dir.c_str());
}

Status pack_7z(const std::vector<std::string>& sources, const std::string& dest, const ProgressCallback& cb) {
  std::uint64_t total = 0;
  walk_pack_sources(sources, [&](const PackItemRef& ref) {
    struct stat st {};
    if (::fstatat(ref.dir_fd, ref.name_in_dir, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      total += static_cast<std::uint64_t>(st.st_size);
    return true;
  });
  auto program = find_7z_program();
  if (!program) return fail(program.error());

  // 7-Zip writes the archive in a private folder beside the destination; the finished
  // archive is then renamed into place. It keeps the destination's name there, since the
  // program takes the format from the name.
  const std::string parent = files::parent_of(dest);
  std::string temp_dir = files::join_path(parent, ".dorvane-pack-XXXXXX");
  if (::mkdtemp(temp_dir.data()) == nullptr) return fail(sys_error_text(errno));
  struct Cleanup {
    std::string dir;
    ~Cleanup() { remove_temp_dir(dir); }
  } cleanup{temp_dir};
  const std::string temp_archive = files::join_path(temp_dir, files::last_name(dest));

  // Sources of one folder are named as they are in it, the program running there. Sources
  // from several folders are named by their whole paths, so that each is read from its own
  // folder; the program stores such a path under its last name all the same.
  const std::string cwd = sources.empty() ? std::string("/") : files::parent_of(sources.front());
  const bool one_folder = std::all_of(sources.begin(), sources.end(),
                                      [&](const std::string& s) { return files::parent_of(s) == cwd; });
  std::vector<std::string> names;
  for (const std::string& s : sources)
    if (!files::last_name(s).empty()) names.emplace_back(one_folder ? std::string(files::last_name(s)) : s);
  std::vector<std::string> args = sevenzip_pack_args(temp_archive, names);
  // The private folder may lie inside a source folder: it is not to be packed.
  const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
  args.insert(dashes, "-xr!" + std::string(files::last_name(temp_dir)));
  if (auto s = run_7z_with_progress(*program, args, SevenZipRun::Pack, total, cb, cwd); !s) return s;
  return move_into_place(AT_FDCWD, temp_archive.c_str(), AT_FDCWD, dest.c_str(), dest);
}

}  // namespace

Status run_pack(const std::vector<std::string>& sources, const std::string& dest, PackFormat format,
                const ProgressCallback& cb) {
  // Cut short at the NUL by every system call, the path would name another file.
  if (dest.find('\0') != std::string::npos) return fail(kNulInPathText);
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) return fail(already_exists(dest));
  if (format == PackFormat::SevenZip) return pack_7z(sources, dest, cb);
  return pack_own_format(sources, dest, format, cb);
}

}  // namespace dorvane::archive
