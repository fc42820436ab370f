#pragma once
// The "audio" URI scheme: the page fetches the bytes of an audio file or archive member
// and decodes them itself. The request path is "/" and the percent-encoded path of the
// file; the answer is the whole file (200, "application/octet-stream") or a 404 whose body
// is the one-line reason. Every answer carries "Access-Control-Allow-Origin: *".
//
// Each request is served on a detached thread of its own. A body takes one of four slots
// before it is read and keeps it for as long as it lives, until whoever holds it last (the
// web view, once it has taken the bytes) lets go: at most four bodies of up to 512 MiB are
// in memory at once, and other requests wait their turn. Refusals take no slot.
// Only regular files are served: a FIFO, socket or device is refused at once with EINVAL's
// text and a folder with EISDIR's; a path holding a NUL byte (an encoded "%00") is refused
// with EINVAL's text instead of being cut short by the system.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvane::audioinfo {

struct AudioAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The read slot of a served body; keep it with the body, and drop it when the body goes.
  std::shared_ptr<const void> slot;
};

// The path of a request: every leading "/" removed, then each "%" and two hexadecimal
// digits turned into that byte; nothing else changes and nothing is validated.
std::string decode_audio_request_path(std::string_view raw_path);

// Whether the last component of the path has one of the ten audio extensions.
bool has_audio_extension(std::string_view path);

// The answer to one request; raw_path is the URI's path, still percent-encoded. Blocks on
// the disk (and on the four slots).
AudioAnswer serve_audio_request(std::string_view raw_path);

// The most slots that were taken at one time since the program started (tests).
int audio_scheme_peak_readers();

// Starts a detached thread that serves the request and hands the answer to done. Throws
// std::system_error when no thread can be started; the caller answers then.
void serve_audio_async(std::string raw_path, std::function<void(AudioAnswer)> done);

}  // namespace dorvane::audioinfo
