/*
 * Checks that ObjectRef keeps a GObject's reference count exact through adopting, sharing,
 * copying, moving, assigning, resetting and releasing. Counted makes an object and watches it with
 * a weak reference, so a test can read the count while the object lives and still learn that it
 * has gone. Counted does not drop the initial reference itself: each test hands it to an ObjectRef
 * or gives it back.
 */
#include "shell/glib_ref.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dorvane::shell {
namespace {

// A plain GObject whose references are counted by the test.
struct Counted {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool gone = false;
  Counted() {
    // A weak reference does not add to the count. The callback writes through &gone, so a Counted
    // must stay in place and outlive its object.
    g_object_weak_ref(
        object, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &gone);
  }
  // Once the object is gone its memory must not be read, so the count is reported as 0.
  unsigned refs() const { return gone ? 0 : g_atomic_int_get(&object->ref_count); }
};

using Holders = std::vector<ObjectRef<GObject>>;

// Each case starts from an object with the one reference g_object_new gave, which the case
// passes on to its holders or gives back.
TEST(GRef, HoldsExactlyTheReferencesItTakes) {
  struct {
    const char* what;
    void (*make)(GObject*, Holders&);
    unsigned refs_held;  // what the holders have while they live
  } cases[] = {
      {"adopt", [](GObject* o, Holders& h) { h.push_back(ObjectRef<GObject>::adopt(o)); }, 1},
      {"share",
       [](GObject* o, Holders& h) {
         // share takes a reference of its own, raising the count from 1 to 2; the unref brings it
         // back to 1.
         h.push_back(ObjectRef<GObject>::share(o));
         g_object_unref(o);
       },
       1},
      {"copy",
       [](GObject* o, Holders& h) {
         // first and the two copies hold one reference each; first drops its own on return,
         // leaving 2.
         const auto first = ObjectRef<GObject>::adopt(o);
         h.push_back(first);
         h.push_back(first);
       },
       2},
      {"move",
       [](GObject* o, Holders& h) {
         auto first = ObjectRef<GObject>::adopt(o);
         ObjectRef<GObject> second(std::move(first));
         EXPECT_FALSE(first);
         h.push_back(std::move(second));
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Counted counted;
    {
      Holders holders;
      holders.reserve(4);
      c.make(counted.object, holders);
      EXPECT_EQ(counted.refs(), c.refs_held);
      for (const auto& h : holders) EXPECT_EQ(h.get(), counted.object);
    }
    EXPECT_TRUE(counted.gone);
  }
}

TEST(GRef, AssigningLetsTheOldObjectGoAndSharesTheNewOne) {
  Counted kept, replaced;
  {
    auto a = ObjectRef<GObject>::adopt(kept.object);
    auto b = ObjectRef<GObject>::adopt(replaced.object);
    b = a;
    EXPECT_TRUE(replaced.gone);
    EXPECT_EQ(kept.refs(), 2u);
    auto& self = b;
    b = self;
    EXPECT_EQ(kept.refs(), 2u);
    b = nullptr;
    EXPECT_EQ(kept.refs(), 1u);
    b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(kept.refs(), 1u);
  }
  EXPECT_TRUE(kept.gone);
}

TEST(GRef, ResetDropsAndReleaseGivesUp) {
  Counted counted;
  auto held = ObjectRef<GObject>::adopt(counted.object);
  auto shared = held;
  shared.reset();
  EXPECT_FALSE(shared);
  EXPECT_EQ(counted.refs(), 1u);
  // release leaves the count alone and passes the duty to unref on to raw.
  GObject* raw = held.release();
  EXPECT_FALSE(held);
  EXPECT_EQ(counted.refs(), 1u);
  held.reset();  // holds nothing: nothing to drop
  EXPECT_EQ(counted.refs(), 1u);
  g_object_unref(raw);
  EXPECT_TRUE(counted.gone);
}

}  // namespace
}  // namespace dorvane::shell
