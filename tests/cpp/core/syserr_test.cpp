/*
 * Pins the exact text made from errno values, with and without a path in front, since other tests
 * compare whole messages of this form.
 */
#include "core/syserr.h"

#include <cerrno>
#include <clocale>

#include <gtest/gtest.h>

namespace dorvane {
namespace {

TEST(SysError, EnglishDescriptionWithNumber) {
  EXPECT_EQ(sys_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(sys_error_text(EEXIST), "File exists (os error 17)");
  EXPECT_EQ(sys_error_text(ENOTDIR), "Not a directory (os error 20)");
  EXPECT_EQ(path_error_text("/x/y", EACCES), "/x/y: Permission denied (os error 13)");
}

TEST(SysError, PathBytesAreRepairedAndUnknownNumbersStillRead) {
  // 0xFF can't occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(path_error_text("/a\xFF", ENOENT), "/a\xEF\xBF\xBD: No such file or directory (os error 2)");
  EXPECT_EQ(sys_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
}  // namespace dorvane
