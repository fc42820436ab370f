#pragma once
// The two URI schemes of the web view. "dorvane" serves the page from the embedded table
// (its origin is dorvane://localhost) and the big answers kept for the page (see
// answer_store.h); "audio" serves audio files to the page's player.
// Both are registered secure (the page is a secure context, so fetching audio is not mixed
// content) and CORS-enabled (WebKit hands top-level loads of a custom scheme to its handler
// only then, and the page fetches "audio" across schemes).
//
// Requests arrive on the user-interface thread and every answer is handed to the web view
// there; the audio server answers from threads of its own, and its answers are posted back.
// Failures are answers: 403 for a view that does not show our page, 404 for what is not
// there or cannot be served, 500 for a built-in file that does not decode.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GBytes GBytes;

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
  // Kept alive with the body until the web view lets go of it (an audio body's read slot).
  std::shared_ptr<const void> hold;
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

// The path of a request URI as it is written there, still percent-encoded: after the scheme
// and the host, up to the query or the fragment; "/" when empty. Read by hand, since a URI
// parser refuses a "%" that begins no escape, which a file's name may hold.
std::string raw_request_path(std::string_view uri);

// What the shell does with one "audio" request that WebKit hands over: `view_uri` is the
// address the asking view shows (nullptr for none), `request_uri` the request's whole URI.
// Only a view that shows our page is served: any other gets a 403 before a file is looked
// at. The server gets the request's raw path; without a server the request gets
// audio_unavailable_answer(). `done` is called once, maybe from another thread.
void route_audio_request(const char* view_uri, std::string_view request_uri, const AudioServer& server,
                         const std::function<void(SchemeAnswer)>& done);

// The answer of a build without an audio server: a 404 saying so, readable by the page.
SchemeAnswer audio_unavailable_answer();

// The program's audio server: audio files and archive members, each request answered on a
// thread of its own (see audioinfo/audio_scheme.h).
AudioServer audio_file_server();

// The answer's body as the bytes handed to the web view (a new reference; the body is
// moved out of the answer, not copied). What the answer holds is let go with the bytes.
GBytes* take_body(SchemeAnswer& answer);

// An audio answer as the scheme hands it to the web view: its "content-type" header
// becomes the response's content type, every other header stays; `hold` lives as long as
// the body.
SchemeAnswer to_scheme_answer(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body,
                              std::shared_ptr<const void> hold = {});

// Registers both schemes on the context (UI thread). An empty audio server answers every
// request with audio_unavailable_answer(). The page scheme serves the answers kept in
// `answers`.
void register_schemes(WebKitWebContext* context, AudioServer audio, std::shared_ptr<AnswerStore> answers);

}  // namespace dorvane::shell
