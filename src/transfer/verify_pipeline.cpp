#include "transfer/verify_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "transfer/digest.h"
#include "transfer/fs_util.h"

namespace dorvane::transfer {
namespace {

constexpr size_t kReadPiece = 128 * 1024;

thread_local VerifyPipeline* g_current = nullptr;

}  // namespace

std::optional<CopyError> flush_and_check(jobs::JobControl& control, const std::string& path, VerifyHash choice,
                                         const std::vector<unsigned char>& expected) {
  if (control.paused.load()) control.wait_while_paused();
  if (control.cancelled.load()) return cancelled_error();
  // Every failure here is the copy's, the target's side of the file.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return target_error(errno);
  // Any descriptor of the file flushes its data; the copy's own was closed so that no file
  // stays open while the job is paused.
  int r;
  while ((r = ::fdatasync(fd.get())) != 0 && errno == EINTR) {
  }
  if (r != 0) return target_error(errno);
  // What is read back must come from the device, not from pages the copy left cached.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  thread_local IoBuffer buf;
  if (!buf) buf = make_io_buffer(kReadPiece);
  VerifyHasher hasher(choice);
  for (;;) {
    if (control.cancelled.load()) return cancelled_error();
    const ssize_t n = ::read(fd.get(), buf.get(), kReadPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return target_error(errno);
    }
    if (n == 0) break;
    hasher.update(buf.get(), static_cast<size_t>(n));
  }
  if (hasher.finish() != expected)
    return general_error(fmt::format("{} checksum mismatch after copy", verify_hash_label(choice)));
  return std::nullopt;
}

VerifyPipeline::VerifyPipeline(jobs::JobProgress& progress, Settle settle, unsigned workers, size_t depth)
    : m_progress(progress), m_settle(std::move(settle)), m_depth(depth), m_worker_count(workers) {
  m_previous_current = g_current;
  g_current = this;
  // Whatever else is recorded while checks are in flight waits for them, so that their
  // records come first, as they would in a copy done one file at a time.
  m_previous_hook = std::move(progress.before_record);
  progress.before_record = [this](jobs::JobProgress&) {
    if (!m_draining) drain();
  };
}

VerifyPipeline::~VerifyPipeline() {
  drain();
  {
    std::lock_guard l(m_lock);
    m_stop = true;
  }
  m_work_ready.notify_all();
  for (std::thread& t : m_workers) t.join();
  m_progress.before_record = std::move(m_previous_hook);
  g_current = m_previous_current;
}

VerifyPipeline* VerifyPipeline::current() { return g_current; }

void VerifyPipeline::submit(PendingCheck check) {
  if (m_workers.empty()) {
    for (unsigned i = 0; i < m_worker_count; ++i)
      m_workers.emplace_back(
          [this, control = m_progress.control, choice = *m_progress.verify] { work(*control, choice); });
  }
  auto item = std::make_shared<PendingCheck>(std::move(check));
  m_in_order.push_back(item);
  {
    std::lock_guard l(m_lock);
    m_queue.push_back(std::move(item));
  }
  m_work_ready.notify_one();
  // What is finished at the head is settled at once, so progress and records keep up.
  while (settle_head(m_in_order.size() > m_depth)) {
  }
}

void VerifyPipeline::drain() {
  while (settle_head(true)) {
  }
}

bool VerifyPipeline::settle_head(bool wait) {
  if (m_in_order.empty()) return false;
  std::shared_ptr<PendingCheck> head = m_in_order.front();
  {
    std::unique_lock l(m_lock);
    if (!head->finished) {
      if (!wait) return false;
      m_work_done.wait(l, [&] { return head->finished; });
    }
  }
  m_in_order.pop_front();
  if (m_dropping) {
    ::unlink(head->dest.c_str());
    return true;
  }
  m_draining = true;
  const bool go_on = m_settle(*head);
  m_draining = false;
  if (!go_on) m_dropping = true;
  return true;
}

void VerifyPipeline::work(jobs::JobControl& control, VerifyHash choice) {
  for (;;) {
    std::shared_ptr<PendingCheck> item;
    {
      std::unique_lock l(m_lock);
      m_work_ready.wait(l, [&] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;
      item = std::move(m_queue.front());
      m_queue.pop_front();
    }
    std::optional<CopyError> error = flush_and_check(control, item->dest, choice, item->source_digest);
    {
      std::lock_guard l(m_lock);
      item->error = std::move(error);
      item->finished = true;
    }
    m_work_done.notify_all();
  }
}

}  // namespace dorvane::transfer
