// The TagLib half of the audio reader, built as a module of its own: see taglib_module.h.
#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "audioinfo/taglib_module.h"

namespace dorvane::audioinfo {
namespace {

// TagLib's own complaints about damaged files would go to standard error.
class SilentListener final : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

void silence_taglib() {
  static std::once_flag once;
  std::call_once(once, [] {
    static SilentListener listener;
    TagLib::setDebugListener(&listener);
  });
}

// TagLib reads through this: our source, read-only, with the first read error kept so that
// it can be reported instead of the "damaged file" TagLib would make of it.
class SourceStream final : public TagLib::IOStream {
 public:
  // A single read TagLib asks for is cut to this: it trusts sizes written in the file, and
  // no real tag or header block comes near it.
  static constexpr unsigned long kMaxBlock = 64ul << 20;

  explicit SourceStream(AudioSource& src) : m_src(src) {}

  TagLib::FileName name() const override { return ""; }
  TagLib::ByteVector readBlock(unsigned long length) override {
    const std::uint64_t size = m_src.size(), pos = m_src.position();
    if (pos >= size || length == 0) return {};
    const auto n = static_cast<unsigned int>(std::min<std::uint64_t>({length, size - pos, kMaxBlock}));
    TagLib::ByteVector out(n, 0);
    auto got = m_src.read(out.data(), n);
    if (!got) {
      if (!m_error) m_error = got.error();
      return {};
    }
    out.resize(static_cast<unsigned int>(*got));
    return out;
  }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  void seek(long offset, Position p) override {
    long long base = p == Beginning ? 0
                     : p == Current ? static_cast<long long>(m_src.position())
                                    : static_cast<long long>(m_src.size());
    long long to = base + offset;
    if (to < 0) to = 0;
    if (auto s = m_src.seek(static_cast<std::uint64_t>(to)); !s && !m_error) m_error = s.error();
  }
  long tell() const override { return static_cast<long>(m_src.position()); }
  long length() override { return static_cast<long>(m_src.size()); }
  void truncate(long) override {}

  const std::optional<std::string>& error() const { return m_error; }

