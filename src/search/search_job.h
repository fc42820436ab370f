#pragma once
// Find files: the command start_search and the search thread. The command, a UI command
// run on the user-interface thread, compiles the patterns, registers the search as a job
// (no devices: it never waits and never blocks another job), starts a detached thread and
// answers the id at once. The thread walks the tree, sends its hits in batches
// ("search-result", at most one per flush interval while hits keep coming), one final
// batch with an empty `current`, leaves the registry and sends "search-done". cancel_job
// stops it at the next entry, or between two reads of a file being searched.
//
// The hits of a name search (no content) wait in a group, in walk order, until a flush is
// due, the group is full or the walk ends. A full group has its statuses read on another
// thread (split among a few for a large group) while the walk fills the next one; at a due
// flush or the end, what is held is read at once. Hits join the batch in walk order, each
// with the count and the time at which the walk found it, so the batches are the ones the
// walk would have sent reading each status as it went. A group holds at most 4,096 hits
// and a descriptor of its own for each of at most 64 folders its hits lie in.
//
// A content search tests the files on worker threads (ContentPool) while the walk goes on
// and takes the answers back in walk order, so its hits, their counts and its batches are
// the ones the walk would have given testing each file itself; a cancel ends every worker
// before the final batch.
//
// Fails (as a value) only when a pattern cannot be compiled or the thread cannot start;
// nothing is registered for a bad pattern. Walking and reading problems are passed over.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/event_sink.h"
#include "core/json.h"
#include "core/result.h"
#include "jobs/jobs.h"
#include "search/content.h"
#include "search/content_pool.h"
#include "search/glob.h"

namespace dorvane::search {

inline constexpr std::chrono::milliseconds SEARCH_FLUSH_INTERVAL{150};

struct SearchHit {
  std::string path;  // valid UTF-8
  bool is_dir = false;
  std::optional<uint64_t> size = 0;  // none (null) when the entry's status could not be read
  std::optional<int64_t> mtime = 0;
};

struct SearchResultPayload {
  uint64_t id = 0;
  std::vector<SearchHit> hits;
  uint64_t scanned = 0;
  std::string current;
};

struct SearchDonePayload {
  uint64_t id = 0;
  uint64_t found = 0;
  bool cancelled = false;
};

Json to_json(const SearchHit& h);
Json to_json(const SearchResultPayload& p);
Json to_json(const SearchDonePayload& p);

void emit_search_result(EventSink& sink, const SearchResultPayload& p);
void emit_search_done(EventSink& sink, const SearchDonePayload& p);

struct SearchRequest {
  std::string root;
  std::string pattern;
  std::string content;
  bool case_sensitive = false;
  bool hidden = false;
};

// What one search thread owns.
struct SearchTask {
  std::string root;  // normalised
  uint64_t id = 0;
  std::shared_ptr<jobs::JobControl> control;
  GlobSet globs;
  ContentSearcher content{"", true};
  bool hidden = false;
  EventSink* sink = nullptr;
  jobs::Jobs* jobs = nullptr;  // finish_job at the end; none in benchmarks that run the walk alone
  std::chrono::steady_clock::duration flush_interval = SEARCH_FLUSH_INTERVAL;
  size_t stat_threads_from = 256;         // a group of this many hits has its statuses read on threads
  std::function<void()> before_statuses;  // tests: runs before a group's statuses are read
  size_t content_threads = ContentPool::default_threads();  // 0: contents tested on the search thread
  ContentPool::BeforeTest before_content;  // tests: runs on the thread that tests a file, before it does
};

// The command's work. flush_interval sets SearchTask::flush_interval; every caller keeps
// the default (tests that need another interval set it on a prepared task).
Result<uint64_t> start_search_job(const AppHandle& app, jobs::Jobs& jobs, const SearchRequest& request,
                                  std::chrono::steady_clock::duration flush_interval = SEARCH_FLUSH_INTERVAL);

// Prepares a task without registering or starting anything (the patterns and the needle).
Result<SearchTask> prepare_search(const SearchRequest& request);

// The body of the search thread, run on the calling thread. Never throws.
void search_job_thread(SearchTask& task) noexcept;

}  // namespace dorvane::search
