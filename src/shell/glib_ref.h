#pragma once
// One owned reference to something GLib counts references to (a GObject, a main loop, one of
// WebKit's boxed types), for references that outlive a block: class members and what lambdas
// carry to the UI thread. The reference goes with its holder on every path out, instead of by
// a hand-written unref on each. A reference that lives in one block uses g_autoptr.
#include <glib-object.h>

#include <cstddef>
#include <utility>

namespace dorvane::shell {

template <class T, auto RefFn, auto UnrefFn>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  // Takes over a reference the caller holds: what a _new function or a "transfer full"
  // call hands back.
  static GRef adopt(T* p) {
    GRef r;
    r.m_p = p;
    return r;
  }
  // Takes a reference of its own.
  static GRef share(T* p) {
    if (p != nullptr) RefFn(p);
    return adopt(p);
  }

  GRef(const GRef& other) : m_p(other.m_p) {
    if (m_p != nullptr) RefFn(m_p);
  }
  GRef(GRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~GRef() { reset(); }

  // Drops the reference now.
  void reset() {
    if (T* p = std::exchange(m_p, nullptr)) UnrefFn(p);
  }
  // Gives the reference up without dropping it: whoever takes the pointer owns it.
  [[nodiscard]] T* release() { return std::exchange(m_p, nullptr); }

  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

template <class T>
using ObjectRef = GRef<T, g_object_ref, g_object_unref>;
using MainLoopRef = GRef<GMainLoop, g_main_loop_ref, g_main_loop_unref>;
using VariantRef = GRef<GVariant, g_variant_ref, g_variant_unref>;

}  // namespace dorvane::shell
