#pragma once
// Base64 in the standard alphabet with "=" padding (RFC 4648), for the data URLs of image
// previews. Pure, any thread.
#include <string>
#include <string_view>

namespace dorvane::preview {

std::string base64_encode(std::string_view bytes);

// Appends the Base64 text of bytes to out (which it grows once).
void base64_append(std::string& out, std::string_view bytes);

}  // namespace dorvane::preview
