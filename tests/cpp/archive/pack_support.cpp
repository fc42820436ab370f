/*
 * Makes a folder of awkward names, links, owners and times, and compares what a packer or an
 * unpacking tool made of such a folder with the files on disk. The comparison is an embedded
 * Python script: python_check writes it to a temporary folder, builds a quoted shell command,
 * hands it to run and turns exit status and output into its answer. The script reads its expected
 * values from the sources at each check, so these must not change between packing and checking.
 */
#include "archive/pack_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "support/temp_dir.h"

namespace dorvane::archive::test {
namespace {

// Fills want from the sources, keyed by the path an archive should store, then walks the
// extraction or the archive and collects one line per mismatch; any line makes the exit status 1.
// FIFOs never enter want, so an archive that stores one fails as "not a source item". Undecodable
// name bytes become U+FFFD in the keys. Zip times are expected in DOS form: years are held within
// 1980 to 2107, and second 59 becomes min(59, 58) // 2 * 2 = 58.
const char* kChecker = R"PY(
import hashlib, io, os, stat, subprocess, sys, tarfile, time, zipfile

arc, kind, extracted = sys.argv[1], sys.argv[2], sys.argv[3]
sources = [os.fsencode(s) for s in sys.argv[4:]]
def text(b): return b.decode('utf-8', 'replace')

want = {}
def add(path, name):
    st = os.lstat(path)
    m = st.st_mode
    if stat.S_ISDIR(m): k = 'd'
    elif stat.S_ISLNK(m): k = 'l'
    elif stat.S_ISREG(m): k = 'f'
    else: return
    e = {'kind': k, 'perm': m & 0o777, 'mtime': int(st.st_mtime), 'uid': st.st_uid, 'gid': st.st_gid}
    if k == 'f':
        with open(path, 'rb') as f: e['sha'] = hashlib.sha256(f.read()).hexdigest()
    if k == 'l': e['link'] = os.readlink(path)
    want[name] = e
    if k == 'd':
        for ent in os.scandir(path):
            add(ent.path, name + '/' + text(ent.name))
for s in sources:
    add(s, text(os.path.basename(s)))

bad = []
def check(name, cond, what):
    if not cond: bad.append(f'{name!r}: {what}')

got = {}
if extracted:
    for name, e in want.items():
        p = os.path.join(os.fsencode(extracted), name.encode('utf-8', 'surrogateescape'))
        if '\ufffd' in name: continue  # another tool writes the stored name, not the original bytes
        try: st = os.lstat(p)
        except OSError as ex: bad.append(f'{name!r}: missing after extraction ({ex})'); continue
        k = 'd' if stat.S_ISDIR(st.st_mode) else 'l' if stat.S_ISLNK(st.st_mode) else 'f'
        check(name, k == e['kind'], f'kind {k} != {e["kind"]}')
        if k == 'f':
            with open(p, 'rb') as f: check(name, hashlib.sha256(f.read()).hexdigest() == e['sha'], 'content differs')
            check(name, st.st_mode & 0o777 == e['perm'], 'permissions differ')
            # Zip keeps DOS times (two-second steps, 1980 onwards): only tar's are exact.
            if kind == 'tar': check(name, int(st.st_mtime) == e['mtime'], 'time differs')
        if k == 'l': check(name, os.readlink(p) == e['link'], 'link target differs')
elif kind == 'zip':
    z = zipfile.ZipFile(arc)
    r = z.testzip()
    check(arc, r is None, f'bad member {r}')
    for i in z.infolist():
        name = i.filename[:-1] if i.filename.endswith('/') else i.filename
        check(name, name not in got, 'stored twice')
        got[name] = True
        e = want.get(name)
        if e is None: bad.append(f'{name!r}: not a source item'); continue
        mode = i.external_attr >> 16
        check(name, i.create_system == 3, 'not made on Unix')
        check(name, mode & 0o777 == e['perm'], f'permissions {oct(mode)}')
        t = {'d': stat.S_IFDIR, 'l': stat.S_IFLNK, 'f': stat.S_IFREG}[e['kind']]
        check(name, stat.S_IFMT(mode) == t, f'type {oct(mode)}')
        check(name, i.filename.endswith('/') == (e['kind'] == 'd'), 'folder slash')
        ascii_name = all(ord(c) < 128 for c in i.filename)
        check(name, bool(i.flag_bits & 0x800) == (not ascii_name), 'UTF-8 flag')
        lt = time.localtime(e['mtime'])
        y = min(max(lt.tm_year, 1980), 2107)
        dt = (y, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, min(lt.tm_sec, 58) // 2 * 2)
        check(name, i.date_time == dt, f'time {i.date_time} != {dt}')
        data = z.read(i)
        if e['kind'] == 'f':
            check(name, i.compress_type == zipfile.ZIP_DEFLATED, 'not deflated')
            check(name, hashlib.sha256(data).hexdigest() == e['sha'], 'content differs')
        else:
            check(name, i.compress_type == zipfile.ZIP_STORED, 'not stored')
        if e['kind'] == 'l': check(name, data == text(e['link']).encode(), 'link target differs')
else:
    if arc.endswith('.zst'):
        raw = subprocess.run(['zstd', '-qdc', arc], check=True, capture_output=True).stdout
        t = tarfile.open(fileobj=io.BytesIO(raw))
    else:
        t = tarfile.open(arc, 'r:*')
    for m in t.getmembers():
        name = m.name
        check(name, name not in got, 'stored twice')
        got[name] = True
        e = want.get(name)
        if e is None: bad.append(f'{name!r}: not a source item'); continue
        k = 'd' if m.isdir() else 'l' if m.issym() else 'f' if m.isreg() else '?'
        check(name, k == e['kind'], f'kind {k}')
        tbits = {'d': stat.S_IFDIR, 'l': stat.S_IFLNK, 'f': stat.S_IFREG}[e['kind']]
        check(name, m.mode == (tbits | e['perm']), f'mode field {oct(m.mode)}')
        check(name, m.mtime == e['mtime'], f'time {m.mtime} != {e["mtime"]}')
        check(name, m.uid == e['uid'] and m.gid == e['gid'], f'owner {m.uid}:{m.gid}')
        check(name, m.uname == '' and m.gname == '', 'owner names')
        if k == 'f':
            check(name, hashlib.sha256(t.extractfile(m).read()).hexdigest() == e['sha'], 'content differs')
        if k == 'l': check(name, os.fsencode(m.linkname) == e['link'], 'link target differs')
        if k != 'f': check(name, m.size == 0, 'size of a folder or link')
if not extracted:
    for name in want:
        check(name, name in got, 'missing from the archive')
print('\n'.join(bad))
sys.exit(1 if bad else 0)
)PY";

// Makes one shell word of any string without a NUL byte. A single quote can't stand inside single
// quotes, so it closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
// An empty string becomes '' and so still counts as an argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace

int run(const std::string& command, std::string* output) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  // No process was started: output keeps whatever the caller had in it.
  if (p == nullptr) return -1;
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // Comes after the pipe is read to its end, so a command with much output can't block on a full
  // pipe while we wait for it. The result is a wait status, not an exit code; a command ended by a
  // signal gives -1.
  const int rc = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string make_source_tree(const std::string& root) {
  const std::string d = root + "/docs";
  dorvane::test::make_dirs(d + "/sub/deeper");
  dorvane::test::make_dirs(d + "/empty");
  dorvane::test::write_file(d + "/a.txt", "alpha\n");
  dorvane::test::write_file(d + "/zero.bin", "");
  // Fixed arithmetic instead of random numbers, so each run packs the same 307,200 bytes. Byte 1,
  // for instance, is the low byte of 2654435761 >> 13 = 324027, which is 0xbb.
  std::string big(300 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  dorvane::test::write_file(d + "/sub/big.bin", big);
  dorvane::test::write_file(d + "/sub/deeper/run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((d + "/sub/deeper/run.sh").c_str(), 0755);
  dorvane::test::write_file(d + "/caf\xc3\xa9 \xe2\x82\xac.txt", "utf-8 name\n");
  // 0xff can't occur in UTF-8. The checker expects U+FFFD in its place in the archive and skips
  // this name when it looks at an extraction.
  dorvane::test::write_file(d + "/bad\xff.txt", "invalid name\n");
  // The last part of the path alone is longer than tar's 100-byte name field, so splitting the
  // path at a slash can't make it fit. The target of longlink below, 3 + 150 + 7 = 160 bytes,
  // likewise exceeds the link field.
  const std::string long_name(120, 'n');
  dorvane::test::write_file(d + "/sub/" + long_name, "long name\n");
  ::symlink("a.txt", (d + "/link").c_str());
  ::symlink(("../" + std::string(150, 'x') + "/target").c_str(), (d + "/sub/longlink").c_str());
  ::symlink("sub", (d + "/dirlink").c_str());
  ::mkfifo((d + "/fifo").c_str(), 0644);
  dorvane::test::write_file(d + "/owned.txt", "owner\n");
  // Both ids are above 2097151, the most that seven octal digits of a tar header can hold.
  if (::chown((d + "/owned.txt").c_str(), 3000000, 3000001) != 0) {
    // Not root: the owner stays as it is; the archive still has to match the disk.
  }
  // The first entry is the access time, left alone; the second is one day before 1970. For a zip
  // made under UTC the checker expects 1980-12-31 00:00:00, as it replaces only the year. Times
  // are set after the contents, since a later write would replace them.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ::utimensat(AT_FDCWD, (d + "/owned.txt").c_str(), old, AT_SYMLINK_NOFOLLOW);
  const struct timespec late[2] = {{0, UTIME_OMIT}, {1600000000 + 86399, 0}};  // 23:59:59
  ::utimensat(AT_FDCWD, (d + "/a.txt").c_str(), late, AT_SYMLINK_NOFOLLOW);
  return d;
}

std::string python_check(const std::string& archive, const std::string& kind, const std::vector<std::string>& sources,
                         const std::string& extracted) {
  dorvane::test::TempDir tmp;
  const std::string script = tmp / "check.py";
  dorvane::test::write_file(script, kChecker);
  // The kind goes in unquoted and must be a plain word. The extraction folder is quoted even when
  // empty: without the '' the first source would move into its place in sys.argv.
  std::string cmd = "/usr/bin/python3 " + quote(script) + " " + quote(archive) + " " + kind + " " + quote(extracted);
  for (const std::string& s : sources) cmd += " " + quote(s);
  std::string out;
  const int rc = run(cmd, &out);
  // The exit status decides: output of a passing run is dropped, and a failure without output
  // still gives a text, so it can't be taken for a match.
  return rc == 0 ? std::string() : (out.empty() ? std::string("checker failed") : out);
}

std::vector<std::string> pack_leftovers(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that can't be opened gives an empty list, the same answer as one without leftovers.
  // Subfolders aren't searched, and the names come in the order readdir gives them.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string_view(e->d_name).starts_with(".dorvane-pack-")) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

}  // namespace dorvane::archive::test
