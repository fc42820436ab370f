#pragma once
// The two URI schemes of the web view. "dorvane" serves the page from the embedded table
// (its origin is dorvane://localhost) and the big answers kept for the page (see
// answer_store.h); "audio" serves audio files to the page's player.
// Both are registered secure (the page is a secure context, so fetching audio is not mixed
// content) and CORS-enabled (WebKit hands top-level loads of a custom scheme to its handler
// only then, and the page fetches "audio" across schemes).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace dorvane::shell {

inline constexpr std::string_view kPageScheme = "dorvane";
inline constexpr std::string_view kPageOrigin = "dorvane://localhost";
inline constexpr std::string_view kPageUri = "dorvane://localhost/index.html";
inline constexpr std::string_view kAudioScheme = "audio";

// True only for documents of the page's own origin: "dorvane://localhost/" and below.
bool is_page_uri(std::string_view uri);

// One answer to a scheme request.
struct SchemeAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The page scheme's answer for a request of host and path (path without the query).
SchemeAnswer page_answer(std::string_view host, std::string_view path);

class AnswerStore;

// The page scheme's answer to a fetch of a kept answer (host and path as in page_answer, the
// path starting with kAnswerPath). `origin` is the request's Origin header ("" without one);
// `from_page` says whether the view that asked shows our page. Only our page, asking from
// its own origin, gets the answer, and only once (200, JSON, never cached); anyone else is
// refused (403) without using the answer up; an unknown, used or expired token is a 404.
SchemeAnswer kept_answer(AnswerStore& store, std::string_view host, std::string_view path, std::string_view origin,
                         bool from_page, int64_t now_us);

// Serves an "audio" request: raw_path is the request's path as it stands in the URI, still
// percent-encoded; done may be called from any thread, once.
using AudioServer = std::function<void(std::string raw_path, std::function<void(SchemeAnswer)> done)>;

// The answer of a build without an audio server: a 404 saying so, readable by the page.
SchemeAnswer audio_unavailable_answer();

// The program's audio server: audio files and archive members, each request answered on a
// thread of its own (see audioinfo/audio_scheme.h).
AudioServer audio_file_server();

// An audio answer as the scheme hands it to the web view: its "content-type" header
// becomes the response's content type, every other header stays.
SchemeAnswer to_scheme_answer(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body);

// Registers both schemes on the context (UI thread). An empty audio server answers every
// request with audio_unavailable_answer(). The page scheme serves the answers kept in
// `answers`.
void register_schemes(WebKitWebContext* context, AudioServer audio, std::shared_ptr<AnswerStore> answers);

}  // namespace dorvane::shell