 private:
  AudioSource& m_src;
  std::optional<std::string> m_error;
};

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// properties() is not virtual in TagLib 1: called through a TagLib::Tag pointer it gives
// only the basic fields, so each tag is read through its own type.
template <class T>
void add_tag(ReaderFacts& f, TagKind kind, T* tag) {
  if (tag == nullptr) return;
  ReaderTag t;
  t.kind = kind;
  const TagLib::PropertyMap map = tag->properties();
  for (const auto& [key, values] : map) {
    std::vector<std::string> texts;
    for (const TagLib::String& v : values) texts.push_back(v.to8Bit(true));
    t.items.emplace_back(upper_ascii(key.to8Bit(true)), std::move(texts));
  }
  f.tags.push_back(std::move(t));
}

// Properties common to every format, plus the exact ones where the format has them.
template <class Props>
void exact_length(ReaderFacts& f, const Props* p) {
  const std::uint64_t frames = p->sampleFrames();
  if (frames == 0 || p->sampleRate() <= 0) return;
  const auto rate = static_cast<std::uint64_t>(p->sampleRate());
  f.duration_ms = frames * 1000 / rate;
  f.seconds = static_cast<double>(frames) / static_cast<double>(rate);
}

void common(ReaderFacts& f, const TagLib::AudioProperties* p) {
  f.sample_rate = static_cast<std::uint32_t>(std::max(0, p->sampleRate()));
  f.channels = static_cast<std::uint32_t>(std::max(0, p->channels()));
  f.audio_bitrate = static_cast<std::uint32_t>(std::max(0, p->bitrate()));
  const int ms = std::max(0, p->lengthInMilliseconds());
  f.duration_ms = static_cast<std::uint64_t>(ms);
  f.seconds = ms / 1000.0;
}

template <class File>
std::unique_ptr<File> open_plain(TagLib::IOStream* s) {
  return std::make_unique<File>(s, true, TagLib::AudioProperties::Average);
}

// The properties of a format that counts its sample frames: the length is exact, and the bit
// depth is read where the format stores one.
template <class Props>
void counted(ReaderFacts& f, const Props* p) {
  if (p == nullptr) return;
  common(f, p);
  if constexpr (requires { p->bitsPerSample(); }) f.bit_depth = static_cast<std::uint32_t>(p->bitsPerSample());
  exact_length(f, p);
}

// Formats that carry an APE tag and an ID3v1 tag, in that order of precedence.
template <class File>
std::unique_ptr<File> open_ape_tagged(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_plain<File>(s);
  if (m->isValid()) {
    if (m->hasAPETag()) add_tag(f, TagKind::Other, m->APETag());
    if (m->hasID3v1Tag()) add_tag(f, TagKind::Other, m->ID3v1Tag());
    counted(f, m->audioProperties());
  }
  return m;
}

template <class File>
std::unique_ptr<File> open_ogg(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_plain<File>(s);
  if (m->isValid()) add_tag(f, TagKind::Other, m->tag());
  return m;
}

// Formats whose files may hold ID3v2 tags are opened with TagLib's frame factory.
template <class File>
std::unique_ptr<File> open_with_frames(TagLib::IOStream* s) {
  return std::make_unique<File>(s, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Average);
}

// Each opener reads one format's tags, in their order of precedence, and the properties the
// format has beyond the common ones. A file TagLib finds invalid adds nothing.
std::unique_ptr<TagLib::File> open_mpeg(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_with_frames<TagLib::MPEG::File>(s);
  if (m->isValid()) {
    if (m->hasID3v2Tag()) add_tag(f, TagKind::Id3v2, m->ID3v2Tag());
    if (m->hasAPETag()) add_tag(f, TagKind::Other, m->APETag());
    if (m->hasID3v1Tag()) add_tag(f, TagKind::Other, m->ID3v1Tag());
  }
  return m;
}

std::unique_ptr<TagLib::File> open_flac(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_with_frames<TagLib::FLAC::File>(s);
  if (m->isValid()) {
    if (m->hasXiphComment()) add_tag(f, TagKind::Other, m->xiphComment());
    if (m->hasID3v2Tag()) add_tag(f, TagKind::Id3v2, m->ID3v2Tag());
    if (m->hasID3v1Tag()) add_tag(f, TagKind::Other, m->ID3v1Tag());
    counted(f, m->audioProperties());
  }
  return m;
}

std::unique_ptr<TagLib::File> open_ogg_flac(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_ogg<TagLib::Ogg::FLAC::File>(f, s);
  if (m->isValid()) counted(f, m->audioProperties());
  return m;
}

std::unique_ptr<TagLib::File> open_wav(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_plain<TagLib::RIFF::WAV::File>(s);
  if (m->isValid()) {
    if (m->hasID3v2Tag()) add_tag(f, TagKind::Id3v2, m->ID3v2Tag());
    if (m->hasInfoTag()) add_tag(f, TagKind::Other, m->InfoTag());
    counted(f, m->audioProperties());
  }
  return m;
}

std::unique_ptr<TagLib::File> open_aiff(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_plain<TagLib::RIFF::AIFF::File>(s);
  if (m->isValid()) {
    if (m->hasID3v2Tag()) add_tag(f, TagKind::Id3v2, m->tag());
    counted(f, m->audioProperties());
  }
  return m;
}

std::unique_ptr<TagLib::File> open_mp4(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_plain<TagLib::MP4::File>(s);
  if (m->isValid()) {
    if (m->hasMP4Tag()) add_tag(f, TagKind::Mp4, m->tag());
    if (auto* p = m->audioProperties()) {
      common(f, p);
      f.bit_depth = static_cast<std::uint32_t>(std::max(0, p->bitsPerSample()));
    }
  }
  return m;
}

std::unique_ptr<TagLib::File> open_true_audio(ReaderFacts& f, TagLib::IOStream* s) {
  auto m = open_with_frames<TagLib::TrueAudio::File>(s);
  if (m->isValid()) {
    if (m->hasID3v2Tag()) add_tag(f, TagKind::Id3v2, m->ID3v2Tag());
    if (m->hasID3v1Tag()) add_tag(f, TagKind::Other, m->ID3v1Tag());
    if (auto* p = m->audioProperties()) {
      common(f, p);
      f.bit_depth = static_cast<std::uint32_t>(p->bitsPerSample());
    }
  }
  return m;
}

// The file opened as the format, or nullptr for the formats TagLib is not asked to read.
std::unique_ptr<TagLib::File> open_file(AudioFormat format, ReaderFacts& f, TagLib::IOStream* s) {
  switch (format) {
    case AudioFormat::Mpeg: return open_mpeg(f, s);
    case AudioFormat::Flac: return open_flac(f, s);
    case AudioFormat::OggVorbis: return open_ogg<TagLib::Ogg::Vorbis::File>(f, s);
    case AudioFormat::OggOpus: return open_ogg<TagLib::Ogg::Opus::File>(f, s);
    case AudioFormat::OggSpeex: return open_ogg<TagLib::Ogg::Speex::File>(f, s);
    case AudioFormat::OggFlac: return open_ogg_flac(f, s);
    case AudioFormat::Wav: return open_wav(f, s);
    case AudioFormat::Aiff: return open_aiff(f, s);
    case AudioFormat::Ape: return open_ape_tagged<TagLib::APE::File>(f, s);
    case AudioFormat::WavPack: return open_ape_tagged<TagLib::WavPack::File>(f, s);
    case AudioFormat::Musepack: return open_ape_tagged<TagLib::MPC::File>(f, s);
    case AudioFormat::Mp4: return open_mp4(f, s);
    case AudioFormat::TrueAudio: return open_true_audio(f, s);
    case AudioFormat::Unknown:
    case AudioFormat::Adts:
    case AudioFormat::Rf64: break;
  }
  return nullptr;
}

std::string damaged(const char* format_name) { return fmt::format("damaged or unsupported {} file", format_name); }

Result<ReaderFacts> read_file(AudioSource& src, AudioFormat format, const char* format_name) {
  silence_taglib();
  if (auto s = src.seek(0); !s) return fail(std::move(s.error()));
  SourceStream stream(src);
  ReaderFacts f;
  std::unique_ptr<TagLib::File> file;
  try {
    file = open_file(format, f, &stream);
    if (!file) return fail("unrecognised audio format");
    // A read error of our own source is reported as itself, not as the damage TagLib saw.
    if (stream.error()) return fail(*stream.error());
    if (!file->isValid()) return fail(damaged(format_name));
    const TagLib::AudioProperties* props = file->audioProperties();
    if (props == nullptr) return fail(damaged(format_name));
    // The openers filled the properties of most formats; the rest (Ogg, MPEG) do it here.
    if (f.sample_rate == 0 && f.channels == 0 && f.duration_ms == 0 && f.audio_bitrate == 0) common(f, props);
  } catch (const std::exception& e) {
    return fail(damaged(format_name));
  }
  return f;
}

}  // namespace

}  // namespace dorvane::audioinfo

extern "C" __attribute__((visibility("default"))) const dorvane::audioinfo::TaglibModule* dorvane_taglib_module() {
  static const dorvane::audioinfo::TaglibModule kModule{
      dorvane::audioinfo::kTaglibModuleVersion, sizeof(dorvane::audioinfo::ReaderFacts), dorvane::audioinfo::read_file};
  return &kModule;
}
