/*
 * Builds the audio_info record in stages. probe_audio decides whether the path is a file or an
 * archive member, and probe_source sniffs the format, gathers numbers and tags in a first pass,
 * and fills the record from them and the format table. A refinement, where the format has one,
 * then works on a freshly opened source. Frame count and tag rows come last because both depend on
 * what the refinement left in the record. The first failing stage ends the probe with its error.
 */
#include "audioinfo/probe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "archive/kinds.h"
#include "archive/member.h"
#include "audioinfo/adts.h"
#include "audioinfo/container_refinements.h"
#include "audioinfo/sniff.h"
#include "audioinfo/taglib_reader.h"
#include "core/syserr.h"
#include "files/paths.h"
#include "system/text_trim.h"

namespace dorvane::audioinfo {
namespace {

// What the format alone tells about a file. These are starting values, which a refinement may
// replace once it has looked inside the stream.
struct FormatRow {
  const char* container;
  const char* codec;
  bool lossless;
};

// Unknown does not get here from probe_source, which refuses it first; a format without a row of
// its own is shown as plain "Audio" with no codec.
FormatRow format_row(AudioFormat f) {
  switch (f) {
    case AudioFormat::Adts: return {"AAC", "AAC (ADTS)", false};
    case AudioFormat::Aiff: return {"AIFF", "PCM", true};
    case AudioFormat::Ape: return {"APE", "Monkey's Audio", true};
    case AudioFormat::Flac: return {"FLAC", "FLAC", true};
    case AudioFormat::Mpeg: return {"MP3", "MPEG audio", false};
    case AudioFormat::Mp4: return {"MPEG-4", "AAC", false};
    case AudioFormat::Musepack: return {"MPC", "Musepack", false};
    case AudioFormat::OggOpus: return {"Ogg", "Opus", false};
    case AudioFormat::OggVorbis: return {"Ogg", "Vorbis", false};
    case AudioFormat::OggSpeex: return {"Ogg", "Speex", false};
    case AudioFormat::Wav:
    case AudioFormat::Rf64: return {"WAV", "PCM", true};
    case AudioFormat::WavPack: return {"WavPack", "WavPack", true};
    default: return {"Audio", "", false};
  }
}

// The tag items shown, in order, with their labels. An item is the set of keys that tag
// formats use for it; a key's meaning can depend on the tag format (the tempo).
enum Item {
  Title,
  Artist,
  Album,
  Date,
  Year,
  Genre,
  Bpm,
  BpmInteger,
  Key,
  Composer,
  Label,
  Isrc,
  Copyright,
  Comment,
  Description,
  EncodedBy,
  Encoder,
  EncoderSettings,
  ReplayGain
};

struct TagLabel {
  Item item;
  const char* label;
};

// The order here is the order of the rows. Two labels occur twice, "BPM" and "Software":
// add_tag_rows skips a label that already has a row, so the earlier entry wins and the later one
// is a fallback. A new item needs an entry here, a case in key_is and a larger array size.
constexpr TagLabel TAG_LABELS[19] = {
    {Title, "Title"},
    {Artist, "Artist"},
    {Album, "Album"},
    {Date, "Date"},
    {Year, "Year"},
    {Genre, "Genre"},
    {Bpm, "BPM"},
    {BpmInteger, "BPM"},
    {Key, "Key"},
    {Composer, "Composer"},
    {Label, "Label"},
    {Isrc, "ISRC"},
    {Copyright, "Copyright"},
    {Comment, "Comment"},
    {Description, "Description"},
    {EncodedBy, "Encoded by"},
    {Encoder, "Software"},
    {EncoderSettings, "Software"},
    {ReplayGain, "ReplayGain"},
};

// Keys are compared exactly, so they must arrive in upper case. A "BPM" key matches just one of
// the two tempo items, depending on the tag's kind; as Bpm stands first in the table, a tempo from
// a tag of kind Other is preferred wherever that tag stands in the list.
bool key_is(Item item, TagKind kind, std::string_view k) {
  switch (item) {
    case Title: return k == "TITLE";
    case Artist: return k == "ARTIST";
    case Album: return k == "ALBUM";
    case Date: return k == "DATE";
    case Year: return k == "YEAR";
    case Genre: return k == "GENRE";
    case Bpm: return kind == TagKind::Other && k == "BPM";
    case BpmInteger: return kind != TagKind::Other && k == "BPM";
    case Key: return k == "INITIALKEY" || k == "KEY";
    case Composer: return k == "COMPOSER";
    case Label: return k == "LABEL" || k == "ORGANIZATION";
    case Isrc: return k == "ISRC";
    case Copyright: return k == "COPYRIGHT";
    case Comment: return k == "COMMENT";
    case Description: return k == "DESCRIPTION";
    case EncodedBy: return k == "ENCODEDBY" || k == "ENCODED-BY" || k == "ENCODED_BY";
    case Encoder: return k == "ENCODER";
    case EncoderSettings: return k == "ENCODERSETTINGS" || k == "ENCODING";
    case ReplayGain: return k == "REPLAYGAIN_TRACK_GAIN";
  }
  return false;
}

// Gives each label at most one row, from the first tag in the list with usable text for it. Within
// a tag the first matching key that has values decides, and only its first value is shown.
void add_tag_rows(AudioInfo& info, const std::vector<ReaderTag>& tags) {
  for (const TagLabel& pair : TAG_LABELS) {
    bool shown = false;
    // Rows already under "Tags" count too, so one added by a refinement is kept and not doubled.
    for (const InfoRow& r : info.rows)
      if (r.section == "Tags" && r.label == pair.label) shown = true;
    if (shown) continue;
    for (const ReaderTag& tag : tags) {
      const std::string* text = nullptr;
      for (const auto& [key, values] : tag.items) {
        if (!key_is(pair.item, tag.kind, key) || values.empty()) continue;
        text = &values.front();
        break;
      }
      if (text == nullptr || system::trim_white_space(*text).empty()) continue;
      // push_info_field also strips NUL characters and appends nothing if no text is left. Only a
      // grown list proves that the row exists; otherwise the next tag is tried.
      const std::size_t before = info.rows.size();
      push_info_field(info.rows, "Tags", pair.label, std::string_view(*text));
      if (info.rows.size() > before) break;
    }
  }
}

// Seconds to sample frames: 2.5 s at 44100 Hz gives 110250.
std::uint64_t round_frames(double seconds, std::uint32_t rate) {
  const double f = std::round(seconds * rate);  // halves away from zero
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(f > 0)) return 0;
  // As a double this literal is 2^64, the first value that no longer fits; converting it or
  // anything larger would be undefined.
  if (f >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

// A raw AAC stream, which the tag reader does not read: walked by hand from after any ID3v2
// tag. The sniffer has seen the start already, so it is read again.
Result<ReaderFacts> read_adts_facts(AudioSource& src) {
  // Ten bytes are the length of an ID3v2 header, which is all that is needed to learn the tag's
  // size.
  std::string head(10, '\0');
  if (auto s = src.seek(0); !s) return fail(std::move(s.error()));
  auto got = src.read(head.data(), head.size());
  if (!got) return fail(std::move(got.error()));
  head.resize(*got);
  auto adts = read_adts(src, id3v2_tag_size(head));
  if (!adts) return fail(std::move(adts.error()));
  ReaderFacts facts;
  facts.sample_rate = adts->sample_rate;
  facts.channels = adts->channels;
  facts.seconds = adts->seconds;
  // The fraction is cut off, not rounded: 1.9996 s becomes 1999 ms. The exact figure stays in
  // seconds.
  facts.duration_ms = static_cast<std::uint64_t>(adts->seconds * 1000.0);
  facts.audio_bitrate = adts->bitrate;
  return facts;
}

// The stream's numbers and tags from the first pass. RF64 has none there: its refinement
// reads them all from the chunks.
Result<ReaderFacts> read_stream_facts(AudioSource& src, AudioFormat format) {
  if (format == AudioFormat::Adts) return read_adts_facts(src);
  if (format == AudioFormat::Rf64) return ReaderFacts{};
  return read_with_taglib(src, format);
}

// The record as the format table and the first pass give it; size: the whole file's.
AudioInfo first_record(AudioFormat format, const ReaderFacts& facts, std::uint64_t size) {
  AudioInfo info;
  const FormatRow row = format_row(format);
  info.container = row.container;
  info.codec = row.codec;
  info.lossless = row.lossless;
  info.sample_rate = known<std::uint32_t>(facts.sample_rate);
  info.bit_depth = known<std::uint8_t>(facts.bit_depth);
  info.channels = known<std::uint8_t>(facts.channels);
  info.duration_ms = facts.duration_ms;
  // The reader's own bitrate comes first. Otherwise it is estimated: bits per millisecond equal
  // kbit/s, and adding half the divisor rounds to nearest, so 1000000 bytes over 30000 ms give
  // 8015000 / 30000 = 267. With no duration either, the bitrate stays unset, which also avoids a
  // division by zero.
  if (facts.audio_bitrate != 0) {
    info.bitrate = facts.audio_bitrate;
  } else if (facts.duration_ms != 0) {
    // The whole file's size over the duration.
    info.bitrate = known<std::uint32_t>((size * 8 + facts.duration_ms / 2) / facts.duration_ms);
  }
  return info;
}

}  // namespace

// Every key is written each time; a number that is not known becomes null, while an unknown
// duration stays 0.
Json to_json(const AudioInfo& info) {
  Json j = Json::object();
  j["container"] = info.container;
  j["codec"] = info.codec;
  j["lossless"] = info.lossless;
  j["sampleRate"] = info.sample_rate ? Json(*info.sample_rate) : Json(nullptr);
  j["bitDepth"] = info.bit_depth ? Json(*info.bit_depth) : Json(nullptr);
  j["channels"] = info.channels ? Json(*info.channels) : Json(nullptr);
  j["durationMs"] = info.duration_ms;
  j["frames"] = info.frames ? Json(*info.frames) : Json(nullptr);
  j["bitrate"] = info.bitrate ? Json(*info.bitrate) : Json(nullptr);
  j["rows"] = serialize_info_rows(info.rows);
  return j;
}

Result<AudioInfo> probe_source(const std::string& path, const MemberBytes& member) {
  auto src = open_audio_source(path, member);
  if (!src) return fail(std::move(src.error()));
  auto format = sniff_audio_format(**src);
  if (!format) return fail(std::move(format.error()));
  if (*format == AudioFormat::Unknown) return fail("unrecognised audio format");

  auto facts = read_stream_facts(**src, *format);
  if (!facts) return fail(std::move(facts.error()));
  AudioInfo info = first_record(*format, *facts, (*src)->size());

  // Formats without a refinement give a null function and keep the record as the first pass made
  // it.
  if (const Refinement refine = refinement_for(*format)) {
    // A pass of its own from the start: the first pass left the source somewhere inside.
    auto again = open_audio_source(path, member);
    if (!again) return fail(std::move(again.error()));
    if (auto s = refine(**again, info, facts->seconds); !s) return fail(std::move(s.error()));
  }

  // A count set by the refinement stands. Otherwise it is derived for lossless streams only,
  // judged by the record as refined, so a codec found to be lossy gets none.
  if (!info.frames && info.lossless && info.sample_rate) info.frames = round_frames(facts->seconds, *info.sample_rate);
  add_tag_rows(info, facts->tags);
  return info;
}

Result<AudioInfo> probe_audio(std::string_view path_text) {
  const std::string path = files::normalize_path(path_text);
  // The system calls take the path as a C string and would stop at the NUL, examining a different
  // path from the one given.
  if (path.find('\0') != std::string::npos) return fail(sys_error_text(EINVAL));
  struct stat st {};
  // The disk is asked first, so an existing file is read as such even if its path looks like one
  // into an archive.
  if (::stat(path.c_str(), &st) != 0) {
    if (auto inside = archive::split_archive_path(path)) {
      auto bytes = archive::read_archive_member(inside->archive, inside->inner, AUDIO_MAX_BYTES);
      if (!bytes) return fail(std::move(bytes.error()));
      // The member is unpacked once and held in shared memory, from which both passes of
      // probe_source open their source.
      return probe_source(path, std::make_shared<const std::string>(std::move(*bytes)));
    }
  }
  // Also reached when stat failed and the path names no archive member; opening the source then
  // has to report the error.
  return probe_source(path, nullptr);
}

}  // namespace dorvane::audioinfo
