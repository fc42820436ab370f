// The 32 commands: how each reads its arguments (in the order they are declared, the
// first refusal wins) and which module does the work.
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include <fmt/format.h>

#include "archive/browse.h"
#include "archive/extract_job.h"
#include "archive/kinds.h"
#include "archive/member_cache.h"
#include "archive/pack_job.h"
#include "audioinfo/probe.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "core/task_pool.h"
#include "files/file_commands.h"
#include "files/listing.h"
#include "files/paths.h"
#include "files/shown_names.h"
#include "files/startup.h"
#include "files/superseded_walks.h"
#include "files/watch.h"
#include "jobs/jobs.h"
#include "legal/legal.h"
#include "preview/preview.h"
#include "search/search_job.h"
#include "system/launch.h"
#include "system/places.h"
#include "system/volumes.h"
#include "system/zoxide.h"
#include "transfer/transfer_job.h"

namespace dorvane::commands {
namespace {

// Reads one argument into `var`, or answers the refusal and ends the command.
#define ARG(var, expr)                        \
  auto var##_read = (expr);                   \
  if (!var##_read) {                          \
    reply.err(std::move(var##_read.error())); \
    return;                                   \
  }                                           \
  [[maybe_unused]] auto& var = *var##_read;

using Body = void (*)(const AppHandle&, const ArgReader&, Reply&);

void answer(Reply& reply, const Status& s) {
  if (s) reply.ok(nullptr);
  else reply.err(s.error());
}

// A path with a NUL byte would be cut short by every system call; such paths take the
// road on disk, whose commands refuse or report them.
bool has_nul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

// --- task commands ---------------------------------------------------------------------

void list_dir(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  ARG(show_hidden, a.boolean("showHidden"));
  // A folder on disk is read directly; a path that is not one may run through an archive;
  // anything else goes to the folder reader, which says why it cannot be listed.
  const std::string p = files::normalize_path(path);
  struct stat st;
  std::optional<archive::ArchivePath> inside;
  if (!has_nul(p) && !(::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) inside = archive::split_archive_path(p);
  if (!inside) {
    auto text = files::list_dir_json(path, show_hidden);
    if (!text) return reply.err(std::move(text.error()));
    return reply.ok_text(std::move(*text));
  }
  auto listing = archive::list_archive_dir(p, *inside, show_hidden);
  if (!listing) return reply.err(std::move(listing.error()));
  reply.ok_text(files::to_json_text(*listing));
}

void dir_size(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  // The quick view numbers its counts: a newer one abandons the walk of an older one.
  ARG(number, a.optional_u64("supersede"));
  const std::string p = files::normalize_path(path);
  const auto inside = has_nul(p) ? std::nullopt : archive::split_archive_path(p);
  files::DirSize s;
  if (inside) {
    s = archive::archive_dir_size(*inside);
  } else if (number) {
    const auto flag = files::quick_view_walks().start(*number);
    s = files::dir_size(path, flag.get());
    files::quick_view_walks().finish(flag);
  } else {
    s = files::dir_size(path);
  }
  Json j = Json::object();
  j["bytes"] = s.bytes;
  j["files"] = s.files;
  j["dirs"] = s.dirs;
  reply.ok(j);
}

void delete_paths(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(paths, a.paths("paths"));
  ARG(permanent, a.boolean("permanent"));
  answer(reply, files::delete_paths(paths, permanent));
}

void rename_path(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(from, a.path("from"));
  ARG(to, a.path("to"));
  answer(reply, files::rename_path(from, to));
}

void create_file(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  answer(reply, files::create_file(path));
}

void make_dir(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  answer(reply, files::make_dir(path));
}

void existing_dirs(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(paths, a.texts("paths"));
  // The texts come back as given, so this reads them as texts; an absolute one holding a
  // repaired name still counts when the folder it stands for exists.
  std::vector<std::string> kept;
  for (const std::string& p : paths) {
    bool is_dir = !files::existing_dirs({p}).empty();
    if (!is_dir && p.starts_with('/')) {
      const auto resolved = files::resolve_shown_path(p);
      is_dir = resolved && *resolved != p && !files::existing_dirs({*resolved}).empty();
    }
    if (is_dir) kept.push_back(p);
  }
  reply.ok(Json(kept));
}

void read_preview(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  ARG(hex, a.boolean("hex"));
  // An image's answer runs to 53 MiB: it is encoded straight into the text that goes to the
  // page, with no copy of the file's bytes or of the data URL beside it.
  std::string text = reply.answer_text();
  auto ascii = preview::append_preview_json(text, path, hex);
  if (!ascii) return reply.err(std::move(ascii.error()));
  reply.ok_written(std::move(text), *ascii);
}

void audio_info(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  auto info = audioinfo::probe_audio(path);
  if (!info) return reply.err(std::move(info.error()));
  reply.ok(audioinfo::to_json(*info));
}

void zoxide_dirs(const AppHandle&, const ArgReader&, Reply& reply) { reply.ok(system::to_json(system::zoxide_dirs())); }

void eject_volume(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(device, a.text("device"));
  answer(reply, system::eject_volume(device));
}

void mount_volume(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(device, a.text("device"));
  auto mount_point = system::mount_volume(device);
  if (!mount_point) return reply.err(std::move(mount_point.error()));
  reply.ok(Json(*mount_point));
}

// Overwrites a text that held a secret before its memory is given back.
void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

void unlock_volume(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(device, a.text("device"));
  ARG(passphrase, a.text("passphrase"));
  auto device_path = system::unlock_volume(device, passphrase);
  wipe(passphrase);
  if (!device_path) return reply.err(std::move(device_path.error()));
  reply.ok(Json(*device_path));
}

void open_path(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  // A member of an archive is not on disk: it is opened from its copy in the member cache.
  std::string target = files::normalize_path(path);
  struct stat st;
  if (!has_nul(target) && ::stat(target.c_str(), &st) != 0) {
    if (auto member = archive::split_archive_path(target)) {
      auto copy = archive::cached_member_copy(*member);
      if (!copy) return reply.err(std::move(copy.error()));
      target = std::move(*copy);
    }
  }
  answer(reply, system::open_in_default_app(target));
}

// --- user-interface commands -------------------------------------------------------------

void startup_path(const AppHandle& app, const ArgReader&, Reply& reply) {
  static const LaunchInfo kNone{};
  const LaunchInfo& launch = app.launch ? *app.launch : kNone;
  const auto loc = files::location_from_args(launch.argv, launch.cwd);
  reply.ok(loc ? files::to_json(*loc) : Json(nullptr));
}

void watch_dir(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(pane, a.text("pane"));
  ARG(path, a.path("path"));
  answer(reply, app.watchers->watch_dir(app, std::move(pane), path));
}

void start_transfer(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(op, a.enumeration("op", kTransferOps));
  ARG(sources, a.paths("sources"));
  ARG(dest, a.path("dest"));
  ARG(conflict, a.enumeration("conflict", kConflictPolicies));
  ARG(verify, a.optional_enumeration("verify", kVerifyHashes));
  ARG(pairs, a.optional_pairs("pairs"));
  transfer::TransferRequest request;
  request.op = op;
  request.sources = std::move(sources);
  request.dest = std::move(dest);
  request.conflict = conflict;
  request.verify = verify;
  if (pairs) {
    request.pairs.emplace();
    request.pairs->reserve(pairs->size());
    for (auto& p : *pairs) request.pairs->emplace_back(std::move(p.src), std::move(p.dst));
  }
  reply.ok(Json(transfer::start_transfer_job(app, *app.jobs, std::move(request))));
}

void start_search(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(root, a.path("root"));
  ARG(pattern, a.text("pattern"));
  ARG(content, a.text("content"));
  ARG(case_sensitive, a.boolean("caseSensitive"));
  ARG(hidden, a.boolean("hidden"));
  auto id = search::start_search_job(app, *app.jobs, {root, pattern, content, case_sensitive, hidden});
  if (!id) return reply.err(std::move(id.error()));
  reply.ok(Json(*id));
}

void cancel_job(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(id, a.u64("id"));
  app.jobs->cancel_job(id);
  reply.ok(nullptr);
}

void pause_job(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(id, a.u64("id"));
  ARG(paused, a.boolean("paused"));
  app.jobs->pause_job(id, paused);
  reply.ok(nullptr);
}

void move_job(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(id, a.u64("id"));
  ARG(delta, a.i64("delta"));
  reply.ok(Json(app.jobs->move_job(id, delta)));
}

void pack_files(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(sources, a.paths("sources"));
  ARG(dest, a.path("dest"));
  ARG(format, a.enumeration("format", kPackFormats));
  reply.ok(Json(archive::start_pack_job(app, *app.jobs, sources, dest, format)));
}

void unpack_archive(const AppHandle& app, const ArgReader& a, Reply& reply) {
  ARG(archive, a.path("archive"));
  ARG(dest, a.path("dest"));
  ARG(conflict, a.enumeration("conflict", kConflictPolicies));
  // The extract job moves what it extracted into place with the copy engine.
  auto move = [](jobs::JobProgress& p, const std::vector<std::string>& paths, const std::string& to) {
    std::vector<transfer::TransferItem> items;
    items.reserve(paths.size());
    for (const std::string& s : paths) items.push_back({s, std::nullopt});
    transfer::run_transfer(p, items, to);
  };
  // The answer needs the archive's listing, which decodes a whole compressed tar or runs
  // the 7-Zip program when it is not cached: that runs on a task thread, and the command
  // answers from there once the job is started, while the window goes on drawing.
  auto owned = std::make_shared<Reply>(std::move(reply));
  app.tasks->submit([app, owned, archive = std::move(archive), dest = std::move(dest), conflict, move] {
    try {
      auto id = archive::unpack_archive(app, *app.jobs, archive, dest, conflict, move);
      if (!id) return owned->err(std::move(id.error()));
      owned->ok(Json(*id));
    } catch (const std::exception& e) {
      owned->err(fmt::format("unpack_archive failed: {}", e.what()));
    }
  });
}

void list_places(const AppHandle&, const ArgReader&, Reply& reply) { reply.ok(system::to_json(system::list_places())); }

void edit_path(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(path, a.path("path"));
  const std::string p = files::normalize_path(path);
  struct stat st;
  if (!has_nul(p) && ::stat(p.c_str(), &st) != 0 && archive::split_archive_path(p))
    return reply.err("Files inside an archive can't be edited. Copy the file out first (F5).");
  answer(reply, system::edit_path(path));
}

void run_command(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(command, a.text("command"));
  ARG(cwd, a.path("cwd"));
  answer(reply, system::run_command(command, cwd));
}

void legal_text(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(which, a.text("which"));
  auto text = legal::legal_text(which);
  if (!text) return reply.err(std::move(text.error()));
  reply.ok(Json(*text));
}

void open_terminal(const AppHandle&, const ArgReader& a, Reply& reply) {
  ARG(dir, a.path("dir"));
  ARG(command, a.optional_text("command"));
  answer(reply, system::open_terminal(dir, command));
}

void default_terminal(const AppHandle&, const ArgReader&, Reply& reply) {
  const auto t = system::default_terminal_command();
  reply.ok(t ? Json(*t) : Json(nullptr));
}

void open_user_guide(const AppHandle&, const ArgReader&, Reply& reply) { answer(reply, legal::open_user_guide()); }

void disclaimer_accepted(const AppHandle&, const ArgReader&, Reply& reply) {
  reply.ok(Json(legal::disclaimer_accepted()));
}

void accept_disclaimer(const AppHandle&, const ArgReader&, Reply& reply) { answer(reply, legal::accept_disclaimer()); }

#undef ARG

struct Command {
  CommandInfo info;
  Body body;
  const char* secret = nullptr;  // an argument wiped from the payload once the command ran
};

constexpr bool kTask = true;
constexpr bool kUi = false;

const Command kCommands[] = {
    {{"list_dir", kTask}, list_dir},
    {{"dir_size", kTask}, dir_size},
    {{"delete_paths", kTask}, delete_paths},
    {{"rename_path", kTask}, rename_path},
    {{"create_file", kTask}, create_file},
    {{"make_dir", kTask}, make_dir},
    {{"existing_dirs", kTask}, existing_dirs},
    {{"startup_path", kUi}, startup_path},
    {{"watch_dir", kUi}, watch_dir},
    {{"start_transfer", kUi}, start_transfer},
    {{"start_search", kUi}, start_search},
    {{"cancel_job", kUi}, cancel_job},
    {{"pause_job", kUi}, pause_job},
    {{"move_job", kUi}, move_job},
    {{"pack_files", kUi}, pack_files},
    {{"unpack_archive", kUi}, unpack_archive},
    {{"read_preview", kTask}, read_preview},
    {{"audio_info", kTask}, audio_info},
    {{"list_places", kUi}, list_places},
    {{"zoxide_dirs", kTask}, zoxide_dirs},
    {{"eject_volume", kTask}, eject_volume},
    {{"mount_volume", kTask}, mount_volume},
    {{"unlock_volume", kTask}, unlock_volume, "passphrase"},
    {{"open_path", kTask}, open_path},
    {{"edit_path", kUi}, edit_path},
    {{"run_command", kUi}, run_command},
    {{"legal_text", kUi}, legal_text},
    {{"open_terminal", kUi}, open_terminal},
    {{"default_terminal", kUi}, default_terminal},
    {{"open_user_guide", kTask}, open_user_guide},
    {{"disclaimer_accepted", kUi}, disclaimer_accepted},
    {{"accept_disclaimer", kUi}, accept_disclaimer},
};

const CommandInfo kInfos[] = {
#define INFO(i) kCommands[i].info
    INFO(0),  INFO(1),  INFO(2),  INFO(3),  INFO(4),  INFO(5),  INFO(6),  INFO(7),  INFO(8),  INFO(9),  INFO(10),
    INFO(11), INFO(12), INFO(13), INFO(14), INFO(15), INFO(16), INFO(17), INFO(18), INFO(19), INFO(20), INFO(21),
    INFO(22), INFO(23), INFO(24), INFO(25), INFO(26), INFO(27), INFO(28), INFO(29), INFO(30), INFO(31),
#undef INFO
};
static_assert(std::size(kCommands) == 32);

// The payload's copy of a secret argument, overwritten once the command is done with it.
void wipe_secret(Payload& payload, const char* key) {
  if (!payload.json || !payload.json->is_object()) return;
  const auto it = payload.json->find(key);
  if (it != payload.json->end() && it->is_string()) wipe(it->get_ref<std::string&>());
}

void run(const AppHandle& app, const Command& c, Request& req) {
  Reply reply(std::move(req.responder));
  try {
    const ArgReader args(c.info.name, req.payload);
    c.body(app, args, reply);
  } catch (const std::exception& e) {
    reply.err(fmt::format("{} failed: {}", c.info.name, e.what()));
  } catch (...) {
    reply.err(fmt::format("{} failed", c.info.name));
  }
  if (c.secret != nullptr) wipe_secret(req.payload, c.secret);
}

}  // namespace

std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::span<const CommandInfo> command_table() { return kInfos; }

bool dispatch_command(const AppHandle& app, Request& req) {
  const Command* found = nullptr;
  for (const Command& c : kCommands)
    if (c.info.name == req.name) found = &c;
  if (found == nullptr) return false;
  if (!found->info.task) {
    run(app, *found, req);
    return true;
  }
  // The whole request moves into the task; the arguments are read there.
  auto owned = std::make_shared<Request>(std::move(req));
  app.tasks->submit([app, found, owned] { run(app, *found, *owned); });
  return true;
}

}  // namespace dorvane::commands
