#include "archive/extract_job.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "archive/extract.h"
#include "archive/kinds.h"
#include "archive/listing.h"
#include "archive/work_folder.h"
#include "core/syserr.h"
#include "core/utf8.h"
#include "files/paths.h"
#include "jobs/job_thread.h"

namespace dorvane::archive {
namespace {

std::vector<std::string> trimmed(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const std::string& i : items) out.emplace_back(trim_slashes(i));
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The staging folder's entries as full paths, in the order the folder gives them.
std::vector<std::string> list_extracted_paths(const std::string& staging) {
  std::vector<std::string> out;
  DIR* d = ::opendir(staging.c_str());
  if (!d) return out;
  while (struct dirent* de = ::readdir(d)) {
    std::string_view n = de->d_name;
    if (n != "." && n != "..") out.push_back(files::join_path(staging, n));
  }
  ::closedir(d);
  return out;
}

struct Handover {
  AppHandle app;
  jobs::Jobs* jobs;
  std::uint64_t id;
  std::shared_ptr<jobs::JobControl> control;
  ExtractRequest request;
  MoveIntoPlace move;
};

void extract_job_thread(Handover h) noexcept {
  try {
    const ExtractRequest& r = h.request;
    jobs::JobProgress progress(h.id, true, r.conflict, std::nullopt, h.control,
                               jobs::job_progress_emitter(*h.app.events));
    progress.op_override = JobOp::Extract;
    jobs::JobLife life;
    life.failure_path = r.parts.empty() ? r.destination : r.parts.front().archive;
    life.count_totals = [&](jobs::JobProgress& p) {
      for (const ExtractPart& part : r.parts) {
        const ExtractTotals t = extract_totals(part.archive, part.selection, part.prefix);
        p.total_bytes += t.bytes;
        p.total_files += t.files;
        p.unsafe += t.unsafe;
      }
      p.totals_known = true;
    };
    life.body = [&](jobs::JobProgress& p) {
      std::size_t chosen = 0;
      for (const ExtractPart& part : r.parts) chosen += part.selection.size();
      std::string base = r.destination;
      if (chosen <= 1 && !is_folder(r.destination)) base = files::parent_of(r.destination);
      // A fresh folder for every job: one left behind by an earlier run, or planted by
      // someone else in a shared folder, is never picked up.
      auto staging = make_unique_folder(base, fmt::format("{}{}-", kStagingPrefix, h.id));
      if (!staging) return jobs::finish_with_result(p, life.failure_path, fail(staging.error()));
      // The members of each archive are staged apart, so that equal names from two archives
      // meet only in the move, under the job's conflict policy.
      std::vector<std::string> items;
      Status extracted;
      for (std::size_t i = 0; i < r.parts.size() && extracted; ++i) {
        const ExtractPart& part = r.parts[i];
        const std::string into = r.parts.size() == 1 ? *staging : files::join_path(*staging, std::to_string(i));
        std::vector<ExtractFailure> failures;
        extracted = run_extract(
            part.archive, part.selection, part.prefix, into,
            [&p](std::string_view current, std::uint64_t bytes) {
              return p.set_current(JobPhase::Extracting, current, bytes);
            },
            &failures);
        if (!extracted) {
          jobs::finish_with_result(p, part.archive, extracted);
          break;
        }
        // Members that could not be written fail alone; the move's first report carries them.
        for (const ExtractFailure& f : failures) {
          const std::string_view rel = member_below_prefix(trim_slashes(part.prefix), f.member).value_or(f.member);
          p.record(files::join_path(part.archive, f.member), files::join_path(r.destination, rel), RecordStatus::Failed,
                   0, f.text);
        }
        for (std::string& path : list_extracted_paths(into)) items.push_back(std::move(path));
      }
      if (extracted) {
        p.phase = JobPhase::Copying;
        p.done_bytes = 0;
        // The move is measured by what it moves: its engine counts every name on disk (a
        // hard link's data once per name, a link by its text), which the archive's sizes
        // do not, so its totals are counted anew from the staging folder.
        p.total_bytes = 0;
        p.total_files = 0;
        p.totals_known = false;
        // The folder to unpack into is made here: moved alone, the one entry that survived
        // would otherwise take the folder's name.
        if (r.into_folder && ::mkdir(r.destination.c_str(), 0777) != 0 && errno != EEXIST) {
          p.record(r.destination, r.destination, RecordStatus::Failed, 0, sys_error_text(errno));
          p.state = JobState::Done;
          p.emit(true);
        } else {
          h.move(p, items, r.destination);
        }
      }
      remove_work_folder(*staging);
    };
    jobs::run_job_life(*h.jobs, *h.app.events, progress, life);
  } catch (...) {
    h.jobs->finish_job(h.id);
  }
}

}  // namespace

ExtractTotals extract_totals(const std::string& archive, const std::vector<std::string>& selection,
                             std::string_view prefix) {
  ExtractTotals t;
  auto listing = list_archive(archive);
  if (!listing) return t;
  const std::vector<std::string> items = trimmed(selection);
  if (std::find(items.begin(), items.end(), std::string()) != items.end()) t.unsafe = (*listing)->unsafe;
  const std::string_view pre = trim_slashes(prefix);
  // Hard links chosen without their file are written with its data, once per file.
  std::set<std::string> linked;
  for (const ArchiveEntry& e : **listing) {
    if (e.is_dir || !selection_matches(items, e.path)) continue;
    t.bytes += e.size;
    ++t.files;
    if (e.is_hardlink && e.link && member_below_prefix(pre, e.path)) {
      auto source = sanitize_entry_path(*e.link);
      if (source && !(selection_matches(items, *source) && member_below_prefix(pre, *source)))
        linked.insert(std::move(*source));
    }
  }
  for (const ArchiveEntry& e : **listing)
    if (!e.is_dir && !e.link && linked.count(e.path)) {
      t.bytes += e.size;
      linked.erase(e.path);
    }
  return t;
}

std::uint64_t start_extract_job(const AppHandle& app, jobs::Jobs& jobs, ExtractRequest request, MoveIntoPlace move) {
  std::vector<jobs::DeviceId> devices;
  auto add = [&](const std::string& path) {
    if (auto d = jobs::nearest_existing_ancestor(path);
        d && std::find(devices.begin(), devices.end(), *d) == devices.end())
      devices.push_back(*d);
  };
  for (const ExtractPart& part : request.parts) add(part.archive);
  add(request.destination);
  auto [id, control] = jobs.register_job(std::move(devices));
  const std::string failure_path = request.parts.empty() ? request.destination : request.parts.front().archive;
  Handover h{app, &jobs, id, control, std::move(request), std::move(move)};
  jobs::start_job_thread(
      jobs, *app.events, id, control, [h = std::move(h)]() mutable { extract_job_thread(std::move(h)); }, failure_path);
  return id;
}

std::string archive_folder_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 20> kEndings = {
      ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tgz", ".tbz2", ".tbz", ".txz", ".tzst", ".tar",
      ".zip",    ".jar",     ".cbz",    ".7z",      ".rar", ".iso",  ".gz",  ".bz2", ".xz",   ".zst"};
  const std::string name = lossy_utf8(file_name);
  // ASCII folding is enough: every ending is ASCII and no other character folds to one of
  // its letters, so lengths match and the cut can be made on the unchanged name.
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view e : kEndings)
    if (lower.size() > e.size() && std::string_view(lower).ends_with(e)) return name.substr(0, name.size() - e.size());
  return name;
}

