#include "archive/tar_link_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/byte_stream.h"
#include "archive/codecs.h"
#include "archive/dest_tree.h"
#include "archive/listing.h"
#include "archive/tar_reader.h"
#include "core/utf8.h"

namespace dorvane::archive {
namespace {

bool has_data(const TarEntry& e) { return e.type == '0' || e.type == '\0' || e.type == '7' || e.sparse_file; }

}  // namespace

// The second pass for hard links to members this extraction did not write: each gets the
// data of the last member of its source path that comes before it. The first link of a
// member gets the data; the others become hard links to it, as in the archive.
Status extract_linked_data(ExtractContext& ctx, const std::string& archive, StreamCompression c) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
  for (std::size_t i = 0; i < ctx.links.size(); ++i) {
    const DeferredLink& d = ctx.links[i];
    if (!d.dropped && d.kind == DeferredLink::Kind::DataOf && !d.source.empty()) wanted[d.source].push_back(i);
  }
  if (wanted.empty()) return {};
  auto fd = open_archive_file(archive);
  if (!fd) return fail(fd.error());
  auto in = open_decompressor_ahead(std::move(*fd), c);
  if (!in) return fail(in.error());
  TarReader tar(**in);
  for (std::uint64_t ordinal = 0;; ++ordinal) {
    auto e = tar.next();
    if (!e) return fail(e.error());
    if (!*e) return {};
    auto path = sanitize_entry_path(lossy_utf8((*e)->path));
    if (!path) continue;
    auto it = wanted.find(*path);
    if (it == wanted.end()) continue;
    // The links met after this member: records are in archive order, so these are the
    // tail of the list.
    std::vector<std::size_t> after;
    for (std::size_t i : it->second)
      if (ctx.links[i].ordinal > ordinal) after.push_back(i);
    if (after.empty()) continue;
    if (!has_data(**e)) {
      for (std::size_t i : after) {
        DeferredLink& d = ctx.links[i];
        if (d.data == DeferredLink::Data::Written) {
          auto [parent, name] = split_last(d.target);
          auto dir = ctx.tree.folder(parent, false);
          if (dir.outcome == DestTree::Outcome::Ok) ::unlinkat(dir.fd, std::string(name).c_str(), 0);
        }
        d.data = DeferredLink::Data::Unreadable;
      }
      continue;
    }
    DeferredLink& first = ctx.links[after.front()];
    std::optional<ArchiveEntry> record = tar_listing_entry(**e);
    TarEntryReader content(tar);
    if (auto s = write_member_file(ctx, first.member, first.target, record ? &*record : nullptr, content); !s) return s;
    first.data = DeferredLink::Data::Written;
    for (std::size_t k = 1; k < after.size(); ++k) {
      ctx.links[after[k]].data = DeferredLink::Data::SameAs;
      ctx.links[after[k]].same_as = after.front();
    }
  }
}

}  // namespace dorvane::archive
