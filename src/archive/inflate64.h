#pragma once
// Our own Deflate64 ("enhanced deflate", zip method 9) decoder: deflate with a 64 KiB
// window, a length code 285 of base 3 with 16 extra bits and distance codes 30 and 31
// (32769 and 49153, 14 extra bits). No system library decodes it. Streams: memory is the
// window plus the code tables, whatever the member's size. One thread at a time; damaged
// data is an error text from the read that meets it, never a crash or a read past the input.
#include <memory>

#include "archive/byte_stream.h"

namespace dorvane::archive {

std::unique_ptr<ByteReader> deflate64_reader(std::unique_ptr<ByteReader> in);

}  // namespace dorvane::archive
