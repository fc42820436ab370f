#include "search/search_job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "core/utf8.h"
#include "files/paths.h"
#include "search/case_fold.h"
#include "search/walk.h"

namespace dorvane::search {
namespace {

std::string repaired(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes); }

// The hit for `name` (NUL-terminated in the walk's buffer) in the open folder dir_fd, with
// the facts a folder listing gives: its own status, or its target's for a link whose target
// can be read.
SearchHit make_hit(int dir_fd, std::string_view name, const std::string& dir_path) {
  SearchHit h;
  std::string full;
  full.reserve(dir_path.size() + 1 + name.size());
  full.append(dir_path).push_back('/');
  full.append(name);
  h.path = repaired(full);
  const char* raw = name.data();
  struct stat st;
  if (::fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return h;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::fstatat(dir_fd, raw, &target, 0) == 0) st = target;
  }
  h.is_dir = S_ISDIR(st.st_mode);
  h.size = h.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  h.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  return h;
}

struct Batcher {
  SearchTask& task;
  SearchResultPayload batch;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  uint64_t found = 0;

  void add(SearchHit hit, uint64_t scanned, const std::string& dir_path) {
    batch.hits.push_back(std::move(hit));
    ++found;
    const auto now = std::chrono::steady_clock::now();
    if (now - last <= task.flush_interval) return;
    batch.scanned = scanned;
    batch.current = dir_path.empty() ? std::string("/") : repaired(dir_path);
    send();
    last = now;
  }
  void send() {
    batch.id = task.id;
    try {
      emit_search_result(*task.sink, batch);
    } catch (...) {
      // An event that cannot be made or sent is dropped; the search goes on.
    }
    batch.hits.clear();
  }
};

void walk(SearchTask& t, Batcher& out, uint64_t& scanned) {
  FolderWalk walk(t.root);
  const std::atomic<bool>& cancelled = t.control->cancelled;
  WalkEntry e;
  while (walk.next(e)) {
    if (!t.hidden && e.name[0] == '.') continue;  // neither counted nor entered
    if (cancelled.load(std::memory_order_relaxed)) return;
    ++scanned;
    bool hit = t.globs.matches(e.name);
    if (hit && !t.content.empty()) {
      // Only regular files by their own type: links are not followed here either.
      hit = e.type == DT_REG && t.content.file_contains(e.dir_fd, e.name.data(), cancelled);
    }
    if (hit) out.add(make_hit(e.dir_fd, e.name, *e.dir_path), scanned, *e.dir_path);
    if (e.type == DT_DIR) walk.descend();
  }
}

}  // namespace

Json to_json(const SearchHit& h) {
  // Built straight into its four slots: a batch can hold a hundred thousand hits.
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(4);
  o.emplace_back("path", h.path);
  o.emplace_back("isDir", h.is_dir);
  o.emplace_back("size", h.size);
  o.emplace_back("mtime", h.mtime);
  return j;
}

Json to_json(const SearchResultPayload& p) {
  Json j = Json::object();
  j["id"] = p.id;
  Json hits = Json::array();
  hits.get_ref<Json::array_t&>().reserve(p.hits.size());
  for (const SearchHit& h : p.hits) hits.push_back(to_json(h));
  j["hits"] = std::move(hits);
  j["scanned"] = p.scanned;
  j["current"] = p.current;
  return j;
}

Json to_json(const SearchDonePayload& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["found"] = p.found;
  j["cancelled"] = p.cancelled;
  return j;
}

void emit_search_result(EventSink& sink, const SearchResultPayload& p) { sink.emit("search-result", to_json(p)); }
void emit_search_done(EventSink& sink, const SearchDonePayload& p) { sink.emit("search-done", to_json(p)); }

Result<SearchTask> prepare_search(const SearchRequest& r) {
  auto globs = GlobSet::compile(r.pattern, r.case_sensitive);
  if (!globs) return fail(std::move(globs.error()));
  SearchTask t;
  t.globs = std::move(*globs);
  t.content = ContentSearcher(r.content, r.case_sensitive);
  t.hidden = r.hidden;
  t.root = files::normalize_path(r.root);
  return t;
}

void search_job_thread(SearchTask& t) noexcept {
  uint64_t scanned = 0;
  Batcher out{t, {}};
  try {
    walk(t, out, scanned);
  } catch (...) {
    // Out of memory in the middle of a walk: what was found so far is still delivered.
  }
  out.batch.scanned = scanned;
  out.batch.current.clear();
  out.send();
  try {
    if (t.jobs) t.jobs->finish_job(t.id);
  } catch (...) {
  }
  try {
    emit_search_done(*t.sink, {t.id, out.found, t.control->cancelled.load()});
  } catch (...) {
  }
}

Result<uint64_t> start_search_job(const AppHandle& app, jobs::Jobs& jobs, const SearchRequest& request,
                                  std::chrono::steady_clock::duration flush_interval) {
  auto task = prepare_search(request);
  if (!task) return fail(std::move(task.error()));
  auto [id, control] = jobs.register_job({});
  task->id = id;
  task->control = control;
  task->sink = app.events;
  task->jobs = &jobs;
  task->flush_interval = flush_interval;
  try {
    std::thread([t = std::move(*task)]() mutable { search_job_thread(t); }).detach();
  } catch (const std::exception& e) {
    // Nothing ran: the id leaves the registry again and the page hears why.
    jobs.finish_job(id);
    return fail(fmt::format("the search could not start: {}", e.what()));
  }
  return id;
}

}  // namespace dorvane::search
