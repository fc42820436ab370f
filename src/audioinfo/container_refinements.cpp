#include "audioinfo/container_refinements.h"

#include "audioinfo/mp4_track.h"
#include "audioinfo/mpeg_details.h"
#include "audioinfo/wav_details.h"

namespace dorvane::audioinfo {
namespace {

Status refine_mpeg(AudioSource& src, AudioInfo& info, double&) { return add_mpeg_details(src, info); }

void set_mp4_codec(AudioInfo& info, Mp4Track::Codec codec) {
  switch (codec) {
    case Mp4Track::Alac: info.codec = "ALAC", info.lossless = true; break;
    case Mp4Track::Flac: info.codec = "FLAC", info.lossless = true; break;
    case Mp4Track::Mp3: info.codec = "MP3", info.lossless = false; break;
    default: info.codec = "AAC", info.lossless = false; break;
  }
}

Status refine_mp4(AudioSource& src, AudioInfo& info, double& seconds) {
  // A track that cannot be read leaves the format table's values.
  auto track = read_mp4_track(src);
  if (!track || !*track) return {};
  const Mp4Track& t = **track;
  set_mp4_codec(info, t.codec);
  // TagLib reports nothing for a FLAC track; its sample entry has the numbers.
  if (!info.sample_rate) info.sample_rate = known<std::uint32_t>(t.sample_rate);
  if (!info.channels) info.channels = known<std::uint8_t>(t.channels);
  if (!info.bit_depth && t.codec == Mp4Track::Flac) info.bit_depth = known<std::uint8_t>(t.bits);
  // The media header has the length exactly, where the tag reader rounds it to whole
  // milliseconds; lossless tracks count their frames from it.
  if (t.timescale != 0 && t.duration != 0) {
    seconds = static_cast<double>(t.duration) / t.timescale;
    info.duration_ms = static_cast<std::uint64_t>((static_cast<unsigned __int128>(t.duration) * 1000) / t.timescale);
  }
  return {};
}

// A WAV file without a length from the tag reader: from the frames the chunks counted, else
// from the data size at the byte rate.
void wav_length(const WavStream& s, AudioInfo& info, double& seconds) {
  if (info.duration_ms != 0 || !s.data_size) return;
  if (info.frames && s.sample_rate) {
    seconds = static_cast<double>(*info.frames) / s.sample_rate;
    info.duration_ms = *info.frames * 1000 / s.sample_rate;
  } else if (s.byte_rate) {
    seconds = static_cast<double>(*s.data_size) / s.byte_rate;
    info.duration_ms = *s.data_size * 1000 / s.byte_rate;
  }
}

Status refine_wav(AudioSource& src, AudioInfo& info, double& seconds) {
  auto stream = add_wav_details(src, info);
  if (!stream) return fail(std::move(stream.error()));
  // Where the tag reader reports nothing (RF64, compressed codes without a "fact"
  // chunk), the "fmt " chunk has the numbers.
  const WavStream& s = *stream;
  if (!info.sample_rate) info.sample_rate = known<std::uint32_t>(s.sample_rate);
  if (!info.channels) info.channels = known<std::uint8_t>(s.channels);
  if (!info.bit_depth) info.bit_depth = known<std::uint8_t>(s.bits);
  wav_length(s, info, seconds);
  if (!info.bitrate && s.byte_rate) info.bitrate = known<std::uint32_t>((std::uint64_t{s.byte_rate} * 8 + 500) / 1000);
  return {};
}

}  // namespace

Refinement refinement_for(AudioFormat format) {
  switch (format) {
    case AudioFormat::Mpeg: return refine_mpeg;
    case AudioFormat::Mp4: return refine_mp4;
    case AudioFormat::Wav:
    case AudioFormat::Rf64: return refine_wav;
    default: return nullptr;
  }
}

}  // namespace dorvane::audioinfo
