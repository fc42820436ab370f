#pragma once
// Lossy UTF-8 repair: valid sequences are copied, and every maximal ill-formed subpart
// (Unicode's "substitution of maximal subparts") becomes one U+FFFD. So "\xE2\x82" gives
// one replacement character, "\xC0\xAF" two. Paths stay bytes inside the back end; only
// texts shown to the page are repaired.
// Pure functions; any thread; they never fail.
#include <string>
#include <string_view>

namespace dorvane {

std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace dorvane
