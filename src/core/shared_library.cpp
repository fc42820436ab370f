#include "core/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace dorvane {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so nothing loaded later
  // binds to them by accident.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(fmt::format("cannot load {}: {}", soname, why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::find(const char* name) const {
  dlerror();
  void* address = dlsym(m_handle, name);
  if (address == nullptr) return fail(fmt::format("{} has no {}", m_soname, name));
  return address;
}

}  // namespace dorvane
