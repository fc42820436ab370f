#pragma once
// Errors travel as values. The error is the finished text that the page shows to the
// user unchanged, because those texts are part of the contract with the page.
//
// Result is std::expected with the attribute [[nodiscard]] on the type, so every call
// whose failure is dropped on the floor is a compile error (-Werror=unused-result) rather
// than a silent loss. A call site that means to ignore one says so with a cast to void and
// a comment giving the reason. Plain values; any thread.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace dorvane {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  using Base::operator=;

  constexpr Result() = default;
  // A plain std::expected of the same kind, from code written against the standard type.
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}

  // std::expected's comparison with a plain value would otherwise take a Result on its right
  // for the value, since that is an exact match and the base comparison is not.
  friend constexpr bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// Work stopped because its job was cancelled: an error, yet no failure of anything, so it
// is made and told apart only through these. Its text is what the page is shown.
inline constexpr std::string_view kCancelledText = "cancelled";
inline std::unexpected<std::string> fail_cancelled() { return fail(std::string(kCancelledText)); }
inline bool is_cancelled(std::string_view error) { return error == kCancelledText; }

}  // namespace dorvane
