#include "transfer/copy_error.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/result.h"
#include "core/syserr.h"
#include "core/utf8.h"

namespace dorvane::transfer {

CopyError cancelled_error() { return {ErrorKind::Cancelled, std::string(kCancelledText)}; }

bool is_retried_errno(int err) {
  switch (err) {
    case ENOENT:
    case EPERM:
    case EACCES:
    case EEXIST:
    case EROFS:
    case EINVAL:
    case ENOSPC: return false;
    default: return true;
  }
}

CopyError system_error(int err) {
  return {is_retried_errno(err) ? ErrorKind::Retried : ErrorKind::Final, sys_error_text(err)};
}

CopyError target_error(int err) {
  CopyError e = system_error(err);
  e.on_target = true;
  return e;
}

CopyError named_target(CopyError e, std::string_view target) {
  if (!e.on_target) return e;
  e.text = fmt::format("{}: {}", lossy_utf8(target), e.text);
  e.on_target = false;
  return e;
}

CopyError general_error(std::string text) { return {ErrorKind::Retried, std::move(text)}; }
CopyError final_error(std::string text) { return {ErrorKind::Final, std::move(text)}; }

}  // namespace dorvane::transfer
