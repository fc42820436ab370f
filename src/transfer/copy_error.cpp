#include "transfer/copy_error.h"

#include <cerrno>

#include "core/syserr.h"

namespace dorvane::transfer {

CopyError cancelled_error() { return {ErrorKind::Cancelled, kCancelledText}; }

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

CopyError general_error(std::string text) { return {ErrorKind::Retried, std::move(text)}; }
CopyError final_error(std::string text) { return {ErrorKind::Final, std::move(text)}; }

}  // namespace dorvane::transfer
