/*
 * Turns a JSON message from the page into a command or a window call and answers it through its
 * Responder. handle_bridge_message parses the text and branches on the string under "k": "invoke"
 * hands the responder on to answer_invoke, which builds a Request for dispatch_command, while the
 * other kinds answer before returning. resolve is given JSON text, so varying values pass through
 * json_text first. The script for the page's side is embedded in read-only data, and bridge_script
 * gives a view of it.
 */
#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include <cmath>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "core/config.h"
#include "core/json.h"
#include "core/json_read.h"
#include "files/paths.h"

// The user script is kept as JavaScript in bridge.js (node tests run it as it is) and
// built into the program as it is.
asm(".pushsection .rodata\n"
    ".global dorvane_shell_bridge_js\n"
    "dorvane_shell_bridge_js:\n"
    ".incbin \"" DORVANE_BRIDGE_JS
    "\"\n"
    ".global dorvane_shell_bridge_js_end\n"
    "dorvane_shell_bridge_js_end:\n"
    ".byte 0\n"
    ".popsection\n");
extern "C" const char dorvane_shell_bridge_js[];
extern "C" const char dorvane_shell_bridge_js_end[];

namespace dorvane::shell {
namespace {

// With the replace handler, invalid UTF-8 becomes the replacement character; the default strict
// handler would throw.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// `too_deep`: the message nested deeper than a payload may; what was too deep was left out
// of `msg`, and the command refuses the payload as a whole.
void answer_invoke(const AppHandle& app, Json& msg, bool too_deep, std::unique_ptr<commands::Responder> responder) {
  const auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    responder->reject("malformed command call: no command name");
    return;
  }
  commands::Request request;
  request.name = cmd->get<std::string>();
  const auto bytes = msg.find("bytes");
  // Only a boolean true counts; "bytes": 1 falls through to the args. The flag is tested before
  // too_deep, so a bytes call is not marked too deep.
  if (bytes != msg.end() && bytes->is_boolean() && bytes->get<bool>()) {
    request.payload.bytes = true;
  } else if (too_deep) {
    request.payload.too_deep = true;
  } else {
    const auto args = msg.find("args");
    // A call without args gets an empty object, while an explicit null is passed on as null.
    request.payload.json = args != msg.end() ? std::move(*args) : Json::object();
  }
  request.responder = std::move(responder);
  if (!commands::dispatch_command(app, request)) {
    // The dispatcher leaves an unknown request untouched, so its responder is still ours.
    request.responder->reject(commands::unknown_command_text(request.name));
  }
}

}  // namespace

std::string_view bridge_script() {
  // The end label stands before the added zero byte, so the length covers the script alone.
  return {dorvane_shell_bridge_js, static_cast<size_t>(dorvane_shell_bridge_js_end - dorvane_shell_bridge_js)};
}

std::string shell_version() {
  return fmt::format("dorvane-shell {} (WebKitGTK {}.{}.{})", kVersion, webkit_get_major_version(),
                     webkit_get_minor_version(), webkit_get_micro_version());
}

void handle_bridge_message(const AppHandle& app, WindowOps& window, std::string_view message,
                           std::unique_ptr<commands::Responder> responder) {
  // The payload sits one level inside the message.
  JsonRead read = read_json(message, kMaxPayloadDepth + 1);
  Json& msg = read.value;
  // A too-deep message passes this test, since its kind can still be read. contains comes before
  // msg["k"] because operator[] would insert a missing key.
  if (read.fault == JsonFault::invalid || !msg.is_object() || !msg.contains("k") || !msg["k"].is_string()) {
    responder->reject("malformed bridge message");
    return;
  }
  const std::string kind = msg["k"].get<std::string>();
  if (kind == "invoke") {
    answer_invoke(app, msg, read.fault == JsonFault::too_deep, std::move(responder));
  } else if (kind == "setTitle") {
    const auto title = msg.find("title");
    if (title == msg.end() || !title->is_string()) {
      responder->reject("setTitle needs a text");
      return;
    }
    window.set_title(title->get<std::string>());
    responder->resolve("null");
  } else if (kind == "close") {
    // Answered before close, so the reply is handed over while the window still stands.
    responder->resolve("null");
    window.close();
  } else if (kind == "setZoom") {
    const auto factor = msg.find("factor");
    if (factor == msg.end() || !factor->is_number()) {
      // A missing factor has no value to print, and dereferencing end() would be invalid, hence
      // "none".
      responder->reject(fmt::format("invalid zoom factor: {}", factor == msg.end() ? "none" : json_text(*factor)));
      return;
    }
    const double value = factor->get<double>();
    // 0 and -1 stop here; 0.5 goes on to set_zoom, which may still refuse it.
    if (!std::isfinite(value) || value <= 0) {
      responder->reject(fmt::format("invalid zoom factor: {}", json_text(*factor)));
      return;
    }
    const Status st = window.set_zoom(value);
    if (st) {
      responder->resolve("null");
    } else {
      responder->reject(st.error());
    }
  } else if (kind == "version") {
    responder->resolve(json_text(Json(std::string(kVersion))));
  } else if (kind == "shellVersion") {
    responder->resolve(json_text(Json(shell_version())));
  } else if (kind == "homeDir") {
    const auto home = files::home_dir();
    if (home) {
      responder->resolve(json_text(Json(*home)));
    } else {
      responder->reject("no home folder");
    }
  } else {
    // The kind is text from the page; writing it as JSON quotes it and escapes control characters
    // in the error.
    responder->reject(fmt::format("unknown bridge request {}", json_text(Json(kind))));
  }
}

}  // namespace dorvane::shell
