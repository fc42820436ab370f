#pragma once
// The texts the page receives for the outcome of a call: {"ok":value}, {"err":"text"}, or
// for an answer kept aside to be fetched, {"at":"address"}; all of them ASCII. Pure text
// work on any thread; nothing here fails (a byte that is not part of valid UTF-8 becomes
// U+FFFD).
#include <string>
#include <string_view>

namespace dorvane::commands {

std::string ok_envelope(std::string_view json_text);
std::string err_envelope(std::string_view text);
std::string fetch_envelope(std::string_view address);

// What ok_envelope puts before the answer. An answer too large to copy once more is written
// after it in place, and close_ok_envelope finishes that text: the same text as
// ascii_json(ok_envelope(answer)), without a copy when the answer is ASCII already, and
// without reading it through when the caller knows it is (`ascii`).
inline constexpr std::string_view kOkEnvelopeHead = "{\"ok\":";
std::string close_ok_envelope(std::string head_and_answer, bool ascii);

// The same JSON text with every character outside ASCII written as a \u escape (a pair of
// them above U+FFFF); the page parses it to the same value. A script string holding a single
// character outside Latin-1 takes two bytes for every character, so one accented name would
// double the size of a whole listing's text at every step to the page and slow its parse.
// Text that is ASCII already comes back as it is, without a copy. A byte that is not part of
// valid UTF-8 (the back end writes none) becomes U+FFFD.
std::string ascii_json(std::string json_text);

}  // namespace dorvane::commands
