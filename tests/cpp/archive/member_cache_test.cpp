// The member cache's sub-folder key, checked against python's own SipHash-1-3 (its string
// hash with PYTHONHASHSEED=0 is SipHash-1-3 under a zero key), fed with the key's bytes
// built independently in python.
#include "archive/member_cache.h"

#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dorvane::archive {
namespace {

std::string python_key(const std::string& archive, const std::string& inner, const std::string& mtime_args) {
  const std::string script =
      "import struct,sys\n"
      "a,i,m=sys.argv[1],sys.argv[2],sys.argv[3:]\n"
      "comps=[c for c in a.encode().split(b'/') if c]\n"
      "b=b''.join(comps)\n"
      "s=0\n"
      "for c in comps:\n"
      "  s=(s+len(c))&(2**64-1); s=((s>>2)|(s<<62))&(2**64-1)\n"
      "b+=struct.pack('<Q',s)+i.encode()+b'\\xff'\n"
      "b+=struct.pack('<Q',1)+struct.pack('<qI',int(m[0]),int(m[1])) if m else struct.pack('<Q',0)\n"
      "print(format(hash(b)&(2**64-1),'016x'))\n";
  // The script travels in the environment, so no quoting of it is needed.
  ::setenv("DORVANE_KEY_SCRIPT", script.c_str(), 1);
  FILE* p = ::popen(
      ("PYTHONHASHSEED=0 /usr/bin/python3 -c \"$DORVANE_KEY_SCRIPT\" '" + archive + "' '" + inner + "' " + mtime_args)
          .c_str(),
      "r");
  char buf[64] = {};
  std::string out = p && std::fgets(buf, sizeof buf, p) ? std::string(buf) : "";
  if (p) ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(MemberCache, KeyIsSipHash13OfTheArchiveMemberAndTime) {
  struct Case {
    std::string archive, inner;
    std::optional<std::pair<std::int64_t, std::uint32_t>> mtime;
  } cases[] = {
      {"/home/u/a.zip", "docs/readme.txt", std::pair<std::int64_t, std::uint32_t>{1700000000, 123456789}},
      {"/home/u/a.zip", "docs/readme.txt", std::nullopt},
      {"/x/photos.tar.gz", "2024/img 01.jpg", std::pair<std::int64_t, std::uint32_t>{-5, 0}},
      {"/a.7z", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string args = c.mtime ? std::to_string(c.mtime->first) + " " + std::to_string(c.mtime->second)
                                     : std::string();
    const std::string want = python_key(c.archive, c.inner, args);
    ASSERT_EQ(want.size(), 16u) << "python3 failed";
    EXPECT_EQ(member_cache_key(c.archive, c.inner, c.mtime), want) << c.archive << " " << c.inner;
  }
  // Another time or another member path gives another folder.
  EXPECT_NE(member_cache_key("/a.zip", "x/r.txt", std::nullopt), member_cache_key("/a.zip", "y/r.txt", std::nullopt));
  EXPECT_NE(member_cache_key("/a.zip", "r", std::pair<std::int64_t, std::uint32_t>{1, 0}),
            member_cache_key("/a.zip", "r", std::pair<std::int64_t, std::uint32_t>{2, 0}));
}

}  // namespace
}  // namespace dorvane::archive
