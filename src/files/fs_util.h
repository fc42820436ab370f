#pragma once
// Small pieces shared by the listing and the file commands: an owned descriptor and the
// refusal of path texts that no system call can take.
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorvane::files {

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

// A path text from the page that holds a NUL byte would be cut short at that byte by
// every system call, so it would name another file than the one the user sees. Such a
// text is refused; this is the refusal text, or none for an acceptable path.
std::optional<std::string> nul_path_error(std::string_view path);

}  // namespace dorvane::files
