#pragma once
// Libraries that only a few commands need (SHA-256, the PPMd decoder) are opened on their
// first use instead of at start: a library linked to the program is loaded, relocated and
// partly paged in before the window opens, and stays resident all day even when nothing
// ever calls it. Any thread. A library is never closed: its users keep what they bound in a
// static of their own, so each is opened once.
#include <string>

#include "core/result.h"

namespace dorvane {

class SharedLibrary {
 public:
  // Opens a library by its versioned file name, such as "libcrypto.so.3", with every symbol
  // bound at once. The error names the library and says what the system said.
  static Result<SharedLibrary> open(const char* soname);

  // Looks up a function, typed as the declaration it stands for:
  // `lib.bind("EVP_DigestUpdate", fn)` with `decltype(&EVP_DigestUpdate) fn`.
  template <typename Fn>
  Status bind(const char* name, Fn& out) const {
    Result<void*> address = find(name);
    if (!address) return fail(std::move(address.error()));
    out = reinterpret_cast<Fn>(*address);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string soname) : m_handle(handle), m_soname(std::move(soname)) {}
  Result<void*> find(const char* name) const;

  void* m_handle;
  std::string m_soname;
};

}  // namespace dorvane
