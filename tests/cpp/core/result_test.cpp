#include "core/result.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dorvane {
namespace {

// A Result<bool> holds a bool, and std::expected can itself be made into a bool: every way
// of copying or moving one must keep the failure a failure and the value the value, never
// turn the whole Result into its has_value().
TEST(Result, CopiesAndMovesKeepTheFailureAndTheValue) {
  const Result<bool> cases[] = {fail("gone"), Result<bool>(false), Result<bool>(true)};
  for (const Result<bool>& original : cases) {
    SCOPED_TRACE(original.has_value() ? (*original ? "true" : "false") : "failure");
    Result<bool> lvalue = original;  // from a const lvalue
    Result<bool> direct(lvalue);     // from a non-const lvalue, directly
    Result<bool> moved(std::move(Result<bool>(original)));
    Result<bool> assigned = true;
    assigned = direct;
    std::vector<Result<bool>> kept{lvalue};
    kept.push_back(direct);
    for (const Result<bool>& copy : {lvalue, direct, moved, assigned, kept[0], kept[1]}) {
      ASSERT_EQ(copy.has_value(), original.has_value());
      if (copy.has_value()) {
        EXPECT_EQ(*copy, *original);
      } else {
        EXPECT_EQ(copy.error(), "gone");
      }
    }
  }
}

TEST(Result, ComparesAndConvertsLikeExpected) {
  EXPECT_EQ(Result<std::string>("a"), Result<std::string>("a"));
  EXPECT_NE(Result<std::string>("a"), Result<std::string>("b"));
  EXPECT_NE(Result<std::string>("a"), Result<std::string>(fail("a")));
  EXPECT_EQ(Result<std::string>(fail("x")), Result<std::string>(fail("x")));
  EXPECT_EQ(Result<int>(3), 3);

  // A plain std::expected of the same kind becomes a Result, its failure with it.
  const std::expected<int, std::string> plain = 42;
  const Result<int> from_plain = plain;
  EXPECT_EQ(from_plain, Result<int>(42));
  const Result<int> from_failed = std::expected<int, std::string>(fail("no"));
  EXPECT_EQ(from_failed.error(), "no");

  EXPECT_TRUE(Status().has_value());
  const Status st = fail("broken");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error(), "broken");
}

// The page is shown "cancelled"; every other failure, even one that mentions it, is a
// failure.
TEST(Result, ACancellationIsToldApartByItsOwnTest) {
  const Status stopped = fail_cancelled();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "cancelled");
  EXPECT_TRUE(is_cancelled(stopped.error()));
  EXPECT_FALSE(is_cancelled("disk full"));
  EXPECT_FALSE(is_cancelled("a.txt: cancelled"));
  EXPECT_FALSE(is_cancelled(""));
}

}  // namespace
}  // namespace dorvane
