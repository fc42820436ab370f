#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdint>
#include <cstring>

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
  if (bytes != msg.end() && bytes->is_boolean() && bytes->get<bool>()) {
    request.payload.bytes = true;
  } else if (too_deep) {
    request.payload.too_deep = true;
  } else {
    const auto args = msg.find("args");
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
  return {dorvane_shell_bridge_js, static_cast<size_t>(dorvane_shell_bridge_js_end - dorvane_shell_bridge_js)};
}

std::string ok_envelope(std::string_view json_text) {
  // Sized once: a listing's answer runs to megabytes, and growing it would copy it twice.
  std::string out;
  out.reserve(json_text.size() + 7);
  out += "{\"ok\":";
  out += json_text;
  out += '}';
  return out;
}

std::string fetch_envelope(std::string_view address) {
  Json j = Json::object();
  j["at"] = std::string(address);
  return json_text(j);
}

std::string err_envelope(std::string_view text) {
  Json j = Json::object();
  j["err"] = std::string(text);
  return json_text(j);
}

std::string ascii_json(std::string json_text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(json_text.data());
  const size_t size = json_text.size();
  size_t first = 0;
  // Eight bytes at a time while they are all ASCII: most answers are, and are kept as they are.
  while (first + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, bytes + first, 8);
    if (word & 0x8080808080808080ull) break;
    first += 8;
  }
  while (first < size && bytes[first] < 0x80) ++first;
  if (first == size) return json_text;

  std::string out;
  out.reserve(size + size / 8);
  out.append(json_text, 0, first);
  const auto escape = [&out](uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char text[6] = {
        '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(text, sizeof text);
  };
  for (size_t i = first; i < size;) {
    size_t ascii_end = i;
    while (ascii_end < size && bytes[ascii_end] < 0x80) ++ascii_end;
    out.append(json_text, i, ascii_end - i);
    i = ascii_end;
    if (i == size) break;
    // The length of the sequence and the range its code point must fall in.
    const unsigned char b = bytes[i];
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
    bool valid = len > 0 && i + len <= size;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      escape(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      escape(0xD800 + ((cp - 0x10000) >> 10));
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      escape(cp);
    }
    i += len;
  }
  return out;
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
    responder->resolve("null");
    window.close();
  } else if (kind == "setZoom") {
    const auto factor = msg.find("factor");
    if (factor == msg.end() || !factor->is_number()) {
      responder->reject(fmt::format("invalid zoom factor: {}", factor == msg.end() ? "none" : json_text(*factor)));
      return;
    }
    const double value = factor->get<double>();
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
    responder->reject(fmt::format("unknown bridge request {}", json_text(Json(kind))));
  }
}

}  // namespace dorvane::shell
