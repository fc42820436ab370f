#include "search/search_job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/unique_fd.h"
#include "core/utf8.h"
#include "files/fs_util.h"
#include "files/paths.h"
#include "search/case_fold.h"
#include "search/walk.h"

namespace dorvane::search {
namespace {

std::string repaired(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes); }

// The hit for `name` in the folder dir_path, its facts not read yet.
SearchHit named_hit(std::string_view name, const std::string& dir_path) {
  SearchHit h;
  std::string full;
  full.reserve(dir_path.size() + 1 + name.size());
  full.append(dir_path).push_back('/');
  full.append(name);
  h.path = is_valid_utf8(full) ? std::move(full) : lossy_utf8(full);
  return h;
}

// The facts a folder listing gives for `raw` (NUL-terminated) in the open folder dir_fd:
// its own status, or its target's for a link whose target can be read. When the status
// cannot be read (the name gone meanwhile, a folder that lists but cannot be searched),
// only what the walk read from the folder is known: its type (DT_*), so a folder still
// shows as a folder; its size and time stay unknown.
void read_facts(SearchHit& h, int dir_fd, const char* raw, unsigned char type) {
  struct stat st;
  if (::fstatat(dir_fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    h.is_dir = type == DT_DIR;
    h.size = h.is_dir ? std::optional<uint64_t>(0) : std::nullopt;
    h.mtime = std::nullopt;
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::fstatat(dir_fd, raw, &target, 0) == 0) st = target;
  }
  h.is_dir = S_ISDIR(st.st_mode);
  h.size = h.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  h.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
}

struct Batcher {
  SearchTask& task;
  SearchResultPayload batch;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  uint64_t found = 0;

  bool due(std::chrono::steady_clock::time_point now) const { return now - last > task.flush_interval; }

