#pragma once
// Errors inside the copy engine: a text for the record and a kind that decides whether a
// failed file is copied again.
// Plain values; any thread.
#include <string>
#include <string_view>

#include "core/syserr.h"  // kNulInPathText, shared with the archive writers

namespace dorvane::transfer {

enum class ErrorKind {
  Cancelled,  // the job was cancelled: never recorded, never retried
  Retried,    // may go away on another attempt (EIO, a short device, a checksum mismatch)
  Final,      // another attempt cannot mend it (ENOENT, EACCES, ENOSPC, a case clash ...)
};

struct CopyError {
  ErrorKind kind = ErrorKind::Retried;
  std::string text;
  // The failure is the target's (its folder refused the new file, its device is full ...):
  // the record names the source, so the text is to name the target (named_target).
  bool on_target = false;
};

inline constexpr const char* kSameFileText = "source and destination are the same";
inline constexpr const char* kIntoItselfText = "cannot copy a directory into itself";
inline constexpr const char* kZeroWriteText = "the destination accepted no bytes (a write wrote nothing)";

CopyError cancelled_error();
// "{description} (os error {n})", of the kind its number gives.
CopyError system_error(int err);
// The same, for a system call on the target's side.
CopyError target_error(int err);
CopyError general_error(std::string text);
CopyError final_error(std::string text);

// The error with "{target}: " in front of its text when the failure was the target's.
CopyError named_target(CopyError e, std::string_view target);

// Whether another attempt may mend a failure with this error number.
bool is_retried_errno(int err);

}  // namespace dorvane::transfer
