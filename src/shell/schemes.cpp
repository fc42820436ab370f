/*
 * Answers the web view's requests for the page and audio schemes. register_schemes() ties each
 * scheme to a handler; the handler works out who asks and for what, a function free of WebKit
 * types picks a SchemeAnswer, and finish() turns that into WebKit's response. Page requests are
 * answered within the handler, while audio answers may come later from another thread and are
 * posted back to the UI thread first. The answer store and the audio server live in heap objects
 * that the context frees.
 */
#include "shell/schemes.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "assets/assets.h"
#include "audioinfo/audio_scheme.h"
#include "shell/answer_store.h"
#include "shell/glib_ref.h"
#include "shell/ui_thread.h"

namespace dorvane::shell {
namespace {

SchemeAnswer text_answer(int status, std::string body) {
  SchemeAnswer a;
  a.status = status;
  a.content_type = "text/plain; charset=utf-8";
  a.body = std::move(body);
  return a;
}

using RequestRef = ObjectRef<WebKitURISchemeRequest>;

// UI thread, where the request's last reference must go.
void finish(RequestRef request, SchemeAnswer answer) {
  // Empties the answer's body and hold only; the status, content type and headers are still read
  // below. The stream keeps the bytes alive after this function returns.
  g_autoptr(GBytes) bytes = take_body(answer);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse)
      response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  if (!answer.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Headers set this way replace the response's own, the content type with them: say it
    // again, or the page sees none.
    if (!answer.content_type.empty())
      soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request.get(), response);
}

// The host and the still percent-encoded path of a request URI.
std::pair<std::string, std::string> host_and_raw_path(const char* uri) {
  std::pair<std::string, std::string> out;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return out;
  if (const char* host = g_uri_get_host(parsed)) out.first = host;
  if (const char* path = g_uri_get_path(parsed)) out.second = path;
  return out;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto [host, path] = host_and_raw_path(webkit_uri_scheme_request_get_uri(request));
  if (!path.starts_with(kAnswerPath)) {
    finish(RequestRef::share(request), page_answer(host, path));
    return;
  }
  // The user data is a pointer to a shared_ptr, hence the two dereferences.
  auto& answers = **static_cast<std::shared_ptr<AnswerStore>*>(data);
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    origin = soup_message_headers_get_one(headers, "Origin");
  // The request's own address says nothing about who asks, so the address shown by the asking view
  // decides.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const bool from_page = view_uri != nullptr && is_page_uri(view_uri);
  // The clock has to be the one the answers were stored with, or their age would mean nothing; the
  // shell stores them with g_get_monotonic_time() too.
  finish(RequestRef::share(request),
         kept_answer(answers, host, path, origin ? origin : "", from_page, g_get_monotonic_time()));
}

void on_audio_request(WebKitURISchemeRequest* request, gpointer data) {
  // The reference taken here travels as a bare pointer and is owned again only on the UI
  // thread: copies of `done` may go on any thread, and the request's last reference must not.
  g_object_ref(request);
  const AudioServer* server = static_cast<const AudioServer*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  // The server may answer from any thread; the response is built on the UI thread.
  auto once = std::make_shared<std::atomic<bool>>(false);
  // Copies of this callback share one flag through the shared_ptr, so the first call on any of
  // them counts for them all.
  auto done = [request, once](SchemeAnswer answer) {
    // exchange() returns the old value, so only the first caller gets past. A second would adopt
    // the same single reference again and release it twice, for instance when a server answers and
    // then throws.
    if (once->exchange(true)) return;
    invoke_on_ui(
        [request, answer = std::move(answer)]() mutable { finish(RequestRef::adopt(request), std::move(answer)); });
  };
  route_audio_request(view_uri, webkit_uri_scheme_request_get_uri(request), server ? *server : AudioServer(), done);
}

}  // namespace

bool is_page_uri(std::string_view uri) {
  return uri.size() > kPageOrigin.size() && uri.starts_with(kPageOrigin) && uri[kPageOrigin.size()] == '/';
}

SchemeAnswer page_answer(std::string_view host, std::string_view path) {
  if (host != "localhost") return text_answer(404, "not found");
  const assets::Asset* asset = assets::find_asset(path);
  if (asset == nullptr) return text_answer(404, "not found");
  auto plain = assets::decompress(*asset);
  if (!plain) return text_answer(500, "the built-in page file is damaged");
  SchemeAnswer a;
  a.content_type = std::string(asset->mime);
  a.body = std::move(*plain);
  // Only the document carries the policy; the browser then applies it to what that document loads.
  if (path == "/index.html")
    a.headers.emplace_back("Content-Security-Policy", std::string(assets::content_security_policy()));
  return a;
}

