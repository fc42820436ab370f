/*
 * Loads the TagLib module on first use, reads a source through it and corrects the length of three
 * Ogg formats. read_with_taglib gets the module from taglib_module, calls its read and, for
 * Vorbis, Opus and Speex, hands the facts to ogg_length. That step has to follow the read, because
 * it works from the sample rate, length and bitrate found there.
 */
#include "audioinfo/taglib_reader.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "audioinfo/ogg_length.h"
#include "audioinfo/taglib_module.h"
#include "core/shared_library.h"
#include "files/paths.h"

namespace dorvane::audioinfo {
namespace {

Result<const TaglibModule*> load_module() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink writes no terminator, so n bounds the string. If it fails, program is empty, there
  // are no candidates and the search ends in the "cannot find" error.
  const std::string program = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
  for (const std::string& path : taglib_module_candidates(program)) {
    // Only a candidate that access cannot find moves the search on; the first one present decides,
    // even if it then fails to open, bind or match.
    if (::access(path.c_str(), F_OK) != 0) continue;
    auto lib = SharedLibrary::open(path.c_str());
    if (!lib) return fail(std::move(lib.error()));
    decltype(&dorvane_taglib_module) entry = nullptr;
    if (Status st = lib->bind(kTaglibModuleEntry, entry); !st) return fail(std::move(st.error()));
    const TaglibModule* m = entry();
    if (m == nullptr || m->version != kTaglibModuleVersion || m->facts_size != sizeof(ReaderFacts))
      return fail(fmt::format("{} does not belong to this build of the program", path));
    return m;
  }
  return fail(fmt::format("cannot find {} beside the program", kTaglibModuleFile));
}

const Result<const TaglibModule*>& taglib_module() {
  // Initialised once even under concurrent calls. A failure is kept as well, so later calls repeat
  // its error without trying again.
  static const Result<const TaglibModule*> m = load_module();
  return m;
}

// The tag reader's length of Vorbis, Opus and Speex streams rests on its search for the last
// page, which misses some; the pages' own granule positions give the exact length.
Status ogg_length(ReaderFacts& f, AudioSource& src, AudioFormat format) {
  auto span = read_ogg_span(src);
  if (!span) return fail(std::move(span.error()));
  if (!*span) return {};
  const std::uint32_t rate = format == AudioFormat::OggOpus ? 48000 : f.sample_rate;
  // For Opus, granules 0 to 480312 with a pre-skip of 312 leave 480000 frames, which is 10 s at
  // 48000.
  const std::int64_t frames = (*span)->last_granule - (*span)->first_granule -
                              (format == AudioFormat::OggOpus ? (*span)->opus_pre_skip : 0);
  if (rate == 0 || frames <= 0) return {};
  // The bitrate is scaled before f.seconds is overwritten, as it needs the old length: 100 over a
  // reported 12 s becomes 120 over a true 10 s.
  const double seconds = static_cast<double>(frames) / rate;
  // The reader's bitrate is the stream's bytes over its length: scaled to the true length.
  if (f.seconds > 0 && f.audio_bitrate > 0)
    f.audio_bitrate = static_cast<std::uint32_t>(f.audio_bitrate * f.seconds / seconds + 0.5);
  f.duration_ms = static_cast<std::uint64_t>(frames) * 1000 / rate;
  f.seconds = seconds;
  return {};
}

}  // namespace

std::vector<std::string> taglib_module_candidates(const std::string& program) {
  // Without a slash there is no folder to start from, so nothing is looked up relative to the
  // working directory.
  if (program.find('/') == std::string::npos) return {};
  const std::string dir = files::parent_of(program);
  return {files::join_path(dir, kTaglibModuleFile),
          files::join_path(files::join_path(dir, "../lib/dorvane"), kTaglibModuleFile)};
}

const char* format_name(AudioFormat format) {
  switch (format) {
    case AudioFormat::Adts: return "AAC";
    case AudioFormat::Aiff: return "AIFF";
    case AudioFormat::Ape: return "APE";
    case AudioFormat::Flac: return "FLAC";
    case AudioFormat::Mpeg: return "MPEG audio";
    case AudioFormat::Mp4: return "MPEG-4";
    case AudioFormat::Musepack: return "Musepack";
    case AudioFormat::OggOpus: return "Ogg Opus";
    case AudioFormat::OggVorbis: return "Ogg Vorbis";
    case AudioFormat::OggSpeex: return "Ogg Speex";
    case AudioFormat::OggFlac: return "Ogg FLAC";
    case AudioFormat::Wav: return "WAV";
    case AudioFormat::Rf64: return "RF64";
    case AudioFormat::WavPack: return "WavPack";
    case AudioFormat::TrueAudio: return "TrueAudio";
    case AudioFormat::Unknown: break;
  }
  return "audio";
}

Result<ReaderFacts> read_with_taglib(AudioSource& src, AudioFormat format) {
  const Result<const TaglibModule*>& m = taglib_module();
  if (!m) return fail(fmt::format("cannot read {} files: {}", format_name(format), m.error()));
  auto f = (*m)->read(src, format, format_name(format));
  if (!f) return f;
  // Ogg FLAC is left out because the module already derives its length from the stream's sample
  // frame count.
  if (format == AudioFormat::OggVorbis || format == AudioFormat::OggOpus || format == AudioFormat::OggSpeex) {
    if (auto s = ogg_length(*f, src, format); !s) return fail(std::move(s.error()));
  }
  return f;
}

}  // namespace dorvane::audioinfo
