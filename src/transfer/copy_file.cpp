#include "transfer/copy_file.h"

#include <unistd.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"
#include "transfer/chunking.h"
#include "transfer/conflict.h"
#include "transfer/copy_attempt.h"
#include "transfer/copy_link.h"
#include "transfer/hash_file.h"
#include "transfer/replacement.h"
#include "transfer/verify_pipeline.h"

namespace dorvane::transfer {
namespace {

// The largest file whose flush and read-back may run behind the copies that follow it.
constexpr uint64_t kMaxDeferredSize = 1024 * 1024;
constexpr const char* kSpecialFileText = "not a regular file (a named pipe, socket or device); not copied";
constexpr const char* kRetryText = "{} \u2014 retry {}/{} after: {}";

void finish_file(jobs::JobProgress& progress, uint64_t before_bytes, uint64_t before_verified, uint64_t size) {
  progress.phase = JobPhase::Copying;
  progress.done_bytes = before_bytes + size;
  progress.verified_bytes = before_verified + (progress.verify ? size : 0);
  ++progress.done_files;
  progress.emit(false);
}

void finish_file(jobs::JobProgress& progress, const FileCopy& copy) {
  finish_file(progress, copy.before_bytes, copy.before_verified, copy.size);
}

CopyResult record_copied(jobs::JobProgress& progress, const FileCopy& copy, const Attempt& a) {
  progress.remember_created(a.key, copy.dest);
  if (a.verified) {
    ++progress.verified;
    progress.record(copy.source, copy.dest, RecordStatus::Verified, copy.size);
  } else {
    progress.record(copy.source, copy.dest, RecordStatus::Done, copy.size);
  }
  finish_file(progress, copy);
  return CopyResult::Copied;
}

// Shows the retry to come and waits before it; false when the job was cancelled meanwhile.
bool wait_before_retry(jobs::JobProgress& progress, const FileCopy& copy, uint32_t retries, const CopyError& e) {
  progress.current = fmt::format(kRetryText, lossy_utf8(copy.source), retries, progress.retry_limit, e.text);
  progress.emit(true);
  return !progress.wait_retry_delay();
}

// Takes a file from an attempt's outcome (first, or a new attempt from offset) through its
// retries to its record.
CopyResult conclude(jobs::JobProgress& progress, const FileCopy& copy, std::optional<Attempt> first,
                    uint64_t offset = 0) {
  uint32_t retries = 0;
  for (;;) {
    Attempt a = first ? std::move(*first) : copy_attempt(progress, copy, offset);
    first.reset();
    if (a.end == Attempt::Restart) {
      offset = 0;
      continue;
    }
    if (a.end == Attempt::Ok && copy.replace) {
      if (auto e = commit_replacement(copy.written, copy.dest)) a = failed_attempt(*e);
    }
    if (a.end == Attempt::Ok) return record_copied(progress, copy, a);
    // The record names the source: where the target failed, the text names it.
    const CopyError e = named_target(std::move(a.error), copy.dest);
    if (e.kind == ErrorKind::Cancelled) {
      ::unlink(copy.written.c_str());
      return CopyResult::Cancelled;
    }
    if (e.kind == ErrorKind::Retried && retries < progress.retry_limit) {
      ++retries;
      if (!wait_before_retry(progress, copy, retries, e)) {
        ::unlink(copy.written.c_str());
        return CopyResult::Cancelled;
      }
      offset = 0;
      continue;
    }
    ::unlink(copy.written.c_str());
    progress.record(copy.source, copy.dest, RecordStatus::Failed, copy.size, e.text);
    finish_file(progress, copy);
    return CopyResult::NotCopied;
  }
}

// A target the policy found complete already. With a verification chosen, equal size and
// time are not proof enough (a move would remove its source on that word alone), so both
// are digested. Nothing when the contents differ after all and the file is to be copied
// again; the result is not yet counted as finished.
std::optional<CopyResult> settle_complete(jobs::JobProgress& progress, const std::string& source,
                                          const std::string& target, uint64_t size) {
  if (!progress.verify) {
    progress.record(source, target, RecordStatus::Complete, size);
    return CopyResult::Copied;
  }
  progress.current = lossy_utf8(source);
  progress.phase = JobPhase::Verifying;
  auto a = hash_file(progress, source, *progress.verify, false);
  std::expected<std::vector<unsigned char>, CopyError> b = std::unexpected(CopyError{});
  if (a) b = hash_file(progress, target, *progress.verify, true);
  if (!a || !b) {
    const CopyError& e = !a ? a.error() : b.error();
    if (e.kind == ErrorKind::Cancelled) return CopyResult::Cancelled;
    progress.record(source, target, RecordStatus::Failed, size,
                    !a ? e.text : fmt::format("{}: {}", lossy_utf8(target), e.text));
    return CopyResult::NotCopied;
  }
  if (*a != *b) return std::nullopt;
  progress.record(source, target, RecordStatus::Complete, size);
  return CopyResult::Copied;
}

// A small verified copy leaves its flush and read-back to the pipeline and goes on with
// the next file; its record is made when its check is settled.
CopyResult copy_deferred(jobs::JobProgress& progress, VerifyPipeline& pipeline, const FileCopy& copy) {
  Attempt a = copy_attempt(progress, copy, 0, true);
  if (a.end != Attempt::Deferred) return conclude(progress, copy, std::move(a));
  PendingCheck check;
  check.source = copy.source;
  check.dest = copy.dest;
  check.size = copy.size;
  check.key = a.key;
  check.source_digest = std::move(a.source_digest);
  // Known at once, so that a later name differing only in case finds it.
  progress.remember_created(a.key, copy.dest);
  pipeline.submit(std::move(check));
  return CopyResult::Pending;
}

// The read-back a worker did as a whole, shown chunk by chunk as when the job thread reads
// a copy back itself.
void show_read_back(jobs::JobProgress& progress, uint64_t before_verified, uint64_t size) {
  progress.phase = JobPhase::Verifying;
  const size_t chunk = chunk_size_for(size);
  for (uint64_t at = 0; at < size;) {
    at = std::min<uint64_t>(size, at + chunk);
    progress.verified_bytes = before_verified + at;
    if (progress.after_chunk) progress.after_chunk(progress);
    progress.emit(false);
  }
}

}  // namespace

CopyResult copy_one_file(jobs::JobProgress& progress, const std::string& source, const std::string& target,
                         const struct stat& source_st) {
  const uint64_t size = static_cast<uint64_t>(source_st.st_size);
  // Only a small regular file of a verified copy (not a move, whose sources go only once
  // their copies are checked) may leave its check to the pipeline. Anything else waits for
  // the checks in flight first: its counters start from theirs.
  VerifyPipeline* const pipeline = VerifyPipeline::current();
  const bool deferrable = pipeline && progress.verify && !progress.move && S_ISREG(source_st.st_mode) &&
                          size <= kMaxDeferredSize;
  if (pipeline && !deferrable) pipeline->drain();
  uint64_t before_bytes = progress.done_bytes;
  uint64_t before_verified = progress.verified_bytes;
  const auto finish = [&](CopyResult r) {
    finish_file(progress, before_bytes, before_verified, size);
    return r;
  };

  // A named pipe, socket or device is passed over before any conflict is settled, so an
  // existing entry at its name is never removed for nothing.
  if (!S_ISREG(source_st.st_mode) && !S_ISLNK(source_st.st_mode)) {
    ++progress.skipped;
    progress.record(source, target, RecordStatus::Skipped, 0, std::string(kSpecialFileText));
    return finish(CopyResult::NotCopied);
  }

  ConflictOutcome outcome = resolve_conflict(progress, source_st, source, target);
  const bool defer = deferrable && outcome.kind == ConflictOutcome::Proceed && outcome.offset == 0 && !outcome.replace;
  if (pipeline && !defer && !pipeline->empty()) {
    pipeline->drain();
    before_bytes = progress.done_bytes;
    before_verified = progress.verified_bytes;
  }
  switch (outcome.kind) {
    case ConflictOutcome::Error:
      progress.record(source, target, RecordStatus::Failed, size, outcome.error.text);
      return finish(CopyResult::NotCopied);
    case ConflictOutcome::Skip:
      ++progress.skipped;
      progress.record(source, target, RecordStatus::Skipped, size);
      return finish(CopyResult::NotCopied);
    case ConflictOutcome::Complete:
      if (const auto settled = settle_complete(progress, source, target, size))
        return *settled == CopyResult::Cancelled ? *settled : finish(*settled);
      // The contents differ after all: copied again, replacing the target once complete.
      progress.verified_bytes = before_verified;
      outcome.kind = ConflictOutcome::Proceed;
      outcome.target = target;
      outcome.offset = 0;
      outcome.replace = true;
      break;
    case ConflictOutcome::Proceed: break;
  }
  const std::string& dest = outcome.target;
  progress.current = lossy_utf8(source);

  if (S_ISLNK(source_st.st_mode)) {
    return finish(copy_link(progress, source, outcome, source_st));
  }

  const FileCopy copy{source,       dest,           outcome.replace ? temp_sibling(dest) : dest, outcome.replace, size,
                      before_bytes, before_verified};
  if (defer) return copy_deferred(progress, *pipeline, copy);
  return conclude(progress, copy, std::nullopt, outcome.offset);
}

bool settle_check(jobs::JobProgress& progress, PendingCheck& check) {
  // Later files have been counted since: the file's own share is taken back from here.
  const FileCopy copy{
      check.source,           check.dest, check.dest, false, check.size, progress.done_bytes - check.size,
      progress.verified_bytes};
  Attempt a;
  if (check.error) {
    a = failed_attempt(std::move(*check.error));
  } else {
    // Read back as a whole by a worker.
    a.key = check.key;
    a.verified = true;
    show_read_back(progress, copy.before_verified, check.size);
  }
  progress.current = lossy_utf8(check.source);
  return conclude(progress, copy, std::move(a)) != CopyResult::Cancelled;
}

}  // namespace dorvane::transfer
