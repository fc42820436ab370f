// audio_info reads only the headers and frames it needs, whatever the file's size. Two
// large files are made (a 2 GiB WAV with extra chunks, sparse after its headers, and a
// 500 MiB constant-bitrate MP3 of real frames) and probed R times: in this process (the
// time of probe_audio and the bytes it read, from /proc/self/io) and as a fresh process,
// beside `ffprobe -show_streams -show_format` on the same file. Medians are printed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audioinfo/probe.h"
#include "measure.h"

namespace {

using Clock = std::chrono::steady_clock;
using dorvane::bench::median;

// Takes name and number pairs until rchar, the kernel's running count of bytes this process got
// from read calls, page cache included; 0 if it is not found. Callers subtract two results, so the
// difference also holds the first call's own small read.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t v = 0;
  while (io >> key >> v)
    if (key == "rchar:") return v;
  return 0;
}

// Lowest byte first, as RIFF stores numbers: 48000 is 0xBB80 and gives the bytes 80 BB 00 00. The
// braces list single chars, so zero bytes stay in the string.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// Only the headers are written; truncate supplies the samples. total must exceed the 654 header
// bytes, and total - 8 must fit in 32 bits.
void make_wav(const std::string& path, std::uint64_t total) {
  std::string fmt = le16(1) + le16(2) + le32(48000) + le32(192000) + le16(4) + le16(16);
  std::string bext(602, '\0');
  std::memcpy(bext.data(), "Benchmark take", 14);
  std::string head = "WAVE" + ("fmt " + le32(16) + fmt) + ("bext" + le32(602) + bext);
  // head holds just the 638 bytes of WAVE, fmt and bext here, so this must come before it is
  // wrapped; the two 8s are the RIFF and data chunk headers. For 2 GiB the result is 2147483648 -
  // 654 = 2147482994.
  const std::uint64_t data = total - 8 - head.size() - 8;
  head = "RIFF" + le32(static_cast<std::uint32_t>(total - 8)) + head + "data" + le32(static_cast<std::uint32_t>(data));
  std::ofstream(path, std::ios::binary) << head;
  // The temporary stream above has already closed, so the headers are in the file before it is
  // lengthened; the added part reads as zeros.
  if (::truncate(path.c_str(), static_cast<off_t>(total)) != 0) std::perror("truncate");
}

// Encodes one minute and repeats it. With -t lame leaves out its info tag, which would otherwise
// recur in each copy and describe one minute only. A minute at 128 kbit/s is about 960 KB, so 500
// MiB takes some 547 whole copies and ends slightly above target.
void make_mp3(const std::string& dir, const std::string& path, std::uint64_t target) {
  const std::string one = dir + "/one.mp3";
  const std::string cmd = fmt::format(
      "sox -n -r 44100 -b 16 -c 2 '{0}/src.wav' synth 60 sine 440 && lame --quiet -t -b 128 '{0}/src.wav' '{1}'", dir,
      one);
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "sox and lame are needed to make the MP3\n");
    std::exit(1);
  }
  std::ifstream in(one, std::ios::binary);
  const std::string piece((std::istreambuf_iterator<char>(in)), {});
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t n = 0; n < target; n += piece.size()) out << piece;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The exit status matters: run_measured ends the whole benchmark when this child returns 1.
  if (argc == 3 && std::strcmp(argv[1], "--probe-once") == 0) return dorvane::audioinfo::probe_audio(argv[2]) ? 0 : 1;
  int runs = 9;
  std::string dir = "/tmp/dorvane-bench-audio";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  ::mkdir(dir.c_str(), 0755);
  const std::string wav = dir + "/big.wav", mp3 = dir + "/big.mp3";
  // Only existence is tested, so files from an earlier run are used again as they are; after
  // changing how they are made, delete the old ones.
  if (!exists(wav)) make_wav(wav, 2ull << 30);
  if (!exists(mp3)) make_mp3(dir, mp3, 500ull << 20);

  fmt::print("{:<28} {:>12} {:>12} {:>14} {:>14} {:>8}\n", "file", "ours (ms)", "read (KiB)", "ours, process",
             "ffprobe (ms)", "ratio");
  for (const std::string& file : {wav, mp3}) {
    // Warm the page cache for both sides alike.
    (void)dorvane::audioinfo::probe_audio(file);
    (void)dorvane::bench::run_measured({"ffprobe", "-v", "error", "-show_streams", "-show_format", file});
    std::vector<double> ours, read_kib, process, theirs;
    for (int r = 0; r < runs; ++r) {
      // Both counter readings stay outside the timed stretch, so parsing /proc/self/io does not
      // add to ms.
      const std::uint64_t before = bytes_read_so_far();
      const auto t0 = Clock::now();
      auto info = dorvane::audioinfo::probe_audio(file);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      const std::uint64_t after = bytes_read_so_far();
      if (!info) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), info.error().c_str());
        return 1;
      }
      ours.push_back(ms);
      read_kib.push_back(static_cast<double>(after - before) / 1024.0);
      process.push_back(dorvane::bench::run_measured({argv[0], "--probe-once", file}).ms);
      theirs.push_back(
          dorvane::bench::run_measured({"ffprobe", "-v", "error", "-show_streams", "-show_format", file}).ms);
    }
    struct stat st;
    ::stat(file.c_str(), &st);
    const std::string name = fmt::format("{} ({} MiB)", file.substr(file.rfind('/') + 1), st.st_size >> 20);
    fmt::print("{:<28} {:>12.2f} {:>12.0f} {:>14.1f} {:>14.1f} {:>8.3f}\n", name, median(ours), median(read_kib),
               median(process), median(theirs), median(process) / median(theirs));
  }
  fmt::print(
      "ours: probe_audio in this process; read: bytes read during it (/proc/self/io rchar);\n"
      "ours, process: the same as a fresh process; ratio: ours, process / ffprobe; medians of {} runs\n",
      runs);
  return 0;
}
