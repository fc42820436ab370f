#pragma once
// Writing a whole buffer to a descriptor: write(2) may take less than it is given (a pipe,
// a signal, a full quota reached part way), so the rest is written until none is left.
// Any thread. Fails with the system's text ("… (os error n)"); a write that takes nothing
// of a non-empty buffer counts as EIO rather than looping for ever.
#include <string_view>

#include "core/result.h"

namespace dorvane {

Status write_all(int fd, std::string_view bytes);

}  // namespace dorvane