  // `now` is when the walk found the hit.
  void add(SearchHit hit, uint64_t scanned, const std::string& dir_path, std::chrono::steady_clock::time_point now) {
    batch.hits.push_back(std::move(hit));
    ++found;
    if (!due(now)) return;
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

constexpr size_t kGroupHits = 4096;
constexpr size_t kGroupFolders = 64;
constexpr size_t kStatThreads = 4;

// Hits found but not yet added, in walk order, none of them due to flush.
struct HitGroup {
  struct Folder {
    UniqueFd fd;  // a copy: the walk may close its own meanwhile
    std::string path;
    int walk_fd = -1;
  };
  struct Pending {
    SearchHit hit;
    std::string name;  // raw bytes
    unsigned char type = DT_UNKNOWN;
    size_t folder = 0;
    uint64_t scanned = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Folder> folders;
  std::vector<Pending> hits;

  // Takes the hit of e; false (nothing taken) when its folder cannot be held.
  bool hold(const WalkEntry& e, uint64_t scanned, std::chrono::steady_clock::time_point at) {
    if (folders.empty() || folders.back().walk_fd != e.dir_fd || folders.back().path != *e.dir_path) {
      if (folders.size() >= kGroupFolders) return false;
      UniqueFd copy(::fcntl(e.dir_fd, F_DUPFD_CLOEXEC, 0));
      if (!copy) return false;
      folders.push_back({std::move(copy), *e.dir_path, e.dir_fd});
    }
    hits.push_back({named_hit(e.name, *e.dir_path), std::string(e.name), e.type, folders.size() - 1, scanned, at});
    return true;
  }

  bool full() const { return hits.size() >= kGroupHits || folders.size() >= kGroupFolders; }

  void read(const SearchTask& t) {
    auto some = [&](size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        read_facts(hits[i].hit, folders[hits[i].folder].fd.get(), hits[i].name.c_str(), hits[i].type);
    };
    if (hits.size() >= t.stat_threads_from) files::split_among_threads(hits.size(), kStatThreads, some);
    else some(0, 0, hits.size());
  }

  void add_to(Batcher& out) {
    for (Pending& p : hits) out.add(std::move(p.hit), p.scanned, folders[p.folder].path, p.at);
    hits.clear();
    folders.clear();
  }
};

// The group being filled by the walk and the one before it, whose statuses are read on
// another thread meanwhile. Hits reach the batch in walk order: the earlier group first.
struct HitGroups {
  HitGroups(SearchTask& t, Batcher& b) : task(t), out(b) {}

  SearchTask& task;
  Batcher& out;
  HitGroup filling;
  HitGroup reading;
  std::future<void> read_done;  // declared last: waited for before the groups go

  // Adds every hit held so far, statuses read.
  void settle() {
    finish_reading();
    if (filling.hits.empty()) return;
    if (task.before_statuses) task.before_statuses();
    filling.read(task);
    filling.add_to(out);
  }

  // The filling group is full: its statuses are read on another thread while the walk goes
  // on (here when no thread can start).
  void send_off() {
    finish_reading();
    std::swap(reading, filling);
    if (task.before_statuses) task.before_statuses();
    try {
      read_done = std::async(std::launch::async, [this] { reading.read(task); });
    } catch (const std::system_error&) {
      reading.read(task);
      reading.add_to(out);
    }
  }

  void finish_reading() {
    if (!read_done.valid()) return;
    read_done.get();
    reading.add_to(out);
  }
};

void walk_entries(SearchTask& t, Batcher& out, HitGroups& groups, uint64_t& scanned, ContentPool* pool) {
  FolderWalk walk(t.root);
  const std::atomic<bool>& cancelled = t.control->cancelled;
  // A content search reads files: the status of its rare hits is read at once.
  const bool grouped = t.content.empty();
  WalkEntry e;
  while (walk.next(e)) {
    if (!t.hidden && e.name[0] == '.') continue;  // neither counted nor entered
    if (cancelled.load(std::memory_order_relaxed)) return;
    ++scanned;
    bool hit = t.globs.matches(e.name);
    if (hit && !t.content.empty()) {
      // Only regular files by their own type: links are not followed here either.
      if (e.type != DT_REG) {
        hit = false;
      } else if (pool) {
        pool->add(*e.dir_owner, *e.dir_path, e.name, scanned);  // its hit comes back through the pool
        hit = false;
      } else {
        hit = t.content.file_contains(e.dir_fd, e.name.data(), cancelled);
      }
    }
    if (pool) pool->poll();
    if (hit) {
      const auto now = std::chrono::steady_clock::now();
      if (!grouped || out.due(now) || !groups.filling.hold(e, scanned, now)) {
        groups.settle();  // the hits before this one first
        SearchHit h = named_hit(e.name, *e.dir_path);
        read_facts(h, e.dir_fd, e.name.data(), e.type);
        out.add(std::move(h), scanned, *e.dir_path, now);
      } else if (groups.filling.full()) {
        groups.send_off();
      }
    }
    if (e.type == DT_DIR) walk.descend();
  }
}

void walk(SearchTask& t, Batcher& out, HitGroups& groups, uint64_t& scanned) {
  if (t.content.empty() || t.content_threads == 0) {
    walk_entries(t, out, groups, scanned, nullptr);
    return;
  }
  // A hit taken back from the pool joins the batch as if the walk had just found it.
  auto on_hit = [&out](int dir_fd, const std::string& dir_path, std::string_view name, uint64_t at_scanned) {
    const auto now = std::chrono::steady_clock::now();
    SearchHit h = named_hit(name, dir_path);
    read_facts(h, dir_fd, name.data(), DT_REG);
    out.add(std::move(h), at_scanned, dir_path, now);
  };
  ContentPool pool(t.content, t.content_threads, t.control->cancelled, on_hit, t.before_content);
  walk_entries(t, out, groups, scanned, &pool);
  pool.finish();  // also after a cancel: the hits decided before it
}

}  // namespace

Json to_json(const SearchHit& h) {
  // Built straight into its four slots: a batch can hold a hundred thousand hits.
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(4);
  o.emplace_back("path", h.path);
  o.emplace_back("isDir", h.is_dir);
  o.emplace_back("size", h.size ? Json(*h.size) : Json(nullptr));
  o.emplace_back("mtime", h.mtime ? Json(*h.mtime) : Json(nullptr));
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
  HitGroups groups{t, out};
  try {
    walk(t, out, groups, scanned);
  } catch (...) {
    // Out of memory in the middle of a walk: what was found so far is still delivered.
  }
  try {
    groups.settle();  // also after a cancel: these hits were found before it
  } catch (...) {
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