SchemeAnswer kept_answer(AnswerStore& store, std::string_view host, std::string_view path, std::string_view origin,
                         bool from_page, int64_t now_us) {
  if (host != "localhost" || !path.starts_with(kAnswerPath)) return text_answer(404, "not found");
  // An empty origin is accepted because browsers send no Origin header with a plain same-origin
  // GET. This check has to stay ahead of take(), which uses the answer up.
  if (!from_page || !(origin.empty() || origin == kPageOrigin))
    return text_answer(403, "only the program's own page may read its answers");
  auto body = store.take(path.substr(kAnswerPath.size()), now_us);
  if (!body) return text_answer(404, "this answer was read already or is no longer kept");
  SchemeAnswer a;
  a.content_type = "application/json; charset=utf-8";
  a.headers.emplace_back("Cache-Control", "no-store");
  a.body = std::move(*body);
  return a;
}

std::string raw_request_path(std::string_view uri) {
  if (const auto colon = uri.find(':'); colon != std::string_view::npos) uri.remove_prefix(colon + 1);
  if (uri.starts_with("//")) {
    // Starts at 2 to step over the two slashes. "?" and "#" end the host as well, since a URI may
    // have no path.
    const auto path = uri.find_first_of("/?#", 2);
    uri = path == std::string_view::npos ? std::string_view() : uri.substr(path);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  return uri.empty() ? std::string("/") : std::string(uri);
}

void route_audio_request(const char* view_uri, std::string_view request_uri, const AudioServer& server,
                         const std::function<void(SchemeAnswer)>& done) {
  if (view_uri == nullptr || !is_page_uri(view_uri)) {
    done(text_answer(403, "only the program's own page may fetch audio"));
    return;
  }
  if (!server) {
    done(audio_unavailable_answer());
    return;
  }
  try {
    // The path is a new string, so the server may keep it after the request's URI is gone. The
    // catch below covers only what is thrown during this call; a failure on a thread of the
    // server's own has to arrive through done.
    server(raw_request_path(request_uri), done);
  } catch (const std::exception& e) {
    done(text_answer(404, e.what()));
  }
}

// The body moves to the heap before its address is taken: a short string keeps its characters
// inside the string object, so a pointer taken before the move would dangle. The free function
// deletes text and hold together, once the last reference to the bytes goes.
GBytes* take_body(SchemeAnswer& answer) {
  struct Body {
    std::string bytes;
    std::shared_ptr<const void> hold;
  };
  auto* body = new Body{std::move(answer.body), std::move(answer.hold)};
  return g_bytes_new_with_free_func(
      body->bytes.data(), body->bytes.size(), [](gpointer p) { delete static_cast<Body*>(p); }, body);
}

SchemeAnswer audio_unavailable_answer() {
  SchemeAnswer a = text_answer(404, "audio is not available in this build");
  // To the page, the audio scheme is another origin: without this header its fetch would fail and
  // the text could not be read.
  a.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return a;
}

SchemeAnswer to_scheme_answer(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body,
                              std::shared_ptr<const void> hold) {
  SchemeAnswer a;
  a.status = status;
  a.hold = std::move(hold);
  for (auto& h : headers) {
    // Header names ignore case, so "Content-Type" and "content-type" both match. The type is kept
    // apart because finish() sets it on the response and adds it to the headers again; if it
    // occurs twice, the last one wins.
    if (g_ascii_strcasecmp(h.first.c_str(), "content-type") == 0) a.content_type = std::move(h.second);
    else a.headers.push_back(std::move(h));
  }
  a.body = std::move(body);
  return a;
}

AudioServer audio_file_server() {
  return [](std::string raw_path, std::function<void(SchemeAnswer)> done) {
    try {
      // done is copied into the callback, not moved, because the catch below still needs it when
      // the call throws.
      audioinfo::serve_audio_async(std::move(raw_path), [done](audioinfo::AudioAnswer a) {
        done(to_scheme_answer(a.status, std::move(a.headers), std::move(a.body), std::move(a.slot)));
      });
    } catch (const std::exception& e) {
      // No thread for the request: it is refused like any other failure, readable by the page.
      done(to_scheme_answer(404, {{"Access-Control-Allow-Origin", "*"}},
                            std::string("the request could not be started: ") + e.what()));
    }
  };
}

void register_schemes(WebKitWebContext* context, AudioServer audio, std::shared_ptr<AnswerStore> answers) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {kPageScheme, kAudioScheme}) {
    // The C functions need a terminated string, which a string_view does not promise.
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  // The context owns this heap copy and deletes it through the last argument, so the store stays
  // alive for as long as the handler can be called.
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), on_page_request,
                                         new std::shared_ptr<AnswerStore>(std::move(answers)),
                                         [](gpointer p) { delete static_cast<std::shared_ptr<AnswerStore>*>(p); });
  // on_audio_request() gets this pointer as its data; an empty server is registered as well and
  // refused per request in route_audio_request().
  webkit_web_context_register_uri_scheme(context, std::string(kAudioScheme).c_str(), on_audio_request,
                                         new AudioServer(std::move(audio)),
                                         [](gpointer p) { delete static_cast<AudioServer*>(p); });
}

}  // namespace dorvane::shell
