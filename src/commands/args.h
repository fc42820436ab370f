#pragma once
// Reading a command's arguments from its payload, with the refusal texts the page shows:
// "invalid args `{key}` for command `{command}`: {detail}". Each reader returns the
// finished refusal text as its error.
// Runs on the thread its command runs on (the user-interface thread for a UI command, a task
// thread for a task command; see dispatcher.h); reading a path may read the disk.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/request.h"
#include "core/result.h"
#include "core/wire_enums.h"

namespace dorvane::commands {

struct Pair {
  std::string src;
  std::string dst;
};

class ArgReader {
 public:
  ArgReader(std::string_view command, const Payload& payload) : m_command(command), m_payload(payload) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<uint64_t> u64(std::string_view key) const;
  Result<int64_t> i64(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<uint64_t>> optional_u64(std::string_view key) const;

  // Paths: read as texts, then a name the page shows repaired (U+FFFD for bytes that are
  // not UTF-8) is resolved to the file it stands for (files::resolve_shown_path). Beyond
  // the texts' refusals, they fail only when several files of a folder show as that name.
  Result<std::string> path(std::string_view key) const;
  Result<std::vector<std::string>> paths(std::string_view key) const;
  // Pairs of paths (src and dst), resolved the same way.
  Result<std::optional<std::vector<Pair>>> optional_pairs(std::string_view key) const;

  template <class E, size_t N>
  Result<E> enumeration(std::string_view key, const WireNames<E, N>& names) const {
    auto v = enum_value(key, names.names.size(), [&](size_t i) { return names.names[i].second; });
    if (!v) return fail(std::move(v.error()));
    return names.names[*v].first;
  }

  template <class E, size_t N>
  Result<std::optional<E>> optional_enumeration(std::string_view key, const WireNames<E, N>& names) const {
    if (is_none(key)) return std::optional<E>{};
    auto v = enumeration(key, names);
    if (!v) return fail(std::move(v.error()));
    return std::optional<E>{*v};
  }

 private:
  // The member under key, or the refusal text when the payload cannot supply it.
  Result<const Json*> member(std::string_view key) const;
  bool is_none(std::string_view key) const;  // absent or null, for optional arguments
  std::string refuse(std::string_view key, std::string_view detail) const;
  Result<size_t> enum_value(std::string_view key, size_t count,
                            const std::function<std::string_view(size_t)>& name_at) const;

  std::string_view m_command;
  const Payload& m_payload;
};

// How the JSON reader describes a value it did not expect: `string "1"`, `integer -1`,
// `floating point 1.5`, `boolean true`, `null`, `a sequence`, `a map`.
std::string describe_json_value(const Json& v);

}  // namespace dorvane::commands