Result<std::uint64_t> unpack_archive(const AppHandle& app, jobs::Jobs& jobs, std::string_view archive_text,
                                     std::string_view dest_text, ConflictPolicy conflict, MoveIntoPlace move) {
  const std::string archive = files::normalize_path(archive_text);
  auto listing = list_archive(archive);
  if (!listing) return fail(listing.error());
  std::set<std::string_view> top;
  for (const ArchiveEntry& e : **listing) {
    top.insert(std::string_view(e.path).substr(0, e.path.find('/')));
    if (top.size() > 1) break;
  }
  std::string target = files::normalize_path(dest_text);
  if (top.size() > 1) target = files::join_path(target, archive_folder_name(files::last_name(archive)));
  ExtractRequest request{{ExtractPart{archive, {""}, ""}}, std::move(target), conflict, true};
  return start_extract_job(app, jobs, std::move(request), std::move(move));
}

std::optional<ExtractRequest> copy_out_of_archive(const std::vector<std::string>& sources, std::string_view dest,
                                                  ConflictPolicy conflict) {
  if (sources.empty()) return std::nullopt;
  auto first = split_archive_path(files::normalize_path(sources.front()));
  if (!first) return std::nullopt;
  ExtractRequest r;
  for (const std::string& s : sources) {
    auto ap = split_archive_path(files::normalize_path(s));
    if (!ap) continue;
    auto part = std::find_if(r.parts.begin(), r.parts.end(),
                             [&](const ExtractPart& p) { return p.archive == ap->archive; });
    if (part == r.parts.end()) {
      const auto slash = ap->inner.rfind('/');
      r.parts.push_back({ap->archive, {}, slash == std::string::npos ? std::string() : ap->inner.substr(0, slash)});
      part = r.parts.end() - 1;
    }
    part->selection.push_back(std::move(ap->inner));
  }
  r.destination = files::normalize_path(dest);
  r.conflict = conflict;
  return r;
}

}  // namespace dorvane::archive
