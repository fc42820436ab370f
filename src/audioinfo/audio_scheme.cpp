/*
 * Turns a request path into an answer: the path is decoded, its extension checked, and then stat
 * decides between a plain file and an archive member. Both routes check the size first, then take
 * a slot from the gate, then read, and the slot moves into the answer beside the body. Failures on
 * either route become refusals. The async entry point runs the same steps on its own thread and
 * turns exceptions into refusals too.
 */
#include "audioinfo/audio_scheme.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/member.h"
#include "audioinfo/probe.h"
#include "audioinfo/source.h"
#include "core/syserr.h"
#include "core/utf8.h"

namespace dorvane::audioinfo {
namespace {

constexpr std::string_view kExtensions[] = {"flac", "opus", "aiff", "wav", "mp3", "ogg", "oga", "aif", "m4a", "aac"};
constexpr int kConcurrentReads = 4;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

AudioAnswer refusal(std::string text) {
  AudioAnswer a;
  a.status = 404;
  a.headers.emplace_back("Access-Control-Allow-Origin", "*");
  a.body = std::move(text);
  return a;
}

AudioAnswer success(std::string bytes, std::shared_ptr<const void> slot) {
  AudioAnswer a;
  a.slot = std::move(slot);
  a.headers.emplace_back("content-type", "application/octet-stream");
  a.headers.emplace_back("Access-Control-Allow-Origin", "*");
  a.body = std::move(bytes);
  return a;
}

std::string too_large(std::string_view path, std::uint64_t size) {
  return fmt::format("{} is too large to play ({} MB; the limit is {} MB)", lossy_utf8(path), size / 1048576,
                     AUDIO_MAX_BYTES / 1048576);
}

// A counting gate: at most kConcurrentReads slots taken at once, the others wait.
class ReadGate {
 public:
  void enter() {
    std::unique_lock l(m_lock);
    m_cv.wait(l, [&] { return m_inside < kConcurrentReads; });
    ++m_inside;
    if (m_inside > m_peak) m_peak = m_inside;
  }
  int peak() {
    std::lock_guard l(m_lock);
    return m_peak;
  }
  void leave() {
    {
      std::lock_guard l(m_lock);
      --m_inside;
    }
    // One leave frees one slot, so waking one waiter is enough. The lock is already released here,
    // so the woken thread need not wait for this one.
    m_cv.notify_one();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_inside = 0;
  int m_peak = 0;
};

ReadGate& gate() {
  static auto* g = new ReadGate;  // never destroyed: detached threads may outlive main
  return *g;
}

// Ties a slot to an object's lifetime. Copying is deleted because a second destructor would call
// leave() twice for one enter().
struct GatePass {
  GatePass() { gate().enter(); }
  ~GatePass() { gate().leave(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
};

// Waits for a slot; it is given back when the last copy of the pointer goes.
std::shared_ptr<const void> take_slot() { return std::make_shared<const GatePass>(); }

// The whole file, at most the size its status gave before reading.
AudioAnswer read_disk_file(const std::string& path) {
  auto f = open_regular_file(path);
  if (!f) return refusal(std::move(f.error()));
  if (f->size > AUDIO_MAX_BYTES) return refusal(too_large(path, f->size));
  // Taken before the body is allocated, so a waiting request holds an open file but no large
  // buffer. An error return below drops the slot.
  auto slot = take_slot();
  std::string body(static_cast<std::size_t>(f->size), '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on until the buffer is full. A file
  // that shrank since its size was taken ends it early, and the resize cuts off the unfilled rest.
  while (got < body.size()) {
    const ssize_t n = ::read(f->fd.get(), body.data() + got, body.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refusal(sys_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  body.resize(got);
  return success(std::move(body), std::move(slot));
}

}  // namespace

std::string decode_audio_request_path(std::string_view raw) {
  while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Two more characters must follow: "%41" becomes "A", while "%4" or "%zz" is copied as it
    // stands.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

bool has_audio_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  // A name whose only dot comes first has no extension, so ".mp3" is refused while "a.mp3" passes.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = lossy_utf8(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view e : kExtensions)
    if (ext == e) return true;
  return false;
}

AudioAnswer serve_audio_request(std::string_view raw_path) {
  const std::string path = decode_audio_request_path(raw_path);
  if (!has_audio_extension(path)) return refusal(fmt::format("{} is not an audio file", lossy_utf8(path)));
  if (path.find('\0') != std::string::npos) return refusal(sys_error_text(EINVAL));
  struct stat st {};
  // A path that exists on disk is not looked up as an archive member. When stat fails and the path
  // does not split into archive and member either, read_disk_file below tries the open and
  // supplies the error text.
  if (::stat(path.c_str(), &st) != 0) {
    if (auto inside = archive::split_archive_path(path)) {
      auto size = archive::find_archive_member(inside->archive, inside->inner);
      if (!size) return refusal(std::move(size.error()));
      if (*size > AUDIO_MAX_BYTES) return refusal(too_large(path, *size));
      auto slot = take_slot();
      auto bytes = archive::read_archive_member(inside->archive, inside->inner, AUDIO_MAX_BYTES);
      if (!bytes) return refusal(std::move(bytes.error()));
      return success(std::move(*bytes), std::move(slot));
    }
  }
  return read_disk_file(path);
}

int audio_scheme_peak_readers() { return gate().peak(); }

void serve_audio_async(std::string raw_path, std::function<void(AudioAnswer)> done) {
  std::thread([raw = std::move(raw_path), done = std::move(done)]() mutable {
    AudioAnswer answer;
    // An exception leaving the thread function would end the program through std::terminate, for
    // example std::bad_alloc while a large body is allocated.
    try {
      answer = serve_audio_request(raw);
    } catch (const std::exception& e) {
      answer = refusal(e.what());
    } catch (...) {
      answer = refusal("the audio request failed");
    }
    done(std::move(answer));
  }).detach();
}

}  // namespace dorvane::audioinfo
